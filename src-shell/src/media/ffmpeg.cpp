#include "media/ffmpeg.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/ffmpeg_progress.hpp"
#include "media/ffprobe.hpp"
#include "media/formats.hpp"
#include "media/frame_plan.hpp"
#include "media/matroska.hpp"
#include "media/output.hpp"
#include "media/tools.hpp"
#include "media/verify.hpp"
#include "platform/memory_file.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::media::ffmpeg";
// How often a running FFmpeg's job is checked for a cancel; its end is noticed at once.
constexpr auto kCancelCheckInterval = std::chrono::milliseconds(80);
// FFmpeg's report of a run is some kilobytes; one far larger is not read.
constexpr std::size_t kReportLimit = 16 * 1024 * 1024;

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

// Reads FFmpeg's progress lines until its standard output ends and turns them into events.
// `written` gets the last byte count FFmpeg reported.
void read_progress(platform::Pipe pipe, const ProgressSink& progress, const ProcessRequest& request,
                   std::optional<double> expected_ms, std::chrono::steady_clock::time_point started,
                   std::optional<std::uint64_t>& written) {
  try {
    platform::LineReader lines(pipe, 8192);
    ProgressLines shown_lines(expected_ms);
    while (auto line = lines.next()) {
      if (!text::is_valid_utf8(*line)) continue;
      if (auto bytes = written_bytes_from_line(*line)) {
        written = bytes;
        continue;
      }
      const double elapsed =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (auto shown = shown_lines.read(*line, elapsed)) {
        report(progress,
               progress_event(request, "processing", shown->percent,
                              shown->finishing ? "Finishing export\u2026" : "Encoding video\u2026",
                              shown->eta_secs));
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
  bool cancelled = false;                      // stopped because the job's cancel flag was set
  bool succeeded = false;                      // exited with status 0
  std::string errors;                          // its error output
  std::optional<std::uint64_t> written_bytes;  // the muxer's last reported total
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
    readers.progress_ =
        std::thread(read_progress, child.take_stdout(), std::cref(progress), std::cref(request),
                    expected_ms, started, std::ref(end.written_bytes));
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

// The FFREPORT value that has FFmpeg write its log, at the verbose level (which adds the counts
// of what it encoded), to `file`. FFmpeg expands "%" sequences in the name and reads the value as
// ':'-separated options with backslash escapes.
std::string ffreport_value(const fs::path& file) {
  std::string value = "file=";
  for (char c : file.native()) {
    if (c == '%') {
      value += "%%";
      continue;
    }
    if (c == ':' || c == '\\' || c == '\'' || c == ' ' || c == '\t' || c == '\n' || c == '\r')
      value += '\\';
    value += c;
  }
  return value + ":level=40";
}

// Starts FFmpeg with both output streams piped to us, writing its report to `report` if given.
platform::Child start_ffmpeg(const fs::path& program, const std::vector<std::string>& args,
                             const std::optional<fs::path>& report) {
  std::vector<std::string> argv{platform::display(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  platform::SpawnOptions options{platform::Stdio::Pipe, platform::Stdio::Pipe, {}};
  if (report) options.environment.push_back("FFREPORT=" + ffreport_value(*report));
  try {
    return platform::Child::spawn(argv, options);
  } catch (const std::exception& error) {
    LOG_ERROR(kTarget, "failed to start ffmpeg: {}", error.what());
    throw AppError::with_technical("Could not start FFmpeg on this device.", error.what());
  }
}

constexpr const char* kNoOutputFolder = "The output folder does not exist.";

// Whether the folder the output goes into is gone (removed while the run was under way): that is
// then the reason the run failed, whatever FFmpeg made of it.
bool output_folder_gone(const fs::path& partial) {
  std::error_code ec;
  const fs::path folder = partial.has_parent_path() ? partial.parent_path() : fs::path(".");
  return fs::status(folder, ec).type() == fs::file_type::not_found;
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

// Gives `output` the modification and access times of `source`, so that galleries that sort by
// file date file the re-timed clip with its recording. A failure only costs the dates.
void keep_source_dates(const fs::path& source, const fs::path& output) {
  struct stat info {};
  if (::stat(source.c_str(), &info) != 0) {
    LOG_WARN(kTarget, "file dates not kept: {}",
             std::error_code(errno, std::generic_category()).message());
    return;
  }
  const struct timespec times[2] = {info.st_atim, info.st_mtim};
  if (::utimensat(AT_FDCWD, output.c_str(), times, 0) != 0) {
    LOG_WARN(kTarget, "file dates not kept: {}",
             std::error_code(errno, std::generic_category()).message());
  }
}

}  // namespace

EncodeJob encode_job(const ProcessRequest& request, const VideoMetadata& metadata,
                     ContainerKind kind, const fs::path& input, const fs::path& partial) {
  EncodeJob job{input,
                partial,
                kind,
                request.speed,
                request.audio_choice(),
                metadata.has_audio,
                std::nullopt,
                request.smooth_motion};
  if (metadata.width && metadata.height)
    job.picture = PictureSize{*metadata.width, *metadata.height};
  // An AV1 source stays AV1 whatever the setting.
  job.webm_av1 = request.webm_av1 || metadata.video_codec == "av1";
  return job;
}

namespace {

// Whether the video of `source` can be copied losslessly; its packets are read only when what
// inspection found allows it.
LosslessDecision lossless_decision(const InspectedVideo& source, ContainerKind kind,
                                   const ProcessRequest& request, const fs::path& input,
                                   const fs::path& ffprobe) {
  const VideoMetadata& meta = source.metadata;
  LosslessFacts facts{kind, meta.video_codec, meta.width, meta.height, meta.frame_rate, {}};
  LosslessDecision decision;
  decision.reason = stream_refusal(facts, request.speed, request.smooth_motion);
  if (decision.reason) return decision;
  const std::optional<VideoTimestamps> timestamps =
      probe_video_timestamps(input, ffprobe, meta.duration_secs);
  if (!timestamps) {
    decision.reason = "The video's timestamps could not be read.";
    return decision;
  }
  facts.timestamps = *timestamps;
  return decide_lossless(facts, request.speed, request.smooth_motion);
}

}  // namespace

SourceFacts source_facts(const InspectedVideo& source) {
  const SourceStreams& streams = source.streams;
  SourceFacts facts;
  facts.frame_rate = streams.frame_rate;
  facts.audio_stream = streams.audio_index;
  facts.audio_tracks = streams.audio_tracks;
  facts.audio_channels = streams.audio_channels;
  facts.audio_layout_declared = streams.audio_layout_declared;
  facts.audio_secs = streams.audio_secs;
  facts.creation_time = streams.creation_time;
  facts.dated = streams.dated;
  facts.subtitles = streams.subtitles;
  facts.chapters = streams.chapters;
  facts.hdr = is_hdr(source.metadata);
  facts.color_primaries = source.metadata.color_primaries;
  facts.color_transfer = source.metadata.color_transfer;
  facts.color_space = streams.color_space;
  facts.hdr10 = streams.hdr10;
  facts.dolby_vision = streams.dolby_vision;
  return facts;
}

VideoRun::VideoRun(const ProgressSink& progress, ProcessManager& manager, ProcessRequest request,
                   RunPrograms programs)
    : progress_(progress),
      manager_(manager),
      request_(std::move(request)),
      programs_(std::move(programs)) {}

VideoRun::~VideoRun() {
  abandon();
}

EncodedCounts VideoRun::read_report() {
  std::optional<platform::MemoryFile> report = std::exchange(report_, std::nullopt);
  // A line break in a file name could pass for a line of the report: no counts then.
  const auto breaks_lines = [](const fs::path& path) {
    return path.native().find_first_of("\r\n") != std::string::npos;
  };
  if (!report || breaks_lines(input_) || breaks_lines(partial_)) return {};
  const std::optional<std::string> text = report->read(kReportLimit);
  return text ? encoded_counts(*text) : EncodedCounts{};
}

void VideoRun::abandon() noexcept {
  report_.reset();
  lease_.release();
  if (reserved_) {
    reserved_ = false;
    safe_remove_partial(partial_, final_);
  }
}

void VideoRun::announce() {
  if (!tools_ready_ || announced_) return;
  announced_ = true;
  report(progress_,
         progress_event(request_, "starting", 0, "Preparing export\u2026", std::nullopt));
}

void VideoRun::prepare(bool announce_now) {
  request_.validate();
  if (manager_.cancel_requested()) throw AppError::cancelled();
  input_ = request_.input_path;

  // The tools are not probed before the run: the inspection is the first use of FFprobe and the
  // encode the first of FFmpeg, and only a failure of either has them probed, to tell a missing
  // or broken tool from a problem with the video.
  const fs::path ffprobe = programs_.ffprobe.value_or(expected_sidecar_path(kFfprobe));
  try {
    source_ = inspect_source_with(input_, ffprobe);
  } catch (const AppError& error) {
    if (error.is_cancelled()) throw;
    // A missing or broken tool is the answer, and the job never started.
    require_tools_ready(media_tools_status());
    // The tools work: the job starts, and fails for its video.
    tools_ready_ = true;
    if (announce_now) announce();
    throw;
  }
  tools_ready_ = true;
  if (announce_now) announce();

  // The audio is cut to its re-timed length: the length a player hears, not what headers say.
  // FFprobe measures it while the rest is prepared; leaving early, the future waits for it.
  std::future<std::optional<double>> audio_secs;
  if (source_->streams.audio_index && request_.audio_choice() != AudioChoice::Remove) {
    const auto measure = [this, ffprobe, index = *source_->streams.audio_index,
                          hint = source_->metadata.duration_secs] {
      return decoded_audio_secs(input_, ffprobe, index, hint);
    };
    try {
      audio_secs = std::async(std::launch::async, measure);
    } catch (const std::system_error&) {
      audio_secs = std::async(std::launch::deferred, measure);  // no thread to spare: in turn
    }
  }
  // PQ's static metadata is in the first frame, not the stream's header.
  if (is_hdr(source_->metadata) && source_->metadata.color_transfer == "smpte2084")
    source_->streams.hdr10 = hdr10_metadata(input_, ffprobe);
  const ContainerKind kind = container_for_path(input_);
  std::optional<fs::path> output_dir;
  if (request_.output_dir) output_dir = fs::path(*request_.output_dir);
  final_ = unique_output_path(input_, output_dir, request_.speed);
  partial_ = partial_path_for(final_);
  reserved_ = true;
  try {
    refuse_overwriting_source(input_, partial_, final_);
    EncodeJob job = encode_job(request_, source_->metadata, kind, input_, partial_);
    if (request_.lossless) {
      lossless_ = lossless_decision(*source_, kind, request_, input_, ffprobe);
      if (lossless_->applied) {
        LOG_INFO(kTarget, "lossless copy fps={}", lossless_->output_fps);
        job.copy_video = true;
        job.video_frames = lossless_->frame_limit;
      } else {
        LOG_INFO(kTarget, "lossless refused reason={}", lossless_->reason.value_or(""));
      }
    }
    if (audio_secs.valid()) {
      if (auto secs = audio_secs.get()) source_->streams.audio_secs = secs;
    }
    args_ = build_ffmpeg_args(job, source_facts(*source_));
    // A subtitle track the output family cannot hold is left out; the run goes on.
    for (const auto& track : source_->streams.subtitles) {
      if (!subtitle_codec_for(kind, track.codec)) {
        LOG_WARN(kTarget, "subtitle track dropped stream={} codec={} container={}", track.index,
                 track.codec, muxer_name(kind));
      }
    }
  } catch (...) {
    abandon();
    throw;
  }
}

void VideoRun::encode() {
  announce();
  FfmpegEnd end;
  try {
    LOG_INFO(kTarget, "ffmpeg {}", fmt::join(loggable_args(args_), " "));
    report(progress_,
           progress_event(request_, "processing", 1, "Encoding video\u2026", std::nullopt));

    // Should the registration be refused, the child is killed and reaped first (it goes out of
    // scope), then the reservation given up.
    report_ = platform::MemoryFile::create("velora-ffmpeg-report");
    std::optional<fs::path> report_path;
    if (report_) report_path = report_->path();
    platform::Child child = with_tools_checked_on_failure([&] {
      return start_ffmpeg(programs_.ffmpeg.value_or(expected_sidecar_path(kFfmpeg)), args_,
                          report_path);
    });
    lease_ = manager_.begin(static_cast<std::uint32_t>(child.pid()), partial_, final_);
    reserved_ = false;

    std::optional<double> expected_ms;
    if (source_->metadata.duration_secs) {
      expected_ms = std::max(*source_->metadata.duration_secs / request_.speed * 1000.0, 1.0);
    }
    end = supervise(child, lease_, progress_, request_, expected_ms);
  } catch (...) {
    abandon();
    throw;
  }
  written_bytes_ = end.written_bytes;
  // Only FFmpeg's messages go further: never the description of the files with their tags.
  errors_ = ffmpeg_error_lines(end.errors);
  if (!errors_.empty()) {
    LOG_DEBUG(kTarget, "ffmpeg stderr: {}", errors_);
  }
  if (end.succeeded && reports_write_failure(errors_)) {
    // Status 0 but the file was never finished: a failure, and the partial file goes.
    LOG_WARN(kTarget, "ffmpeg exited 0 but could not finish the output");
    end.succeeded = false;
  }
  if (end.cancelled || lease_.cancelled() || manager_.cancel_requested()) cancel();
  if (!end.succeeded) fail(errors_);
}

ProcessResult VideoRun::finish() {
  if (lease_.cancelled() || manager_.cancel_requested()) cancel();
  try {
    require_output_file(partial_);
  } catch (...) {
    abandon();
    if (output_folder_gone(partial_)) throw AppError::message(kNoOutputFolder);
    throw;
  }
  // FFmpeg exits 0 on a source it could read only in part; such an output is a failure. Where
  // FFmpeg's own account shows every byte on disk and every frame and sample there, the file
  // need not be read back.
  ExpectedOutput expected =
      expected_output(*source_, request_.speed, request_.audio_choice() != AudioChoice::Remove);
  const bool copied = lossless_ && lossless_->applied;
  // A copied stream keeps every frame: it plays at the source's rate times the speed.
  if (copied) expected.frame_secs = 1.0 / lossless_->output_fps;
  if (written_output_complete(partial_, expected, WrittenOutput{written_bytes_, read_report()})) {
    LOG_DEBUG(kTarget, "output complete by ffmpeg's account path={}", platform::display(partial_));
  } else if (auto fault = output_fault(partial_, expected, programs_.ffprobe)) {
    // Last, so that the detail (FFmpeg's last lines) always shows it.
    fail(fmt::format("{}\n{}", errors_, *fault));
  }
  if (lease_.cancelled() || manager_.cancel_requested()) cancel();
  try {
    const bool copied = lossless_ && lossless_->applied;
    const ContainerKind kind = container_for_path(final_);
    const bool matroska = kind == ContainerKind::Mkv || kind == ContainerKind::WebM;
    // Matroska keeps the Dolby Vision record FFmpeg copied from the source; a re-encoded stream
    // has no Dolby Vision layer.
    if (!copied && source_->streams.dolby_vision && drop_dolby_vision_record(partial_))
      LOG_INFO(kTarget, "dolby vision record removed from output");
    // A copied stream's frames now last 1 / speed as long as the track header says.
    if (copied && matroska && scale_video_frame_duration(partial_, request_.speed))
      LOG_INFO(kTarget, "default frame duration scaled");
    place_output(input_, partial_, final_);
  } catch (...) {
    abandon();
    throw;
  }
  lease_.keep_output();
  lease_.release();
  if (request_.keep_file_dates) keep_source_dates(input_, final_);
  report(progress_, progress_event(request_, "completed", 100, "Export complete.", 0));

  std::optional<double> duration;
  if (source_->metadata.duration_secs) duration = *source_->metadata.duration_secs / request_.speed;
  ProcessResult result{
      platform::display(final_),
      request_.speed,
      request_.preserve_pitch,
      duration,
      request_.audio_choice(),
      request_.smooth_motion,
      frame_plan_line(source_->metadata.frame_rate, request_.speed, request_.smooth_motion)};
  if (copied) {
    result.frame_plan = describe_frame_plan(
        FramePlan{*source_->metadata.frame_rate, lossless_->output_fps, FrameFate::Kept});
  }
  result.lossless_applied = copied;
  if (lossless_) result.lossless_reason = lossless_->reason;
  return result;
}

void VideoRun::cancel() {
  abandon();
  report(progress_, progress_event(request_, "cancelled", std::nullopt,
                                   "Export cancelled. Partial file removed.", std::nullopt));
  throw AppError::cancelled();
}

void VideoRun::fail(std::string errors) {
  const bool folder_gone = output_folder_gone(partial_);
  abandon();
  LOG_ERROR(kTarget, "ffmpeg failed: {}", errors);
  report(progress_,
         progress_event(request_, "failed", std::nullopt, "Export failed.", std::nullopt));
  // A tool that no longer runs is a better answer than what its output made of the video.
  if (!folder_gone) require_tools_ready(media_tools_status());
  throw AppError::with_technical(folder_gone ? kNoOutputFolder : classify_ffmpeg_failure(errors),
                                 failure_detail(errors));
}

ProcessResult process_video(const ProgressSink& progress, ProcessManager& manager,
                            const ProcessRequest& request,
                            const std::optional<fs::path>& ffmpeg_program) {
  VideoRun run(progress, manager, request, RunPrograms{ffmpeg_program, std::nullopt});
  run.prepare(true);
  run.encode();
  return run.finish();
}

}  // namespace velora::media
