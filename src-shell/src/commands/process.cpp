#include "commands/process.hpp"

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
#include "media/hardware.hpp"
#include "panic.hpp"
#include "sync/poison_mutex.hpp"
#include "text/number.hpp"

namespace velora::commands {

namespace {

constexpr const char* kTarget = "velora_lib::commands::process";

using media::BatchItemResult;
using media::ProcessRequest;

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

void batch_worker(std::size_t worker, BatchState& state, media::ProcessManager& manager,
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

std::vector<BatchItemResult> run_batch_pool(const bridge::AppHandle& app,
                                            media::ProcessManager& manager,
                                            std::vector<ProcessRequest> jobs,
                                            std::uint32_t concurrency, JobRunner run_job) {
  if (!run_job) {
    run_job = [&app, &manager](const ProcessRequest& request) {
      return media::process_video(app, manager, request);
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

media::ProcessResult process_video_command(const bridge::AppHandle& app,
                                           media::ProcessManager& manager,
                                           const ProcessRequest& request) {
  LOG_INFO(kTarget, "process_video speed={} pitch={} input={}",
           text::shortest_decimal(request.speed), request.preserve_pitch, request.input_path);
  manager.clear_cancel_requested();
  try {
    return media::process_video(app, manager, request);
  } catch (const AppError&) {
    throw;
  } catch (...) {
    const std::string detail = panic_payload(std::current_exception());
    LOG_ERROR(kTarget, "process_video join error: {}", detail);
    throw CommandError::failed("Processing failed unexpectedly.", detail);
  }
}

media::BatchProcessResult process_batch_command(const bridge::AppHandle& app,
                                                media::ProcessManager& manager,
                                                media::BatchProcessRequest request) {
  std::vector<ProcessRequest>& jobs = request.jobs;
  const auto n = static_cast<std::uint32_t>(jobs.size());
  if (n == 0) throw AppError::message("No videos are ready to process.");
  for (std::uint32_t i = 0; i < n; ++i) {
    jobs[i].job_index = i + 1;
    jobs[i].job_total = n;
    jobs[i].validate();
  }

  const std::string hint = path_hint_for_probe(jobs);
  media::HardwareProfile hardware = media::probe(hint);
  const std::uint32_t concurrency =
      std::min(n, std::max<std::uint32_t>(hardware.recommended_concurrency, 1));
  LOG_INFO(kTarget, "process_batch jobs={} concurrency={} reason={}", n, concurrency,
           hardware.reason);
  manager.clear_cancel_requested();

  media::BatchProcessResult result;
  try {
    result.items = run_batch_pool(app, manager, std::move(jobs), concurrency);
  } catch (...) {
    const std::string detail = panic_payload(std::current_exception());
    LOG_ERROR(kTarget, "process_batch join error: {}", detail);
    throw CommandError::failed("Batch processing failed unexpectedly.", detail);
  }
  result.concurrency = concurrency;
  result.hardware = std::move(hardware);
  return result;
}

bool cancel_processing_command(media::ProcessManager& manager) {
  const bool done = manager.request_cancel_all();
  LOG_INFO(kTarget, "cancel_processing requested active_or_flag={}", done);
  return done;
}

void register_process_commands(bridge::CommandTable& table) {
  using bridge::ErrorForm;
  using bridge::Runs;

  table.add<ProcessRequest>("process_video", Runs::Pool, ErrorForm::Object, {"request"},
                            [](const bridge::AppHandle& app, ProcessRequest request) {
                              auto& manager = app.get<media::ProcessManager>();
                              return process_video_command(app, manager, request).to_json();
                            });

  table.add<media::BatchProcessRequest>(
      "process_batch", Runs::Pool, ErrorForm::Object, {"request"},
      [](const bridge::AppHandle& app, media::BatchProcessRequest request) {
        auto& manager = app.get<media::ProcessManager>();
        return process_batch_command(app, manager, std::move(request)).to_json();
      });

  table.add<>("cancel_processing", Runs::Main, ErrorForm::None, {},
              [](const bridge::AppHandle& app) {
                return json::Json(cancel_processing_command(app.get<media::ProcessManager>()));
              });
}

}  // namespace velora::commands
