// Stopping the host command that is running. Commands run one at a time on
// one thread; a stop is asked for from another thread (the page's Stop, the
// window closing, a connect elsewhere) and must never wait behind the
// command it stops. The promise:
// - a stop reaches only the command that runs when it is asked for; the
//   next command starts unstopped;
// - the running command learns of it through stop_requested() (for work it
//   checks itself: a transfer's progress, the next statement of an import),
//   and a blocking engine call inside a StoppableCall is cancelled from the
//   stopper thread (sqlite3_interrupt, KILL QUERY, PQcancel);
// - a cancel is sent only while such a call lasts, never to the statements
//   that clean up after it (a rollback, a setting put back): those run
//   inside a StopShield, to their end;
// - a command that fails once asked to stop answers kStopped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "common/result.h"

namespace qb {

// The answer of a command that was stopped.
inline constexpr const char* kStopped = "Stopped.";

class StoppableCall;

// The stop switch of one command channel. Thread-safe throughout.
class CommandStop {
 public:
  CommandStop() = default;
  ~CommandStop();
  CommandStop(const CommandStop&) = delete;
  CommandStop& operator=(const CommandStop&) = delete;

  // Asks the running command to stop; false when no command runs.
  bool request();
  // Whether a command runs, and whether it is inside a StoppableCall now.
  bool running() const;
  bool in_stoppable_call() const;

 private:
  friend class RunningCommand;
  friend class StoppableCall;
  friend bool stop_requested();

  void begin();
  void end();
  bool enter(StoppableCall* call);
  void leave(StoppableCall* call);
  void fire_while_asked();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  bool requested_ = false;
  bool quitting_ = false;
  StoppableCall* call_ = nullptr;
  // The call whose cancel the stopper thread is sending, if any.
  StoppableCall* firing_ = nullptr;
  std::thread stopper_;
};

// Marks one command as running on this thread for as long as it lives, so
// that stop_requested and StoppableCall refer to it.
class RunningCommand {
 public:
  explicit RunningCommand(CommandStop& stop);
  ~RunningCommand();
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;

 private:
  CommandStop& stop_;
  CommandStop* outer_;
};

// True when the command running on this thread was asked to stop; false
// outside a command.
bool stop_requested();

// kStopped when the running command was asked to stop, else `error`: an
// engine's own words for a cancelled call ("interrupted", "canceling
// statement due to user request") become the one answer of a stop.
Error stopped_or(Error error);

// While it lives, a stop of the running command calls `cancel` on the
// stopper thread, and again every kStopRetry while the call lasts: a cancel
// that reaches a server before the statement does is lost. The destructor
// waits for a cancel under way, so `cancel` may use what the call owns.
// Outside a running command it does nothing.
class StoppableCall {
 public:
  explicit StoppableCall(std::function<void()> cancel);
  ~StoppableCall();
  StoppableCall(const StoppableCall&) = delete;
  StoppableCall& operator=(const StoppableCall&) = delete;

  // True when the command was asked to stop before the call began: the
  // call must not start.
  bool stopped() const { return stopped_; }

 private:
  friend class CommandStop;
  std::function<void()> cancel_;
  CommandStop* stop_ = nullptr;
  StoppableCall* outer_ = nullptr;
  bool stopped_ = false;
};

// While it lives, the command running on this thread cannot be stopped:
// a StoppableCall made under it neither refuses to start nor is cancelled,
// and stop_requested() answers false. What undoes a write (a rollback, a
// savepoint rolled back to) runs under it, since a stop that reached the
// undoing would leave the write half-done. The stop itself is not lost: it
// is seen again once the shield is gone.
class StopShield {
 public:
  StopShield();
  ~StopShield();
  StopShield(const StopShield&) = delete;
  StopShield& operator=(const StopShield&) = delete;

 private:
  CommandStop* shielded_;
};

// How often a stop sends its cancel again while the call lasts.
inline constexpr std::chrono::milliseconds kStopRetry{200};

}  // namespace qb
