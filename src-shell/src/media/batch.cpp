#include "media/batch.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/concurrency.hpp"
#include "media/ffmpeg.hpp"
#include "panic.hpp"
#include "sync/poison_mutex.hpp"

namespace velora::media {

namespace {

// The batch's log records keep the target of the command that runs it.
constexpr const char* kTarget = "velora_lib::commands::process";

// One job on its way through a worker: made (taken and prepared) ahead of its turn, run on the
// worker, and finished behind it on another thread while the worker runs the next.
class PooledJob {
 public:
  virtual ~PooledJob() = default;
  // On the worker thread when the job's turn comes. Its item when the job ended here; nothing
  // when finish() must follow.
  virtual std::optional<BatchItemResult> run() = 0;
  // After run() answered nothing.
  virtual BatchItemResult finish() = 0;
};

// Makes a job from a request, on the thread that takes it from the queue: ahead of its turn, or
// at its turn (`now`).
using JobMaker = std::function<std::unique_ptr<PooledJob>(const ProcessRequest&, bool now)>;

// A job run whole by a JobRunner at its turn.
class RunnerJob final : public PooledJob {
 public:
  RunnerJob(const JobRunner& run_job, const ProcessRequest& request)
      : run_job_(run_job), request_(request) {}
  std::optional<BatchItemResult> run() override {
    try {
      return BatchItemResult::success(request_.input_path, run_job_(request_));
    } catch (const AppError& error) {
      return BatchItemResult::failure(request_.input_path, CommandError::from(error));
    }
  }
  BatchItemResult finish() override {
    return BatchItemResult::failure(request_.input_path,
                                    CommandError::failed("Export did not complete."));
  }

 private:
  const JobRunner& run_job_;
  const ProcessRequest request_;
};

// The single-video run in its three steps: prepared when made, encoded at its turn, its output
// checked and placed when finished.
class StagedJob final : public PooledJob {
 public:
  StagedJob(const ProgressSink& progress, ProcessManager& manager, const ProcessRequest& request,
            const RunPrograms& programs, bool now)
      : run_(progress, manager, request, programs) {
    try {
      // Made at its turn, the job says "starting" as soon as its tools are ready; made ahead, it
      // waits for its turn, so the page sees the jobs start one after another.
      run_.prepare(now);
    } catch (const AppError& error) {
      refusal_ = CommandError::from(error);
    }
  }
  std::optional<BatchItemResult> run() override {
    run_.announce();
    if (refusal_) return failure(*refusal_);
    try {
      run_.encode();
      return std::nullopt;
    } catch (const AppError& error) {
      return failure(CommandError::from(error));
    }
  }
  BatchItemResult finish() override {
    try {
      return BatchItemResult::success(run_.request().input_path, run_.finish());
    } catch (const AppError& error) {
      return failure(CommandError::from(error));
    }
  }

 private:
  BatchItemResult failure(CommandError error) const {
    return BatchItemResult::failure(run_.request().input_path, std::move(error));
  }
  VideoRun run_;
  std::optional<CommandError> refusal_;  // why the preparation failed
};

struct QueuedJob {
  std::size_t position = 0;
  ProcessRequest request;
};

// A job taken from the queue ahead of its turn, being made or made on some worker's helper
// thread; whichever worker needs a job next takes it.
struct AheadJob {
  std::size_t position = 0;
  std::string input_path;
  std::optional<std::uint32_t> job_index;
  std::future<std::unique_ptr<PooledJob>> made;
};

// The state the workers of one batch share: the jobs taken ahead (in request order, before every
// queued one), the queue of jobs not yet taken, and one result slot per job. Both lists and the
// number of workers (which grows while a batch runs) are guarded by the queue lock, which is
// always taken before the slots lock.
struct BatchState {
  std::size_t workers = 1;
  sync::PoisonMutex queue_lock;
  std::deque<AheadJob> ahead;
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

BatchItemResult cancelled_item(std::string input_path) {
  return BatchItemResult::failure(std::move(input_path), CommandError::from(AppError::cancelled()));
}

// Answers every job taken ahead and every job still queued as cancelled, holding the queue lock
// throughout. A job taken ahead gives up its reserved name when the last of its worker's helper
// and this list lets go of it.
void drain_cancelled(BatchState& state) {
  state.queue_lock.run([&] {
    while (!state.ahead.empty()) {
      AheadJob job = std::move(state.ahead.front());
      state.ahead.pop_front();
      store(state, job.position, cancelled_item(job.input_path));
    }
    while (!state.queue.empty()) {
      QueuedJob job = std::move(state.queue.front());
      state.queue.pop_front();
      store(state, job.position, cancelled_item(job.request.input_path));
    }
  });
}

// A job at its worker; none without `job`.
struct TakenJob {
  std::size_t position = 0;
  std::string input_path;
  std::optional<std::uint32_t> job_index;
  std::unique_ptr<PooledJob> job;
};

// The job whose turn comes next: the first one taken ahead (waiting until it is made), else the
// first queued one, made here. None while a cancel-all is in force (the jobs are left for the
// cancel drain), when both lists are empty, or when the queue lock is poisoned. A fault in making
// the job is thrown here.
TakenJob next_job(BatchState& state, ProcessManager& manager, const JobMaker& make) {
  if (manager.cancel_requested()) return {};
  std::optional<AheadJob> ahead;
  std::optional<QueuedJob> queued;
  state.queue_lock.run([&] {
    if (!state.ahead.empty()) {
      ahead = std::move(state.ahead.front());
      state.ahead.pop_front();
    } else if (!state.queue.empty()) {
      queued = std::move(state.queue.front());
      state.queue.pop_front();
    }
  });
  if (ahead) return {ahead->position, ahead->input_path, ahead->job_index, ahead->made.get()};
  if (queued) {
    return {queued->position, queued->request.input_path, queued->request.job_index,
            make(queued->request, true)};
  }
  return {};
}

// Takes the first queued job ahead of its turn and makes it, unless a cancel-all is in force or
// as many jobs as there are workers are ahead already.
void take_ahead(BatchState& state, ProcessManager& manager, const JobMaker& make) {
  if (manager.cancel_requested()) return;
  std::optional<QueuedJob> queued;
  std::promise<std::unique_ptr<PooledJob>> made;
  state.queue_lock.run([&] {
    if (state.queue.empty() || state.ahead.size() >= state.workers) return;
    queued = std::move(state.queue.front());
    state.queue.pop_front();
    state.ahead.push_back({queued->position, queued->request.input_path, queued->request.job_index,
                           made.get_future()});
  });
  if (!queued) return;
  try {
    made.set_value(make(queued->request, false));
  } catch (...) {
    made.set_exception(std::current_exception());
  }
}

// A piece of a worker's work on a thread of its own: started, then joined, which hands on the
// fault it ended with. Run on the calling thread when no thread can be started. Joins on
// destruction.
class Helper {
 public:
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper() {
    if (thread_.joinable()) thread_.join();
  }

  void start(std::function<void()> work) {
    work_ = std::move(work);
    try {
      thread_ = std::thread([this] { guarded(); });
    } catch (const std::system_error&) {
      guarded();
    }
  }

  void join() {
    if (thread_.joinable()) thread_.join();
    if (fault_) std::rethrow_exception(std::exchange(fault_, nullptr));
  }

 private:
  void guarded() {
    try {
      work_();
    } catch (...) {
      fault_ = std::current_exception();
    }
  }
  std::function<void()> work_;
  std::exception_ptr fault_;
  std::thread thread_;
};

// One worker: one job at a time at its turn; meanwhile a helper takes the next queued job ahead
// and makes it, and another finishes the job before.
void batch_worker(std::size_t worker, BatchState& state, ProcessManager& manager,
                  const JobMaker& make) {
  // The job being finished. Declared before its helper, which is therefore joined first when the
  // worker ends.
  TakenJob finishing;
  Helper finisher;
  TakenJob current = next_job(state, manager, make);
  while (current.job) {
    if (manager.cancel_requested()) {
      // Made but never started: answered like the jobs still queued, its name given up.
      store(state, current.position, cancelled_item(current.input_path));
      current.job.reset();
      break;
    }
    LOG_INFO(kTarget, "batch worker={} starting job_index={} input={}", worker,
             option_text(current.job_index), current.input_path);

    Helper preparer;
    preparer.start([&] { take_ahead(state, manager, make); });

    std::optional<BatchItemResult> item = current.job->run();
    finisher.join();
    finishing.job.reset();
    if (item) {
      store(state, current.position, std::move(*item));
    } else {
      finishing = std::move(current);
      finisher.start([&] { store(state, finishing.position, finishing.job->finish()); });
    }
    preparer.join();
    current = next_job(state, manager, make);
  }
  finisher.join();
  if (manager.cancel_requested()) drain_cancelled(state);
}

// The worker threads of one batch, numbered 0 upwards as they start: the first ones together,
// more while the batch runs. Each is counted as it ends; all are joined at the end.
class WorkerPool {
 public:
  WorkerPool(BatchState& state, ProcessManager& manager, const JobMaker& make)
      : state_(state), manager_(manager), make_(make) {}
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // Starts the next worker; throws std::system_error when no thread can be started.
  void start() {
    std::exception_ptr& fault = faults_.emplace_back();
    try {
      threads_.emplace_back([this, w = threads_.size(), &fault] {
        try {
          batch_worker(w, state_, manager_, make_);
        } catch (...) {
          fault = std::current_exception();
        }
        {
          std::lock_guard lock(ended_lock_);
          ++ended_;
        }
        ended_changed_.notify_all();
      });
    } catch (...) {
      faults_.pop_back();
      throw;
    }
  }

  // Waits until every worker started so far has ended, at most `timeout`; true when they have.
  bool wait_ended(std::chrono::milliseconds timeout) {
    std::unique_lock lock(ended_lock_);
    return ended_changed_.wait_for(lock, timeout, [&] { return ended_ == threads_.size(); });
  }

  // Waits for every worker in the order they were started, then logs the faults they ended with.
  void join() {
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    for (auto& fault : faults_) {
      if (fault) {
        LOG_ERROR(kTarget, "batch worker panicked: {}", panic_payload(fault));
        fault = nullptr;
      }
    }
  }

 private:
  BatchState& state_;
  ProcessManager& manager_;
  const JobMaker& make_;
  // Both only ever grow, on the thread that runs the batch; a deque keeps each worker's slot in
  // place while more are added.
  std::vector<std::thread> threads_;
  std::deque<std::exception_ptr> faults_;
  std::mutex ended_lock_;
  std::condition_variable ended_changed_;
  std::size_t ended_ = 0;
};

// While the workers run: every interval, the machine's figures of the stretch since the last
// look, and one more worker when decide_concurrency says so. The first stretch starts as soon as
// an encode runs (the registry is looked at every 50 ms until then), because the batch's start
// (tools checked, first source inspected) says nothing of the encoder.
void grow_while_running(WorkerPool& pool, BatchState& state, ProcessManager& manager,
                        const BatchGrowth& growth) {
  constexpr std::chrono::milliseconds kFirstEncodePoll{50};
  LoadWindow window;
  bool measuring = false;
  while (
      !pool.wait_ended(measuring ? growth.interval : std::min(growth.interval, kFirstEncodePoll))) {
    if (manager.cancel_requested()) continue;
    const std::vector<std::uint32_t> running = manager.pids();
    if (!measuring && running.empty()) continue;
    const std::vector<int> pids(running.begin(), running.end());
    std::optional<ConcurrencyInputs> inputs = window.next(pids);
    measuring = true;
    // A full registry would refuse the next encode (Busy).
    if (!inputs || running.size() >= ProcessManager::kMaxJobs) continue;

    std::size_t workers = 0;
    std::size_t waiting = 0;
    if (!state.queue_lock.run([&] {
          workers = state.workers;
          waiting = state.ahead.size() + state.queue.size();
        })) {
      return;
    }
    inputs->cores = growth.cores;
    inputs->disk = growth.disk;
    inputs->running = static_cast<std::uint32_t>(workers);
    inputs->waiting = waiting;
    const ConcurrencyDecision decision = decide_concurrency(*inputs);
    if (!decision.start_another) continue;

    // Counted before it starts, so that its helper may take a job ahead for it at once.
    state.queue_lock.run([&] { ++state.workers; });
    try {
      pool.start();
    } catch (const std::system_error& error) {
      state.queue_lock.run([&] { --state.workers; });
      LOG_WARN(kTarget, "batch concurrency not raised: no thread started ({})", error.what());
      return;
    }
    const auto now = static_cast<std::uint32_t>(workers + 1);
    LOG_INFO(kTarget, "batch concurrency raised encodes={} why={}", now, decision.why);
    if (growth.raised) growth.raised(now, decision.why);
  }
}

void run_pool(BatchState& state, ProcessManager& manager, const JobMaker& make,
              const std::optional<BatchGrowth>& growth) {
  WorkerPool pool(state, manager, make);
  const std::size_t first = state.workers;
  try {
    for (std::size_t w = 0; w < first; ++w) pool.start();
  } catch (...) {
    pool.join();
    throw;
  }
  if (growth) grow_while_running(pool, state, manager, *growth);
  pool.join();
}

std::vector<BatchItemResult> run_jobs(ProcessManager& manager, std::vector<ProcessRequest> jobs,
                                      std::uint32_t concurrency, const JobMaker& make,
                                      const std::optional<BatchGrowth>& growth) {
  BatchState state;
  state.workers = std::max<std::uint32_t>(concurrency, 1);
  state.slots.resize(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) state.queue.push_back({i, std::move(jobs[i])});
  run_pool(state, manager, make, growth);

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
                                            std::uint32_t concurrency, const RunPrograms& programs,
                                            const std::optional<BatchGrowth>& growth) {
  return run_jobs(
      manager, std::move(jobs), concurrency,
      [&](const ProcessRequest& request, bool now) {
        return std::make_unique<StagedJob>(progress, manager, request, programs, now);
      },
      growth);
}

std::vector<BatchItemResult> run_batch_pool(const ProgressSink& progress, ProcessManager& manager,
                                            std::vector<ProcessRequest> jobs,
                                            std::uint32_t concurrency, JobRunner run_job,
                                            const std::optional<BatchGrowth>& growth) {
  if (!run_job) {
    return run_batch_pool(progress, manager, std::move(jobs), concurrency, RunPrograms{}, growth);
  }
  return run_jobs(
      manager, std::move(jobs), concurrency,
      [&](const ProcessRequest& request, bool) {
        return std::make_unique<RunnerJob>(run_job, request);
      },
      growth);
}

}  // namespace velora::media
