// The batch worker pool: a batch's jobs run on a few worker threads and come back in request
// order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/ffmpeg.hpp"
#include "media/hardware.hpp"
#include "media/job.hpp"
#include "media/options.hpp"
#include "media/progress.hpp"

namespace velora::media {

// Runs one job of a batch; throws AppError when the job fails.
using JobRunner = std::function<ProcessResult(const ProcessRequest&)>;

// How often a growing batch looks at the machine: often enough that a batch of short clips,
// whose encodes last about a second each, runs its second encode early.
inline constexpr std::chrono::milliseconds kGrowthInterval{500};

// A batch that starts more workers while it runs: every `interval`, the processor time its
// encodes used and the bytes they read over that stretch are measured, and one more worker starts
// whenever decide_concurrency (concurrency.hpp) says so for this machine. Workers only ever grow,
// one at a time, up to the cores, kMaxEncodes and the jobs still waiting; none starts once a
// cancel-all is in force or while the job registry is full.
struct BatchGrowth {
  std::uint32_t cores = 1;
  DiskKind disk = DiskKind::Unknown;
  std::chrono::milliseconds interval = kGrowthInterval;
  // Told, on the thread that runs the batch, each time one more worker has started: the number
  // of workers now and why, in the words concurrency_reason() completes.
  std::function<void(std::uint32_t workers, const std::string& why)> raised;
};

// Runs the jobs on `concurrency` worker threads (at least one), more as `growth` allows when
// given, and answers one item per job in request order. Each worker encodes one job at a time;
// while it does, the next job is taken from the queue and prepared (validated, inspected, its
// output name reserved) on a helper thread, and the job before is checked and put in place on
// another, so the next encode starts as soon as FFmpeg exits. Once a cancel-all is requested, jobs
// still queued or prepared but not started are answered as cancelled without an FFmpeg run, and a
// finished job whose output is not yet in place ends cancelled too. `programs` replaces the
// sidecars when given.
std::vector<BatchItemResult> run_batch_pool(const ProgressSink& progress, ProcessManager& manager,
                                            std::vector<ProcessRequest> jobs,
                                            std::uint32_t concurrency, const RunPrograms& programs,
                                            const std::optional<BatchGrowth>& growth = {});

// The same with each job run whole through `run_job` (by default the single-video run reporting
// to `progress`, prepared ahead and finished behind as above).
std::vector<BatchItemResult> run_batch_pool(const ProgressSink& progress, ProcessManager& manager,
                                            std::vector<ProcessRequest> jobs,
                                            std::uint32_t concurrency, JobRunner run_job = {},
                                            const std::optional<BatchGrowth>& growth = {});

// The path whose disk decides the batch concurrency: the first output folder given, else the
// first input, else ".".
std::string path_hint_for_probe(const std::vector<ProcessRequest>& jobs);

}  // namespace velora::media
