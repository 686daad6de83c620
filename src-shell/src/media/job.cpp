/*
 * Tracks running FFmpeg jobs, cancels them and clears up after them. begin adds an entry and hands
 * back a JobLease; when the lease ends, it calls finish, which drops the entry and, unless the
 * output was kept, deletes leftovers. Cancelling leaves entries in place and raises a flag that
 * entry and lease share, so removal stays with the lease. The job map is touched only under
 * jobs_lock_, while the two refusal flags are atomics read without it.
 */
#include "media/job.hpp"

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/output.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::media::job";

// Runs the system's "kill" program with a signal option for one process and waits for it;
// output is discarded and failures are ignored.
void run_kill(const char* signal_option, std::uint32_t pid) {
  try {
    auto child = platform::Child::spawn({"kill", signal_option, std::to_string(pid)},
                                        {platform::Stdio::Discard, platform::Stdio::Discard, {}});
    // Waiting makes sure the kill program has finished before request_cancel_all starts its grace
    // pause.
    child.wait();
  } catch (const std::exception&) {
    // A missing or failing kill program changes nothing: the run's own loop kills its child.
  }
}

}  // namespace

// The source is left without a manager, so its destructor does nothing. Otherwise it would
// unregister a job that still runs and delete its partial file.
JobLease::JobLease(JobLease&& other) noexcept
    : manager_(std::exchange(other.manager_, nullptr)),
      id_(std::exchange(other.id_, 0)),
      cancel_(std::move(other.cancel_)),
      keep_output_(std::exchange(other.keep_output_, false)) {}

JobLease& JobLease::operator=(JobLease&& other) noexcept {
  if (this != &other) {
    // The job held so far must be finished before its id is overwritten, or it would stay
    // registered and use up one of the kMaxJobs places.
    release();
    manager_ = std::exchange(other.manager_, nullptr);
    id_ = std::exchange(other.id_, 0);
    cancel_ = std::move(other.cancel_);
    keep_output_ = std::exchange(other.keep_output_, false);
  }
  return *this;
}

void JobLease::release() noexcept {
  if (!manager_) return;
  // Clearing manager_ before the call makes a second release, such as the destructor's after an
  // explicit one, do nothing.
  std::exchange(manager_, nullptr)->finish(id_, !keep_output_);
}

JobLease ProcessManager::begin(std::uint32_t pid, fs::path partial, fs::path output) {
  // closed_ is tested separately because clear_cancel_requested resets only the other flag.
  if (cancel_requested() || closed_.load()) throw AppError::cancelled();
  std::uint64_t id = 0;
  CancelFlag cancel;
  bool locked = jobs_lock_.run([&] {
    if (jobs_.size() >= kMaxJobs) throw AppError::busy();
    id = next_id_.fetch_add(1);
    cancel = std::make_shared<std::atomic<bool>>(false);
    jobs_.emplace(id, ActiveJob{pid, std::move(partial), std::move(output), cancel});
  });
  if (!locked) throw AppError::message("Could not lock the process manager.");
  // The lease keeps a pointer to this manager, which must therefore outlive it.
  return JobLease(*this, id, std::move(cancel));
}

void ProcessManager::finish(std::uint64_t id, bool remove_partial) {
  std::optional<ActiveJob> job;
  jobs_lock_.run([&] {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    // The entry is moved out under the lock so that the file removal below runs without it and
    // does not hold up other jobs. For an unknown id, job stays empty and no file is touched.
    job = std::move(it->second);
    jobs_.erase(it);
  });
  if (job && remove_partial) safe_remove_partial(job->partial, job->output);
}

bool ProcessManager::flag_cancel_all() {
  // Set before the lock is taken, so begin refuses new jobs even if the lock turns out to be
  // poisoned.
  cancel_requested_.store(true);
  return jobs_lock_.run([&] {
    for (auto& [id, job] : jobs_) {
      job.cancel->store(true);
      LOG_INFO(kTarget, "cancel requested job_id={} pid={} partial={}", id, job.pid,
               platform::display(job.partial));
    }
  });
}

void ProcessManager::close() {
  closed_.store(true);
  flag_cancel_all();
}

bool ProcessManager::request_cancel_all() {
  cancel_requested_.store(true);
  // The lock is held through the pauses, 150 ms for each job with a process id, one after another:
  // 8 jobs take at least 1.2 s, and begin and finish wait meanwhile. flag_cancel_all avoids that
  // delay.
  return jobs_lock_.run([&] {
    for (auto& [id, job] : jobs_) {
      // Raised before the signals, so that by the time the process dies its lease already reads as
      // cancelled.
      job.cancel->store(true);
      // Process id 0 must not reach kill, where it means the caller's whole process group.
      if (job.pid != 0) {
        run_kill("-TERM", job.pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(kKillGraceMs));
        run_kill("-KILL", job.pid);
      }
      LOG_INFO(kTarget, "cancel requested job_id={} pid={} partial={}", id, job.pid,
               platform::display(job.partial));
    }
  });
}

std::size_t ProcessManager::active_jobs() {
  std::size_t count = 0;
  // With a poisoned lock the lambda does not run and the count stays 0.
  jobs_lock_.run([&] { count = jobs_.size(); });
  return count;
}

std::vector<std::uint32_t> ProcessManager::pids() {
  std::vector<std::uint32_t> out;
  jobs_lock_.run([&] {
    for (const auto& [id, job] : jobs_) {
      if (job.pid != 0) out.push_back(job.pid);
    }
  });
  return out;
}

void safe_remove_partial(const fs::path& partial, const fs::path& output) {
  struct stat st {};
  // A partial that is already gone, for instance after being renamed to the output, is skipped
  // without a log line.
  if (::stat(partial.c_str(), &st) == 0) {
    std::error_code ec;
    fs::remove(partial, ec);
    if (ec) {
      LOG_WARN(kTarget, "could not remove partial {}: {}", platform::display(partial),
               ec.message());
    } else {
      LOG_INFO(kTarget, "removed partial output {}", platform::display(partial));
    }
  }
  // The order of the tests matters: st is refilled by this stat call, so st_size is the output's
  // size and not the partial's. A failure to remove the empty output is ignored.
  if (::stat(output.c_str(), &st) == 0 && !same_components(output, partial) && st.st_size == 0) {
    std::error_code ec;
    fs::remove(output, ec);
  }
}

}  // namespace velora::media
