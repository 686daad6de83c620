// A mutual-exclusion lock that remembers a fault of its holder.
//
// A section run under the lock that ends with a fault (any exception other than an AppError,
// which is an expected failure) marks the lock poisoned; every later attempt to run a section is
// refused, so shared data left half-changed by the fault is never read again.
#pragma once

#include <atomic>
#include <mutex>
#include <type_traits>
#include <utility>

#include "error.hpp"

namespace velora::sync {

class PoisonMutex {
 public:
  // Runs `section` while holding the lock and answers true; answers false without running it
  // when the lock is poisoned. Exceptions from the section propagate; all but AppError poison.
  template <class F>
  bool run(F&& section) {
    std::lock_guard lock(mutex_);
    if (poisoned_.load()) return false;
    try {
      std::forward<F>(section)();
    } catch (const AppError&) {
      throw;
    } catch (...) {
      poisoned_.store(true);
      throw;
    }
    return true;
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

}  // namespace velora::sync
