// The processing commands: process_video, process_batch and cancel_processing.
#pragma once

#include <cstdint>

#include "bridge/command_table.hpp"
#include "media/job.hpp"
#include "media/options.hpp"
#include "media/progress.hpp"

namespace velora::commands {

void register_process_commands(bridge::CommandTable& table);

// Progress of a run as "process-progress" events to the page.
media::ProgressSink progress_to_page(const bridge::AppHandle& app);

// The three command handlers, as the command table runs them.
media::ProcessResult process_video_command(const bridge::AppHandle& app,
                                           media::ProcessManager& manager,
                                           media::ProcessRequest request);
media::BatchProcessResult process_batch_command(const bridge::AppHandle& app,
                                                media::ProcessManager& manager,
                                                media::BatchProcessRequest request);
bool cancel_processing_command(media::ProcessManager& manager);

}  // namespace velora::commands
