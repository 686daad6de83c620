#include "bridge/executor.hpp"

#include <algorithm>

namespace velora::bridge {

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
    busy_ = true;
    lock.unlock();
    work();
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_cv_.notify_all();
  }
}

TaskPool::~TaskPool() {
  wait_idle();
  std::list<std::thread> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(threads_);
  }
  for (auto& t : rest) t.join();
}

void TaskPool::spawn(std::function<void()> task) {
  std::list<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    reap_locked(done);
    ++active_;
    threads_.emplace_back([this, task = std::move(task)] {
      task();
      std::lock_guard inner(mutex_);
      finished_.push_back(std::this_thread::get_id());
      --active_;
      cv_.notify_all();
    });
  }
  // These threads have finished their work already; joining them only collects them.
  for (auto& t : done) t.join();
}

void TaskPool::reap_locked(std::list<std::thread>& done) {
  for (auto id : finished_) {
    auto it = std::find_if(threads_.begin(), threads_.end(),
                           [&](const std::thread& t) { return t.get_id() == id; });
    if (it != threads_.end()) done.splice(done.end(), threads_, it);
  }
  finished_.clear();
}

void TaskPool::wait_idle() {
  std::list<std::thread> done;
  {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return active_ == 0; });
    reap_locked(done);
  }
  for (auto& t : done) t.join();
}

std::size_t TaskPool::running() const {
  std::lock_guard lock(mutex_);
  return active_;
}

}  // namespace velora::bridge
