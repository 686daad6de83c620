/*
 * Runs queued closures on other threads: CommandThread has one worker, TaskPool starts workers up
 * to a limit. In both, one mutex guards the queue and the counters, and a worker releases it while
 * its task runs. The destructors set stopping_ and join, and a worker returns only once the queue
 * is empty, so work already queued still runs.
 */
#include "bridge/executor.hpp"

#include <system_error>

namespace velora::bridge {

// thread_ is the last member declared, so the mutex, queue and flags exist before loop() uses
// them.
CommandThread::CommandThread() : thread_([this] { loop(); }) {}

CommandThread::~CommandThread() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void CommandThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  cv_.notify_one();
}

void CommandThread::drain() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void CommandThread::loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    // Set under the same lock that took the item, so drain() cannot mistake an empty queue for
    // finished work.
    busy_ = true;
    lock.unlock();
    work();
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_cv_.notify_all();
  }
}

TaskPool::TaskPool(std::size_t threads) : limit_(threads == 0 ? 1 : threads) {}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A thread is added only when queued tasks outnumber waiting threads: with two waiting, the
  // third queued task starts one.
  if (waiting_ < queue_.size() && threads_.size() < limit_) {
    try {
      threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
      // The running threads take the task in turn; with none, the caller learns it now.
      if (threads_.empty()) {
        queue_.pop_back();
        throw;
      }
    }
  }
  work_cv_.notify_one();
}

void TaskPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++waiting_;
    work_cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    --waiting_;
    if (queue_.empty()) return;
    auto task = std::move(queue_.front());
    queue_.pop_front();
    ++active_;
    lock.unlock();
    task();
    task = nullptr;  // its captures end outside the lock, too
    lock.lock();
    --active_;
    if (active_ == 0 && queue_.empty()) idle_cv_.notify_all();
  }
}

void TaskPool::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_cv_.wait(lock, [&] { return active_ == 0 && queue_.empty(); });
}

std::size_t TaskPool::running() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::size_t TaskPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

}  // namespace velora::bridge
