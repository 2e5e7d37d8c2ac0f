// The window's command thread. Host commands run here, one at a time and in
// the order they arrived, so that a slow query or AI request never holds up
// the GTK main loop: the window keeps painting, scrolling and answering the
// page while a command runs. What must stay on the main thread (GTK dialogs,
// the desktop's opener, WebKit's reply objects) is handed back to it with
// run_on_main_thread or post_to_main_thread.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace qb {

class CommandWorker {
 public:
  using Task = std::function<void()>;

  // Starts the thread; ends start-up with status 101 if it cannot.
  CommandWorker();
  // The thread is never joined: the process ends with _exit while a command
  // may still be running, as it did when commands ran on the main thread.
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues `task` behind every task posted before it.
  void post(Task task);

  // For the end of the process: starts no queued task any more and waits,
  // at most `limit`, for the one that runs, calling `stop` meanwhile (again
  // every kStopRetry, in case the task had not reached its command yet), so
  // that a stopped command can put back what it began (an import removes its
  // file, a server cancels its statement). Queued tasks are dropped unrun.
  void close(const std::function<void()>& stop, std::chrono::milliseconds limit);

 private:
  static void* thread_main(void* self);
  void run_tasks();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Task> tasks_;
  bool busy_ = false;
  bool closing_ = false;
  pthread_t thread_{};
};

// Queues `task` for the main loop. Tasks posted from any thread run on the
// main thread in the order they were posted.
void post_to_main_thread(std::function<void()> task);

// Runs `task` on the main thread and returns once it has finished. Called on
// the main thread itself, it runs `task` at once.
void run_on_main_thread(const std::function<void()>& task);

}  // namespace qb
