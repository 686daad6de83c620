// The single-video run: one request taken from start to finish through a supervised FFmpeg.
#pragma once

#include <filesystem>
#include <optional>

#include "media/job.hpp"
#include "media/options.hpp"
#include "media/progress.hpp"
#include "platform/rename.hpp"

namespace velora::media {

// Renames a finished partial file to its final name, never replacing an existing file. When the
// rename fails the file is copied (again never over an existing file) and the partial removed.
// Throws AppError "Could not save the finished video to the output folder." when both fail.
void move_finished_output(const std::filesystem::path& partial, const std::filesystem::path& final,
                          const platform::RenameFn& rename = {});

// Takes one request from start to finish: tools, inspection, output name, FFmpeg under
// supervision with progress sent to `progress`, then the output in place or every trace removed.
// Blocks the calling thread for the whole encode. Throws AppError (Failed, Cancelled or Busy).
// `ffmpeg_program` replaces the FFmpeg sidecar when given.
ProcessResult process_video(const ProgressSink& progress, ProcessManager& manager,
                            const ProcessRequest& request,
                            const std::optional<std::filesystem::path>& ffmpeg_program = {});

}  // namespace velora::media
