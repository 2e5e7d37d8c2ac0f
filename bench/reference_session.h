// A reference client (sqlite3, psql, mariadb) kept running for the whole
// benchmark: each run sends it a script through its standard input and
// waits for a marker line on its output, so that the client's start-up and
// connect are paid once, as ours are, and never flatter either side.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qb::bench {

enum class ReferenceKind { Sqlite3, Psql, Mariadb };

class ReferenceSession {
 public:
  // Starts the client; `env` entries ("NAME=value") are added for the child
  // only, so a password never shows on a command line. The results of run()
  // go to a file of the session's own, made anew by each run, as a user who
  // keeps what the client prints.
  static std::unique_ptr<ReferenceSession> start(ReferenceKind kind, const std::vector<std::string>& argv,
                                                 const std::vector<std::string>& env = {}) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return nullptr;
    pid_t pid = fork();
    if (pid < 0) return nullptr;
    if (pid == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
      std::vector<char*> args;
      for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
      args.push_back(nullptr);
      execvp(args[0], args.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    auto session = std::unique_ptr<ReferenceSession>(new ReferenceSession(kind, pid, to_child[1], from_child[0]));
    if (session->run("SELECT 1;") < 0) return nullptr;
    return session;
  }

  ~ReferenceSession() {
    close(input_);
    close(output_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove(results_path_, ignored);
  }

  // Runs the script to its end with its results written to the session's
  // file; the seconds it took, or -1 when the client went away.
  double run(const std::string& script) { return run_to_file(script, results_path_); }

  // Runs the script with its results written to the file `path` (made
  // anew), as a user of the client saves rows: sqlite3's .output and psql's
  // \o write the file themselves; the mariadb client, which has no such
  // command, writes its rows to its output, which is read here and written
  // to the file as it arrives, as a shell's redirection would.
  double run_to_file(const std::string& script, const std::string& path) {
    std::string text;
    int file = -1;
    switch (kind_) {
      case ReferenceKind::Sqlite3:
        text = ".output " + path + "\n" + script + "\n.output stdout\n.print " + kMarker + "\n";
        break;
      case ReferenceKind::Psql:
        text = "\\o " + path + "\n" + script + "\n\\o\n\\echo " + kMarker + "\n";
        break;
      case ReferenceKind::Mariadb:
        text = script + "\nSELECT '" + kMarker + "';\n";
        break;
    }
    auto start = std::chrono::steady_clock::now();
    if (kind_ == ReferenceKind::Mariadb) {
      file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (file < 0) return -1;
    }
    bool done = write_all(text) && read_until_marker(file);
    if (file >= 0) close(file);
    if (!done) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

 private:
  static constexpr const char* kMarker = "QB_REFERENCE_DONE";

  ReferenceSession(ReferenceKind kind, pid_t pid, int input, int output)
      : kind_(kind),
        pid_(pid),
        input_(input),
        output_(output),
        results_path_((std::filesystem::temp_directory_path() /
                       ("qb-reference-" + std::to_string(getpid()) + "-" + std::to_string(pid) + ".out"))
                          .string()) {}

  bool write_all(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t wrote = write(input_, text.data() + done, text.size() - done);
      if (wrote <= 0) return false;
      done += static_cast<std::size_t>(wrote);
    }
    return true;
  }

  // Reads the client's output up to the marker; with a file, everything
  // read is written to it as it arrives (the marker's own line included,
  // which is no more than a row's worth).
  bool read_until_marker(int file = -1) {
    const std::string marker = std::string(kMarker) + "\n";
    std::string tail;
    std::vector<char> buffer(1 << 20);
    while (true) {
      ssize_t got = read(output_, buffer.data(), buffer.size());
      if (got <= 0) return false;
      if (file >= 0 && write(file, buffer.data(), static_cast<std::size_t>(got)) != got) return false;
      tail.append(buffer.data(), static_cast<std::size_t>(got));
      if (tail.size() >= marker.size() && tail.compare(tail.size() - marker.size(), marker.size(), marker) == 0) {
        return true;
      }
      if (tail.size() > 4096) tail.erase(0, tail.size() - 64);
    }
  }

  ReferenceKind kind_;
  pid_t pid_;
  int input_;
  int output_;
  std::string results_path_;
};

}  // namespace qb::bench
