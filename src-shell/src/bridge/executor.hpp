// The two places commands run: one command thread that serves calls one at a time in arrival
// order, and a task pool that gives every task its own thread so a blocking task never holds
// another one back.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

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
  TaskPool() = default;
  ~TaskPool();  // waits for every task
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);
  // Waits until no task runs.
  void wait_idle();
  std::size_t running() const;

 private:
  void reap_locked(std::list<std::thread>& done);
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::list<std::thread> threads_;
  std::list<std::thread::id> finished_;
  std::size_t active_ = 0;
};

}  // namespace velora::bridge
