// The two places commands run: one command thread that serves calls one at a time in arrival
// order, and a task pool of a fixed number of threads that take queued tasks in arrival order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace velora::bridge {

class CommandThread {
 public:
  CommandThread();
  ~CommandThread();  // finishes queued work, then joins
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void post(std::function<void()> work);
  // Waits until everything posted so far has run.
  void drain();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class TaskPool {
 public:
  // Eight threads: as many as the job registry lets run at once, so the processing commands never
  // wait behind each other before the registry would refuse them anyway.
  static constexpr std::size_t kDefaultThreads = 8;

  explicit TaskPool(std::size_t threads = kDefaultThreads);
  ~TaskPool();  // runs every queued task, then joins
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task. Threads start on demand up to the limit; a task that finds them all busy waits
  // in the queue. Throws std::system_error, with nothing queued, when the pool has no thread and
  // none can be started.
  void spawn(std::function<void()> task);
  // Waits until the queue is empty and no task runs.
  void wait_idle();
  // Tasks running now (queued ones not counted).
  std::size_t running() const;
  // Threads started so far (never more than the limit).
  std::size_t threads() const;

 private:
  void work();
  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t waiting_ = 0;  // threads waiting for a task
  std::size_t active_ = 0;   // tasks running
  bool stopping_ = false;
};

}  // namespace velora::bridge
