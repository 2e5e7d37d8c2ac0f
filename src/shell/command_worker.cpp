/*
 * Moves work between two threads through two locked queues. A detached thread takes tasks from the
 * worker's queue and runs them with no lock held, and what has to happen on the main thread goes
 * into a process-wide queue that a GLib idle source empties. A blocking variant waits there for
 * its task to end. At shutdown the worker is barred from taking new tasks while the running one is
 * pressed to stop.
 */
#include "command_worker.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/command_stop.h"

namespace qb {
namespace {

// The commands' stack is the size the main thread has: query parsing and
// JSON writing recurse, and they ran on the main thread before.
constexpr std::size_t kWorkerStackBytes = 8 * 1024 * 1024;

// The main thread's queue. One idle source drains it, so tasks keep the
// order in which they were posted even when several arrive between two
// iterations of the main loop.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool drain_scheduled = false;
};

MainQueue& main_queue() {
  // Never deleted, so a detached thread that posts late in the life of the process still finds a
  // live mutex.
  static MainQueue* queue = new MainQueue();
  return *queue;
}

gboolean drain_main_queue(gpointer) {
  MainQueue& queue = main_queue();
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      if (queue.tasks.empty()) {
        // Cleared under the same lock that found the queue empty, so a concurrent post is either
        // seen here or schedules a new source.
        queue.drain_scheduled = false;
        return G_SOURCE_REMOVE;
      }
      task = std::move(queue.tasks.front());
      queue.tasks.pop_front();
    }
    task();
  }
}

}  // namespace

CommandWorker::CommandWorker() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  const int created = pthread_create(&thread_, &attributes, thread_main, this);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    std::fprintf(stderr, "unable to create the command thread: %s\n", std::strerror(created));
    std::fflush(stderr);
    _exit(101);
  }
  pthread_detach(thread_);
}

void CommandWorker::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void* CommandWorker::thread_main(void* self) {
  static_cast<CommandWorker*>(self)->run_tasks();
  return nullptr;
}

void CommandWorker::run_tasks() {
  for (;;) {
    Task task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      busy_ = false;
      idle_.notify_all();
      // Once `closing_` is set this condition stays false, so the thread sleeps here for good and
      // the queue is left as it is.
      wake_.wait(lock, [this] { return !tasks_.empty() && !closing_; });
      task = std::move(tasks_.front());
      tasks_.pop_front();
      busy_ = true;
    }
    task();
  }
}

void CommandWorker::close(const std::function<void()>& stop, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  while (busy_ && std::chrono::steady_clock::now() < deadline) {
    // Unlocked so that the worker can take the lock and clear `busy_` when its task ends.
    lock.unlock();
    stop();
    lock.lock();
    idle_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kStopRetry),
                     [this] { return !busy_; });
  }
}

void post_to_main_thread(std::function<void()> task) {
  MainQueue& queue = main_queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.tasks.push_back(std::move(task));
  if (!queue.drain_scheduled) {
    queue.drain_scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
  }
}

void run_on_main_thread(const std::function<void()>& task) {
  if (g_main_context_is_owner(g_main_context_default())) {
    task();
    return;
  }
  struct Handshake {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
  };
  // Shared ownership keeps the mutex alive until the lambda has let go of it, even if the waiting
  // caller has already returned. `task` can be held by reference because the caller stays until
  // `done` is set.
  auto handshake = std::make_shared<Handshake>();
  post_to_main_thread([handshake, &task] {
    task();
    std::lock_guard<std::mutex> lock(handshake->mutex);
    handshake->done = true;
    handshake->finished.notify_one();
  });
  std::unique_lock<std::mutex> lock(handshake->mutex);
  handshake->finished.wait(lock, [&] { return handshake->done; });
}

}  // namespace qb
