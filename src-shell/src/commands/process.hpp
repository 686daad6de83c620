// The processing commands: process_video, process_batch and cancel_processing, and the batch
// worker pool behind process_batch.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bridge/command_table.hpp"
#include "media/job.hpp"
#include "media/options.hpp"

namespace velora::commands {

void register_process_commands(bridge::CommandTable& table);

// Runs one job of a batch; throws AppError when the job fails.
using JobRunner = std::function<media::ProcessResult(const media::ProcessRequest&)>;

// Runs the jobs on `concurrency` worker threads (at least one) and answers one item per job in
// request order. Once a cancel-all is requested, jobs still queued are answered as cancelled
// without being started. Each job runs through `run_job`, by default the single-video run.
std::vector<media::BatchItemResult> run_batch_pool(const bridge::AppHandle& app,
                                                   media::ProcessManager& manager,
                                                   std::vector<media::ProcessRequest> jobs,
                                                   std::uint32_t concurrency,
                                                   JobRunner run_job = {});

// The path whose disk decides the batch concurrency: the first output folder given, else the
// first input, else ".".
std::string path_hint_for_probe(const std::vector<media::ProcessRequest>& jobs);

// The three command handlers, as the command table runs them.
media::ProcessResult process_video_command(const bridge::AppHandle& app,
                                           media::ProcessManager& manager,
                                           const media::ProcessRequest& request);
media::BatchProcessResult process_batch_command(const bridge::AppHandle& app,
                                                media::ProcessManager& manager,
                                                media::BatchProcessRequest request);
bool cancel_processing_command(media::ProcessManager& manager);

}  // namespace velora::commands
