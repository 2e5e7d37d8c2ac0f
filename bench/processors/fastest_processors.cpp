// fastest_processors [N]: prints the processors this process may run on,
// fastest first (N of them at most), separated by spaces.
//
// On a virtual machine one processor can run at half the speed of another
// for minutes at a time, and the kernel does not know it. scripts/bench
// runs the host's benchmark on the fastest and the servers it queries on the
// second, so that neither side of a comparison stays on a slow one for a
// whole run.
// Each processor runs the same loop a few times, taking turns with the
// others; its best time counts.
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace {

constexpr int kTurns = 3;
constexpr unsigned long kLoopLength = 100'000'000UL;

std::vector<int> allowed_processors() {
  cpu_set_t allowed;
  std::vector<int> processors;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return processors;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) processors.push_back(cpu);
  }
  return processors;
}

bool move_to(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0;
}

double loop_seconds() {
  auto start = std::chrono::steady_clock::now();
  volatile unsigned long sum = 0;
  for (unsigned long step = 0; step < kLoopLength; ++step) sum = sum + step;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> processors = allowed_processors();
  std::vector<std::pair<double, int>> best;
  for (int cpu : processors) best.emplace_back(1e9, cpu);
  for (int turn = 0; turn < kTurns; ++turn) {
    for (auto& [seconds, cpu] : best) {
      if (move_to(cpu)) seconds = std::min(seconds, loop_seconds());
    }
  }
  std::sort(best.begin(), best.end());
  std::size_t wanted = argc > 1 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[1]))) : best.size();
  for (std::size_t index = 0; index < best.size(); ++index) {
    std::fprintf(stderr, "processor %d: %.0f ms\n", best[index].second, best[index].first * 1000);
    if (index < wanted) std::printf(index == 0 ? "%d" : " %d", best[index].second);
  }
  std::printf("\n");
  return 0;
}
