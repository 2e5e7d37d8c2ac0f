// The waits of the tests. Each waits for a state, never for an amount of
// time, and each has a bound far above what the busiest machine needs: when
// the bound passes, the test fails with what it waited for, so that a fault
// shows as a failure and not as a suite that hangs.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace qb::test {

inline constexpr std::chrono::milliseconds kWaitBound = std::chrono::minutes(2);

// Polls until `reached` holds; false once the bound has passed.
inline bool eventually(const std::function<bool()>& reached, std::chrono::milliseconds bound = kWaitBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!reached()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Ends the test executable, failing, with `what` in the message. For work
// on another thread that did not end: it still uses the test's state, so
// the test can neither leave it behind nor wait for it any longer.
[[noreturn]] inline void end_stuck_test(const std::string& what) {
  ADD_FAILURE() << what << " (waited " << std::chrono::duration_cast<std::chrono::seconds>(kWaitBound).count()
                << " s); the test executable ends here";
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// Like eventually, for a state that work on another thread must reach.
inline void reach_or_end(const std::function<bool()>& reached, const std::string& what) {
  if (!eventually(reached)) end_stuck_test(what + " never came");
}

// The result of work on another thread, once it has ended.
template <class T>
T finished(std::future<T>& work, const std::string& what) {
  if (work.wait_for(kWaitBound) != std::future_status::ready) end_stuck_test(what + " did not end");
  return work.get();
}

}  // namespace qb::test
