// The registry of FFmpeg processes running right now, cancel-all, and the clean-up of a job's
// leftover files.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "sync/poison_mutex.hpp"

namespace velora::media {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct ActiveJob {
  std::uint32_t pid = 0;
  std::filesystem::path partial;
  std::filesystem::path output;
  CancelFlag cancel;
};

class ProcessManager;

// One registered job, held by the run that started it. Move-only. When the lease ends (destroyed,
// reassigned or released) the job is unregistered and its leftover files are removed, unless
// keep_output() was called first on the success path.
class JobLease {
 public:
  JobLease() = default;
  JobLease(ProcessManager& manager, std::uint64_t id, CancelFlag cancel)
      : manager_(&manager), id_(id), cancel_(std::move(cancel)) {}
  JobLease(JobLease&& other) noexcept;
  JobLease& operator=(JobLease&& other) noexcept;
  JobLease(const JobLease&) = delete;
  JobLease& operator=(const JobLease&) = delete;
  ~JobLease() { release(); }

  std::uint64_t id() const { return id_; }
  // The job's own cancel flag, set by a cancel-all.
  const CancelFlag& cancel() const { return cancel_; }
  bool cancelled() const { return cancel_ && cancel_->load(); }

  // The output is the user's now: ending the lease leaves the job's files alone.
  void keep_output() { keep_output_ = true; }
  // Ends the lease now (see above). Does nothing for an empty or released lease. Never fails.
  void release() noexcept;

 private:
  ProcessManager* manager_ = nullptr;
  std::uint64_t id_ = 0;
  CancelFlag cancel_;
  bool keep_output_ = false;
};

class ProcessManager {
 public:
  static constexpr std::size_t kMaxJobs = 8;
  // Pause between asking a process to stop and killing it.
  static constexpr int kKillGraceMs = 150;

  // Registers a started FFmpeg process; the job stays registered as long as the lease. Throws
  // AppError: Cancelled while a cancel-all is in force, Busy with kMaxJobs registered, Failed
  // when the registry's lock is poisoned.
  [[nodiscard]] JobLease begin(std::uint32_t pid, std::filesystem::path partial,
                               std::filesystem::path output);

  // Unregisters a job; with `remove_partial` its leftover files are cleaned. Unknown ids are
  // ignored. Never fails. Leases call this when they end.
  void finish(std::uint64_t id, bool remove_partial);

  // Refuses new jobs from now on, flags every registered job and stops its process ("kill -TERM",
  // a pause, "kill -KILL"). False only when the registry's lock is poisoned.
  bool request_cancel_all();
  // The same without the kill commands: refuses new jobs and flags every registered job, and
  // returns at once; each run sees its flag within one supervision interval, kills its own child
  // and removes its partial file. False only when the registry's lock is poisoned.
  bool flag_cancel_all();
  // Flags everything and refuses every later job for good, clear_cancel_requested() included: the
  // program is ending.
  void close();

  bool cancel_requested() const { return cancel_requested_.load(); }
  void clear_cancel_requested() { cancel_requested_.store(false); }

  // The number of registered jobs.
  std::size_t active_jobs();
  // The process ids of the registered jobs' FFmpeg; none when the registry's lock is poisoned.
  std::vector<std::uint32_t> pids();

 private:
  sync::PoisonMutex jobs_lock_;
  std::map<std::uint64_t, ActiveJob> jobs_;
  std::atomic<std::uint64_t> next_id_{1};
  std::atomic<bool> cancel_requested_{false};
  std::atomic<bool> closed_{false};
};

// Removes a job's partial file and, when it is empty and a different file, its output file. A
// non-empty output is never removed. Never fails; a failed removal of the partial is logged.
void safe_remove_partial(const std::filesystem::path& partial, const std::filesystem::path& output);

}  // namespace velora::media
