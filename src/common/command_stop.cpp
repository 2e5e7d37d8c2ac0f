#include "common/command_stop.h"

#include <utility>

namespace qb {
namespace {

// The switch of the command that runs on this thread, if any.
thread_local CommandStop* current_stop = nullptr;

}  // namespace

CommandStop::~CommandStop() {
  {
    std::lock_guard lock(mutex_);
    quitting_ = true;
  }
  changed_.notify_all();
  if (stopper_.joinable()) stopper_.join();
}

bool CommandStop::request() {
  std::lock_guard lock(mutex_);
  if (!running_) return false;
  requested_ = true;
  // The stopper thread is started by the first stop: most sessions never
  // ask for one.
  if (!stopper_.joinable()) stopper_ = std::thread([this] { fire_while_asked(); });
  changed_.notify_all();
  return true;
}

bool CommandStop::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

bool CommandStop::in_stoppable_call() const {
  std::lock_guard lock(mutex_);
  return call_ != nullptr;
}

void CommandStop::begin() {
  std::lock_guard lock(mutex_);
  running_ = true;
  requested_ = false;
}

void CommandStop::end() {
  std::lock_guard lock(mutex_);
  running_ = false;
  requested_ = false;
  changed_.notify_all();
}

bool CommandStop::enter(StoppableCall* call) {
  std::lock_guard lock(mutex_);
  if (requested_) return false;
  // Calls nest on the one thread; the innermost is the one that blocks.
  call->outer_ = call_;
  call_ = call;
  return true;
}

void CommandStop::leave(StoppableCall* call) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return firing_ != call; });
  call_ = call->outer_;
  changed_.notify_all();
}

// The stopper thread: sends the cancel of the call under way as long as a
// stop is asked for and the call lasts.
void CommandStop::fire_while_asked() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return quitting_ || (requested_ && call_ != nullptr); });
    if (quitting_) return;
    StoppableCall* call = call_;
    firing_ = call;
    lock.unlock();
    call->cancel_();
    lock.lock();
    firing_ = nullptr;
    changed_.notify_all();
    changed_.wait_for(lock, kStopRetry, [&] { return quitting_ || !requested_ || call_ != call; });
  }
}

RunningCommand::RunningCommand(CommandStop& stop) : stop_(stop), outer_(current_stop) {
  if (outer_ != &stop_) stop_.begin();
  current_stop = &stop_;
}

RunningCommand::~RunningCommand() {
  current_stop = outer_;
  if (outer_ != &stop_) stop_.end();
}

bool stop_requested() {
  CommandStop* stop = current_stop;
  if (stop == nullptr) return false;
  std::lock_guard lock(stop->mutex_);
  return stop->requested_;
}

Error stopped_or(Error error) {
  if (stop_requested()) return fail(kStopped);
  return error;
}

StopShield::StopShield() : shielded_(current_stop) { current_stop = nullptr; }

StopShield::~StopShield() { current_stop = shielded_; }

StoppableCall::StoppableCall(std::function<void()> cancel) : cancel_(std::move(cancel)), stop_(current_stop) {
  if (stop_ != nullptr && !stop_->enter(this)) {
    stopped_ = true;
    stop_ = nullptr;
  }
}

StoppableCall::~StoppableCall() {
  if (stop_ != nullptr) stop_->leave(this);
}

}  // namespace qb
