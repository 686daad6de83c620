// The registry of FFmpeg processes running right now, cancel-all, and the clean-up of a job's
// leftover files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>

#include "sync/poison_mutex.hpp"

namespace velora::media {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ActiveJob {
  std::uint32_t pid = 0;
  std::filesystem::path partial;
  std::filesystem::path output;
  CancelFlag cancel;
};

class ProcessManager {
 public:
  static constexpr std::size_t kMaxJobs = 8;
  // Pause between asking a process to stop and killing it.
  static constexpr int kKillGraceMs = 150;

  struct Registration {
    std::uint64_t id = 0;
    CancelFlag cancel;
  };

  // Registers a started FFmpeg process. Throws AppError: Cancelled while a cancel-all is in
  // force, Busy with kMaxJobs registered, Failed when the registry's lock is poisoned.
  Registration begin(std::uint32_t pid, std::filesystem::path partial,
                     std::filesystem::path output);

  // Unregisters a job; with `remove_partial` its leftover files are cleaned. Unknown ids are
  // ignored. Never fails.
  void finish(std::uint64_t id, bool remove_partial);

  // Refuses new jobs from now on, flags every registered job and stops its process ("kill -TERM",
  // a pause, "kill -KILL"). False only when the registry's lock is poisoned.
  bool request_cancel_all();

  bool cancel_requested() const { return cancel_requested_.load(); }
  void clear_cancel_requested() { cancel_requested_.store(false); }

  // The number of registered jobs.
  std::size_t active_jobs();

 private:
  sync::PoisonMutex jobs_lock_;
  std::map<std::uint64_t, ActiveJob> jobs_;
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<bool> cancel_requested_{false};
};

// Removes a job's partial file and, when it is empty and a different file, its output file. A
// non-empty output is never removed. Never fails; a failed removal of the partial is logged.
void safe_remove_partial(const std::filesystem::path& partial, const std::filesystem::path& output);

}  // namespace velora::media
