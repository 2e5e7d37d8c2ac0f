// The window at start: first paint, load finished and idle memory (PSS) of the
// app against a bare WebKitGTK window showing a small page
// (bench/window/bare_webkit_window.cpp). Both start with fresh settings
// folders and the same environment, runs alternate between the two, and the
// medians are printed with the ratio and the goal (1.2 x the bare window).
// Needs a display: scripts/bench-window.sh gives it one.
//
// First paint: from the start of the process to the first pixel of the page
// on screen, read off the display itself. Load finished: to the end of the
// page's load. Idle memory: the proportional set size of the window process
// and every process it started (the web and network processes), 5 s after
// the load.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <set>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A start varies by a tenth from one to the next on a busy machine; nine
// rounds keep the median of each side steady from run to run.
constexpr int kDefaultRounds = 9;
constexpr double kGoal = 1.2;
constexpr auto kIdleWait = std::chrono::seconds(5);
constexpr int kMarkTimeoutMs = 60000;

struct Sample {
  double first_paint_ms = 0;
  double load_finished_ms = 0;
  double total_pss_mib = 0;
  double web_pss_mib = 0;
};

std::vector<int> child_pids(int parent) {
  std::vector<int> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The fields after the command name, which may hold blanks, in brackets.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

std::vector<int> process_tree(int root) {
  std::vector<int> tree{root};
  for (std::size_t index = 0; index < tree.size(); ++index) {
    for (int child : child_pids(tree[index])) tree.push_back(child);
  }
  return tree;
}

double pss_mib(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long kib = 0;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> kib;
      return kib / 1024.0;
    }
    rollup.ignore(4096, '\n');
  }
  return 0;
}

std::string command_name(int pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

// Starts `binary` with fresh settings folders and the marks switched on; its
// standard output comes back through `out_fd`.
pid_t start(const std::string& binary, const fs::path& home, int& out_fd) {
  fs::create_directories(home / "config");
  fs::create_directories(home / "data");
  fs::create_directories(home / "cache");
  std::vector<std::string> env_text;
  for (char** variable = environ; *variable; ++variable) env_text.emplace_back(*variable);
  env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env_text.push_back("QUILLBOX_BENCH_MARKS=1");
  env_text.push_back("NO_AT_BRIDGE=1");
  std::vector<char*> env;
  for (auto& text : env_text) env.push_back(text.data());
  env.push_back(nullptr);

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (home / "stderr.log").c_str(), O_WRONLY | O_CREAT, 0644);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string program = binary;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv, env.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  out_fd = pipe_fds[0];
  return pid;
}

// ---- The screen ------------------------------------------------------------
//
// Both windows open at the screen's top left corner (the display has no
// window manager). Lines across the window's area are read off the display's
// framebuffer, which is what the screen shows. Before a window has a frame of
// its page, the screen shows the empty screen, then GTK's window background;
// the first pixel of any other colour is the page's.

constexpr int kWindowWidth = 1280;
constexpr int kSampleStep = 4;
constexpr int kSampleRows[] = {40, 150, 300, 430, 600, 750, 850};

class ScreenLines {
 public:
  ScreenLines() : display_(XOpenDisplay(nullptr)) {}
  ~ScreenLines() {
    if (display_) XCloseDisplay(display_);
  }
  ScreenLines(const ScreenLines&) = delete;
  ScreenLines& operator=(const ScreenLines&) = delete;

  bool open() const { return display_ != nullptr; }

  // The colours of the sampled pixels.
  std::set<unsigned long> colours() {
    std::set<unsigned long> seen;
    Window root = DefaultRootWindow(display_);
    for (int row : kSampleRows) {
      XImage* line = XGetImage(display_, root, 0, row, kWindowWidth, 1, AllPlanes, ZPixmap);
      if (!line) continue;
      for (int x = 0; x < kWindowWidth; x += kSampleStep) seen.insert(XGetPixel(line, x, 0));
      XDestroyImage(line);
    }
    return seen;
  }

  // The one colour of the empty screen, read before any window opens.
  std::optional<unsigned long> empty_colour() {
    std::set<unsigned long> seen = colours();
    if (seen.size() != 1) return std::nullopt;
    return *seen.begin();
  }

  // Waits until the last run's window is gone from the screen.
  bool wait_until_shows(unsigned long empty) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
      if (colours() == std::set<unsigned long>{empty}) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  Display* display_;
};

// Tells the page's first pixel from the empty screen and the window's own
// background, which is the first colour the window shows alone.
class FirstPagePixel {
 public:
  explicit FirstPagePixel(unsigned long empty) : empty_(empty) {}

  bool seen_in(const std::set<unsigned long>& colours) {
    std::set<unsigned long> shown;
    for (unsigned long colour : colours) {
      if (colour != empty_ && !(has_background_ && colour == background_)) shown.insert(colour);
    }
    if (shown.empty()) return false;
    if (!has_background_ && shown.size() == 1) {
      has_background_ = true;
      background_ = *shown.begin();
      return false;
    }
    return true;
  }

 private:
  unsigned long empty_;
  bool has_background_ = false;
  unsigned long background_ = 0;
};

// Milliseconds from `started` until the page's first pixel was on screen and
// until the load-finished mark was printed.
std::optional<Sample> read_marks(int fd, Clock::time_point started, ScreenLines& screen, unsigned long empty) {
  Sample sample;
  FirstPagePixel first_pixel(empty);
  bool painted = false;
  bool finished = false;
  std::string pending;
  auto elapsed_ms = [&]() { return std::chrono::duration<double, std::milli>(Clock::now() - started).count(); };
  while (!painted || !finished) {
    if (elapsed_ms() > kMarkTimeoutMs) return std::nullopt;
    if (!painted && first_pixel.seen_in(screen.colours())) {
      painted = true;
      sample.first_paint_ms = elapsed_ms();
      if (finished) break;
    }
    pollfd ready{fd, POLLIN, 0};
    const int waited = poll(&ready, 1, painted ? kMarkTimeoutMs : 1);
    if (waited < 0) return std::nullopt;
    if (waited == 0) continue;
    char buffer[4096];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) return std::nullopt;
    const double at = elapsed_ms();
    pending.append(buffer, static_cast<std::size_t>(count));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line == "BENCH_LOAD_FINISHED" && !finished) {
        finished = true;
        sample.load_finished_ms = at;
      }
    }
  }
  return sample;
}

std::optional<Sample> run_once(const std::string& binary, const fs::path& home, ScreenLines& screen,
                               unsigned long empty) {
  if (!screen.wait_until_shows(empty)) return std::nullopt;
  int out_fd = -1;
  const auto started = Clock::now();
  const pid_t pid = start(binary, home, out_fd);
  if (pid <= 0) return std::nullopt;
  auto sample = read_marks(out_fd, started, screen, empty);
  if (sample) {
    std::this_thread::sleep_for(kIdleWait);
    for (int member : process_tree(pid)) {
      const double pss = pss_mib(member);
      sample->total_pss_mib += pss;
      if (command_name(member).rfind("WebKitWebProces", 0) == 0) sample->web_pss_mib += pss;
    }
  }
  const std::vector<int> tree = process_tree(pid);
  for (int member : tree) kill(member, SIGTERM);
  waitpid(pid, nullptr, 0);
  close(out_fd);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool g_table_rows = false;

// Prints one line of the window's own table, or with --table-rows one row in
// the columns of build/bench/quillbox_bench, so that scripts/bench shows one
// table.
void print_row(const char* what, const char* unit, const std::vector<double>& ours,
               const std::vector<double>& bare) {
  const double our_median = median(ours);
  const double bare_median = median(bare);
  const double ratio = our_median / bare_median;
  const char* verdict = ratio > kGoal ? "  MISSED" : "";
  if (g_table_rows) {
    // The table's own units: "ms" without the blank that aligns this
    // benchmark's own lines.
    const bool is_time = std::string_view(unit) == "ms ";
    const char* format = is_time ? "%-11s %-46s %8.2f ms %8.2f ms %-9s %6.2f %6.2f%s\n"
                                 : "%-11s %-46s %8.0f MiB %8.0f MiB %-9s %6.2f %6.2f%s\n";
    std::printf(format, "Window", what, our_median, bare_median, "bare view", ratio, kGoal, verdict);
    return;
  }
  std::printf("%-22s %10.1f %s %10.1f %s %7.2f x   goal %.1f x%s\n", what, our_median, unit, bare_median, unit, ratio,
              kGoal, ratio > kGoal ? "   MISSED" : "");
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "window_start_bench needs a display; run scripts/bench-window.sh\n");
    return 2;
  }
  if (argc > 1 && std::string(argv[1]) == "--table-rows") {
    g_table_rows = true;
    --argc;
    ++argv;
  }
  const std::string app = argc > 1 ? argv[1] : QB_APP_PATH;
  const std::string bare = argc > 2 ? argv[2] : QB_BARE_WINDOW_PATH;
  const fs::path work = fs::temp_directory_path() / ("qb-window-bench-" + std::to_string(getpid()));
  const char* rounds_text = std::getenv("QB_BENCH_ROUNDS");
  const int rounds = rounds_text ? std::max(1, std::atoi(rounds_text)) : kDefaultRounds;
  ScreenLines screen;
  const std::optional<unsigned long> empty = screen.open() ? screen.empty_colour() : std::nullopt;
  if (!empty) {
    std::fprintf(stderr, "window_start_bench needs an empty display of its own\n");
    return 2;
  }
  std::vector<Sample> ours, reference;
  for (int round = 0; round < rounds; ++round) {
    // The side that starts first changes every round, so that neither gains
    // from a warm file cache more than the other.
    for (int turn = 0; turn < 2; ++turn) {
      const bool app_turn = (round + turn) % 2 == 0;
      const fs::path home = work / (std::to_string(round) + (app_turn ? "-app" : "-bare"));
      auto sample = run_once(app_turn ? app : bare, home, screen, *empty);
      if (!sample) {
        std::fprintf(stderr, "%s did not report its marks; see %s\n", app_turn ? "the app" : "the bare window",
                     (home / "stderr.log").c_str());
        fs::remove_all(work);
        return 1;
      }
      (app_turn ? ours : reference).push_back(*sample);
    }
  }
  fs::remove_all(work);
  auto column = [](const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : samples) values.push_back(sample.*field);
    return values;
  };
  if (!g_table_rows) {
    std::printf("window start, medians of %d alternated runs: Quillbox | bare WebKitGTK window | ratio\n", rounds);
  }
  print_row("first paint", "ms ", column(ours, &Sample::first_paint_ms), column(reference, &Sample::first_paint_ms));
  print_row("load finished", "ms ", column(ours, &Sample::load_finished_ms),
            column(reference, &Sample::load_finished_ms));
  print_row("idle memory (PSS)", "MiB", column(ours, &Sample::total_pss_mib), column(reference, &Sample::total_pss_mib));
  print_row("web process (PSS)", "MiB", column(ours, &Sample::web_pss_mib), column(reference, &Sample::web_pss_mib));
  return 0;
}
