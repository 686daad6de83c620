#include "media/ffmpeg.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/ffmpeg_progress.hpp"
#include "media/ffprobe.hpp"
#include "media/formats.hpp"
#include "media/output.hpp"
#include "media/tools.hpp"
#include "media/verify.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::media::ffmpeg";
// How often a running FFmpeg's job is checked for a cancel; its end is noticed at once.
constexpr auto kCancelCheckInterval = std::chrono::milliseconds(80);

}  // namespace

void move_finished_output(const fs::path& partial, const fs::path& final,
                          const platform::RenameFn& rename) {
  std::error_code error;
  if (rename) {
    error = rename(partial, final);
  } else if (::renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) !=
             0) {
    error = std::error_code(errno, std::generic_category());
  }
  if (!error) return;
  LOG_WARN(kTarget, "rename failed ({}), trying copy", error.message());
  std::error_code copy_error;
  // copy_options::none refuses an existing target: nothing is ever overwritten.
  fs::copy_file(partial, final, fs::copy_options::none, copy_error);
  if (copy_error) {
    // A copy that failed part-way leaves a truncated file of our own making: take it away. A
    // file that was already there is left alone.
    if (copy_error != std::errc::file_exists) {
      std::error_code ignored;
      fs::remove(final, ignored);
    }
    throw AppError::with_technical("Could not save the finished video to the output folder.",
                                   copy_error.message());
  }
  std::error_code ignored;
  fs::remove(partial, ignored);
}

namespace {

// The output files a run has reserved, removed when the run gives up before a job lease has
// taken them over.
class OutputReservation {
 public:
  OutputReservation(const fs::path& partial, const fs::path& final)
      : partial_(partial), final_(final) {}
  OutputReservation(const OutputReservation&) = delete;
  OutputReservation& operator=(const OutputReservation&) = delete;
  ~OutputReservation() {
    if (held_) safe_remove_partial(partial_, final_);
  }
  void hand_over() { held_ = false; }

 private:
  const fs::path& partial_;
  const fs::path& final_;
  bool held_ = true;
};

// Reads FFmpeg's progress lines until its standard output ends and turns them into events.
void read_progress(platform::Pipe pipe, const ProgressSink& progress, const ProcessRequest& request,
                   std::optional<double> expected_ms,
                   std::chrono::steady_clock::time_point started) {
  try {
    platform::LineReader lines(pipe, 8192);
    while (auto line = lines.next()) {
      if (!text::is_valid_utf8(*line)) continue;
      if (auto percent = progress_percent_from_line(*line, expected_ms)) {
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::optional<std::uint64_t> eta;
        if (*percent >= 3 && elapsed > 0) {
          eta = static_cast<std::uint64_t>(
              std::ceil(std::max(elapsed / (*percent / 100.0) - elapsed, 0.0)));
        }
        report(progress,
               progress_event(request, "processing", *percent, "Encoding video\u2026", eta));
      } else if (is_progress_end(*line)) {
        report(progress, progress_event(request, "processing", 99, "Finishing export\u2026", 0));
      }
    }
  } catch (const platform::ProcessError&) {
    // The stream broke off; the supervision loop still sees FFmpeg's end.
  }
}

// Reads FFmpeg's whole error output; empty when reading fails or the text is not UTF-8.
std::string collect_errors(platform::Pipe pipe) {
  try {
    std::string text = pipe.read_all();
    if (!text::is_valid_utf8(text)) return {};
    return text;
  } catch (const platform::ProcessError&) {
    return {};
  }
}

// Stops a child and waits for it.
void stop(platform::Child& child) {
  child.kill();
  try {
    child.wait();
  } catch (const platform::ProcessError&) {
  }
}

// The two threads that read FFmpeg's output. Should the run leave early, FFmpeg is stopped and
// both are joined before the objects they use go away.
class OutputReaders {
 public:
  explicit OutputReaders(platform::Child& child) : child_(child) {}
  OutputReaders(const OutputReaders&) = delete;
  OutputReaders& operator=(const OutputReaders&) = delete;
  ~OutputReaders() {
    if (!errors_.joinable() && !progress_.joinable()) return;
    child_.kill();
    join();
  }

  void join() {
    if (errors_.joinable()) errors_.join();
    if (progress_.joinable()) progress_.join();
  }

  std::thread progress_;
  std::thread errors_;

 private:
  platform::Child& child_;
};

// How FFmpeg's run ended.
struct FfmpegEnd {
  bool cancelled = false;  // stopped because the job's cancel flag was set
  bool succeeded = false;  // exited with status 0
  std::string errors;      // its error output
};

// Reads FFmpeg's output into progress events and waits for it to end or the job to be
// cancelled. Throws AppError "Video processing was interrupted." when the supervision itself
// fails; FFmpeg is stopped then.
FfmpegEnd supervise(platform::Child& child, const JobLease& lease, const ProgressSink& progress,
                    const ProcessRequest& request, std::optional<double> expected_ms) {
  const auto started = std::chrono::steady_clock::now();
  FfmpegEnd end;
  OutputReaders readers(child);
  try {
    readers.progress_ = std::thread(read_progress, child.take_stdout(), std::cref(progress),
                                    std::cref(request), expected_ms, started);
    readers.errors_ =
        std::thread([&end](platform::Pipe pipe) { end.errors = collect_errors(std::move(pipe)); },
                    child.take_stderr());
  } catch (const std::system_error& error) {
    stop(child);
    throw AppError::with_technical("Video processing was interrupted.", error.what());
  }

  for (;;) {
    if (lease.cancelled()) {
      stop(child);
      end.cancelled = true;
      break;
    }
    std::optional<platform::ExitStatus> status;
    try {
      // Returns as soon as FFmpeg ends; the cancel flag is looked at between waits.
      status = child.wait_for(kCancelCheckInterval);
    } catch (const platform::ProcessError& error) {
      LOG_ERROR(kTarget, "ffmpeg try_wait error: {}", error.what());
      stop(child);
      throw AppError::with_technical("Video processing was interrupted.", error.what());
    }
    if (status) {
      end.succeeded = status->success();
      break;
    }
  }
  readers.join();
  return end;
}

// Refuses a run whose output names would be the source itself.
void refuse_overwriting_source(const fs::path& input, const fs::path& partial,
                               const fs::path& final) {
  if (paths_equal(input, partial) || paths_equal(input, final)) {
    throw AppError::message("Refused to overwrite the original video.");
  }
}

// Starts FFmpeg with both output streams piped to us.
platform::Child start_ffmpeg(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{platform::display(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  try {
    return platform::Child::spawn(argv, {platform::Stdio::Pipe, platform::Stdio::Pipe});
  } catch (const std::exception& error) {
    LOG_ERROR(kTarget, "failed to start ffmpeg: {}", error.what());
    throw AppError::with_technical("Could not start FFmpeg on this device.", error.what());
  }
}

// Throws AppError when FFmpeg left no file or an empty one.
void require_output_file(const fs::path& partial) {
  std::error_code ec;
  if (!fs::is_regular_file(partial, ec)) {
    throw AppError::message("Processing finished but the output file was not created.");
  }
  const auto size = fs::file_size(partial, ec);
  if (ec || size == 0) {
    throw AppError::message("Processing produced an empty file. Nothing was saved.");
  }
}

// Puts the finished partial file in place under its final name. Throws AppError when it cannot
// be saved.
void place_output(const fs::path& input, const fs::path& partial, const fs::path& final) {
  move_finished_output(partial, final);
  if (paths_equal(input, final))
    throw AppError::message("Refused to overwrite the original video.");
}

EncodeJob encode_job(const ProcessRequest& request, const VideoMetadata& metadata,
                     ContainerKind kind, const fs::path& input, const fs::path& partial) {
  EncodeJob job{
      input,       partial, kind, request.speed, request.preserve_pitch, metadata.has_audio,
      std::nullopt};
  if (metadata.width && metadata.height)
    job.picture = PictureSize{*metadata.width, *metadata.height};
  return job;
}

SourceFacts source_facts(const SourceStreams& streams) {
  SourceFacts facts;
  facts.frame_rate = streams.frame_rate;
  facts.audio_stream = streams.audio_index;
  facts.audio_tracks = streams.audio_tracks;
  facts.audio_channels = streams.audio_channels;
  facts.audio_layout_declared = streams.audio_layout_declared;
  facts.audio_secs = streams.audio_secs;
  return facts;
}

}  // namespace

ProcessResult process_video(const ProgressSink& progress, ProcessManager& manager,
                            const ProcessRequest& request,
                            const std::optional<fs::path>& ffmpeg_program) {
  request.validate();
  if (manager.cancel_requested()) throw AppError::cancelled();
  const MediaToolsStatus tools = media_tools_status();
  require_tools_ready(tools);

  report(progress, progress_event(request, "starting", 0, "Preparing export\u2026", std::nullopt));

  const fs::path input = request.input_path;
  const InspectedVideo source = inspect_source(input, tools);
  const VideoMetadata& metadata = source.metadata;
  const ContainerKind kind = container_for_path(input);

  std::optional<fs::path> output_dir;
  if (request.output_dir) output_dir = fs::path(*request.output_dir);
  const fs::path final = unique_output_path(input, output_dir, request.speed);
  const fs::path partial = partial_path_for(final);

  FfmpegEnd end;
  bool cancelled = false;
  {
    OutputReservation reservation(partial, final);
    refuse_overwriting_source(input, partial, final);
    const std::vector<std::string> args = build_ffmpeg_args(
        encode_job(request, metadata, kind, input, partial), source_facts(source.streams));
    LOG_INFO(kTarget, "ffmpeg {}", fmt::join(args, " "));

    report(progress,
           progress_event(request, "processing", 1, "Encoding video\u2026", std::nullopt));

    // Should the registration be refused, the child is killed and reaped first, then the
    // reservation removed.
    platform::Child child =
        start_ffmpeg(ffmpeg_program.value_or(expected_sidecar_path(kFfmpeg)), args);
    JobLease lease = manager.begin(static_cast<std::uint32_t>(child.pid()), partial, final);
    reservation.hand_over();

    std::optional<double> expected_ms;
    if (metadata.duration_secs) {
      expected_ms = std::max(*metadata.duration_secs / request.speed * 1000.0, 1.0);
    }
    end = supervise(child, lease, progress, request, expected_ms);
    // Only FFmpeg's messages go further: never the description of the files with their tags.
    end.errors = ffmpeg_error_lines(end.errors);
    if (!end.errors.empty()) {
      LOG_DEBUG(kTarget, "ffmpeg stderr: {}", end.errors);
    }
    if (end.succeeded && reports_write_failure(end.errors)) {
      // Status 0 but the file was never finished: a failure, and the partial file goes.
      LOG_WARN(kTarget, "ffmpeg exited 0 but could not finish the output");
      end.succeeded = false;
    }
    cancelled = end.cancelled || lease.cancelled() || manager.cancel_requested();
    if (!cancelled && end.succeeded) {
      require_output_file(partial);
      // FFmpeg exits 0 on a source it could read only in part; such an output is a failure.
      if (auto fault = output_fault(partial, expected_output(source, request.speed))) {
        end.succeeded = false;
        // Last, so that the detail (FFmpeg's last lines) always shows it.
        end.errors = fmt::format("{}\n{}", end.errors, *fault);
      }
    }
    if (!cancelled && end.succeeded) {
      place_output(input, partial, final);
      lease.keep_output();
    }
  }  // the lease ends: unless the output was kept, the job's files are gone from here on

  if (cancelled) {
    report(progress, progress_event(request, "cancelled", std::nullopt,
                                    "Export cancelled. Partial file removed.", std::nullopt));
    throw AppError::cancelled();
  }
  if (!end.succeeded) {
    LOG_ERROR(kTarget, "ffmpeg failed: {}", end.errors);
    report(progress,
           progress_event(request, "failed", std::nullopt, "Export failed.", std::nullopt));
    throw AppError::with_technical(classify_ffmpeg_failure(end.errors), failure_detail(end.errors));
  }
  report(progress, progress_event(request, "completed", 100, "Export complete.", 0));

  std::optional<double> duration;
  if (metadata.duration_secs) duration = *metadata.duration_secs / request.speed;
  return ProcessResult{platform::display(final), request.speed, request.preserve_pitch, duration};
}

}  // namespace velora::media
