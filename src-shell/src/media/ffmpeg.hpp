// Everything Velora says to FFmpeg: the argument list of one job, and the supervised run that
// turns one request into one re-timed video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bridge/app_handle.hpp"
#include "json/json.hpp"
#include "media/formats.hpp"
#include "media/job.hpp"
#include "media/options.hpp"

namespace velora::media {

// The picture size of the source, when inspection knows it.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The exact argument list FFmpeg is started with (no program name, no shell). `output` is the
// partial file FFmpeg writes. Throws AppError when pitch is to be kept at a speed outside the
// range of the atempo chain. Pure: reads no file and starts nothing.
std::vector<std::string> build_ffmpeg_args(const std::filesystem::path& input,
                                           const std::filesystem::path& output, bool preserve_pitch,
                                           bool has_audio, ContainerKind kind, double speed,
                                           std::optional<PictureSize> picture = std::nullopt);

// The atempo filter chain for a speed within 0.25 to 4: "atempo=2,atempo=1.5" for 3.
std::string build_atempo_filter(double speed);

// A path as FFmpeg must receive it: a form that can only name a local file (relative paths are
// made absolute, so "clip:1.mp4" is never read as a protocol nor "-x.mp4" as an option).
std::string ffmpeg_path_arg(const std::filesystem::path& path);

// ---- The single-video run ----

// The payload of every "process-progress" event.
struct ProcessProgress {
  std::string status;  // "starting", "processing", "completed", "failed", "cancelled"
  std::optional<double> percent;
  std::optional<std::string> message;
  std::optional<std::uint64_t> eta_secs;
  std::optional<std::uint32_t> job_index;
  std::optional<std::uint32_t> job_total;
  std::string input_path;

  // Keys: status, percent, message, etaSecs, jobIndex, jobTotal, inputPath; a percent that is
  // absent or not finite is null.
  json::Json to_json() const;
};

inline constexpr std::string_view kProgressEvent = "process-progress";

// An event for a request: job index, total and input path are copied from it.
ProcessProgress progress_event(const ProcessRequest& request, std::string status,
                               std::optional<double> percent, std::string message,
                               std::optional<std::uint64_t> eta_secs);

// Sends "process-progress". A failure to send is logged at debug level and otherwise ignored.
void emit(const bridge::AppHandle& app, const ProcessProgress& progress);

// The percent (0 to 99) that an FFmpeg progress line "out_time_us=..." or "out_time_ms=..." stands
// for, given the expected output length in milliseconds; nothing for any other line.
std::optional<double> progress_percent_from_line(std::string_view line,
                                                 std::optional<double> expected_ms);

// The user's message for FFmpeg's error output.
std::string classify_ffmpeg_failure(std::string_view error_output);

// The text trimmed and cut to at most 800 bytes on a character boundary, with "…" when cut.
std::string truncate(std::string_view text);

// Renames a finished partial file to its final name, never replacing an existing file. When the
// rename fails the file is copied (again never over an existing file) and the partial removed.
// Throws AppError "Could not save the finished video to the output folder." when both fail.
using RenameFn = std::function<std::error_code(const std::filesystem::path& from,
                                               const std::filesystem::path& to)>;
void move_finished_output(const std::filesystem::path& partial, const std::filesystem::path& final,
                          const RenameFn& rename = {});

// Takes one request from start to finish: tools, inspection, output name, FFmpeg under
// supervision with progress events, then the output in place or every trace removed. Blocks the
// calling thread for the whole encode. Throws AppError (Failed, Cancelled or Busy).
// `ffmpeg_program` replaces the FFmpeg sidecar when given.
ProcessResult process_video(const bridge::AppHandle& app, ProcessManager& manager,
                            const ProcessRequest& request,
                            const std::optional<std::filesystem::path>& ffmpeg_program = {});

}  // namespace velora::media
