#include "media/batch.hpp"

#include <algorithm>
#include <deque>
#include <exception>
#include <optional>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/ffmpeg.hpp"
#include "panic.hpp"
#include "sync/poison_mutex.hpp"

namespace velora::media {

namespace {

// The batch's log records keep the target of the command that runs it.
constexpr const char* kTarget = "velora_lib::commands::process";

struct QueuedJob {
  std::size_t position = 0;
  ProcessRequest request;
};

// The state the workers of one batch share: the queue of jobs not yet taken and one result slot
// per job. The queue lock is always taken before the slots lock.
struct BatchState {
  sync::PoisonMutex queue_lock;
  std::deque<QueuedJob> queue;
  sync::PoisonMutex slots_lock;
  std::vector<std::optional<BatchItemResult>> slots;
};

std::string option_text(const std::optional<std::uint32_t>& value) {
  return value ? fmt::format("Some({})", *value) : "None";
}

void store(BatchState& state, std::size_t position, BatchItemResult item) {
  // A poisoned slots lock drops the item; the slot then reads "Export did not complete.".
  state.slots_lock.run([&] { state.slots[position] = std::move(item); });
}

// Answers every job still queued as cancelled, holding the queue lock throughout.
void drain_cancelled(BatchState& state) {
  state.queue_lock.run([&] {
    while (!state.queue.empty()) {
      QueuedJob job = std::move(state.queue.front());
      state.queue.pop_front();
      store(state, job.position,
            BatchItemResult::failure(job.request.input_path,
                                     CommandError::from(AppError::cancelled())));
    }
  });
}

void batch_worker(std::size_t worker, BatchState& state, ProcessManager& manager,
                  const JobRunner& run_job) {
  for (;;) {
    if (manager.cancel_requested()) return drain_cancelled(state);

    std::optional<QueuedJob> job;
    if (!state.queue_lock.run([&] {
          if (state.queue.empty()) return;
          job = std::move(state.queue.front());
          state.queue.pop_front();
        })) {
      return;  // poisoned queue: this worker ends at once
    }
    if (!job) return;

    const ProcessRequest& request = job->request;
    LOG_INFO(kTarget, "batch worker={} starting job_index={} input={}", worker,
             option_text(request.job_index), request.input_path);
    BatchItemResult item;
    try {
      item = BatchItemResult::success(request.input_path, run_job(request));
    } catch (const AppError& error) {
      item = BatchItemResult::failure(request.input_path, CommandError::from(error));
    }
    store(state, job->position, std::move(item));
  }
}

}  // namespace

std::string path_hint_for_probe(const std::vector<ProcessRequest>& jobs) {
  for (const auto& job : jobs) {
    if (job.output_dir) return *job.output_dir;
  }
  if (!jobs.empty()) return jobs.front().input_path;
  return ".";
}

std::vector<BatchItemResult> run_batch_pool(const ProgressSink& progress, ProcessManager& manager,
                                            std::vector<ProcessRequest> jobs,
                                            std::uint32_t concurrency, JobRunner run_job) {
  if (!run_job) {
    run_job = [&progress, &manager](const ProcessRequest& request) {
      return process_video(progress, manager, request);
    };
  }
  BatchState state;
  state.slots.resize(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) state.queue.push_back({i, std::move(jobs[i])});

  const std::size_t workers = std::max<std::uint32_t>(concurrency, 1);
  std::vector<std::thread> threads;
  std::vector<std::exception_ptr> faults(workers);
  auto join_all = [&] {
    for (auto& thread : threads) thread.join();
  };
  try {
    for (std::size_t w = 0; w < workers; ++w) {
      threads.emplace_back([&, w] {
        try {
          batch_worker(w, state, manager, run_job);
        } catch (...) {
          faults[w] = std::current_exception();
        }
      });
    }
  } catch (...) {
    join_all();
    throw;
  }
  join_all();
  for (const auto& fault : faults) {
    if (fault) LOG_ERROR(kTarget, "batch worker panicked: {}", panic_payload(fault));
  }

  std::vector<BatchItemResult> items;
  state.slots_lock.run([&] {
    for (std::size_t i = 0; i < state.slots.size(); ++i) {
      if (state.slots[i]) {
        items.push_back(std::move(*state.slots[i]));
      } else {
        items.push_back(BatchItemResult::failure(fmt::format("job-{}", i),
                                                 CommandError::failed("Export did not complete.")));
      }
    }
  });
  // With the slots lock poisoned, every job reads as not completed.
  for (std::size_t i = items.size(); i < state.slots.size(); ++i) {
    items.push_back(BatchItemResult::failure(fmt::format("job-{}", i),
                                             CommandError::failed("Export did not complete.")));
  }
  return items;
}

}  // namespace velora::media
