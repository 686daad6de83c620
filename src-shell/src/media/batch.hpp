// The batch worker pool: a batch's jobs run on a few worker threads and come back in request
// order.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/job.hpp"
#include "media/options.hpp"
#include "media/progress.hpp"

namespace velora::media {

// Runs one job of a batch; throws AppError when the job fails.
using JobRunner = std::function<ProcessResult(const ProcessRequest&)>;

// Runs the jobs on `concurrency` worker threads (at least one) and answers one item per job in
// request order. Once a cancel-all is requested, jobs still queued are answered as cancelled
// without being started. Each job runs through `run_job`, by default the single-video run
// reporting to `progress`.
std::vector<BatchItemResult> run_batch_pool(const ProgressSink& progress, ProcessManager& manager,
                                            std::vector<ProcessRequest> jobs,
                                            std::uint32_t concurrency, JobRunner run_job = {});

// The path whose disk decides the batch concurrency: the first output folder given, else the
// first input, else ".".
std::string path_hint_for_probe(const std::vector<ProcessRequest>& jobs);

}  // namespace velora::media
