#include "media/ffmpeg.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/ffprobe.hpp"
#include "media/options.hpp"
#include "media/output.hpp"
#include "media/tools.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

// A remaining factor below this (0.5 - 2^-52, just under 0.5) takes another atempo=0.5.
constexpr double kAtempoLowLimit = 0.5 - 0x1p-52;

bool uses_libx264(ContainerKind kind) {
  return kind != ContainerKind::WebM;
}

bool is_odd(std::optional<PictureSize> picture) {
  return picture && (picture->width % 2 != 0 || picture->height % 2 != 0);
}

}  // namespace

std::string build_atempo_filter(double speed) {
  std::vector<double> factors;
  double s = speed;
  while (s > 2.0) {
    factors.push_back(2.0);
    s *= 0.5;
  }
  while (s < kAtempoLowLimit) {
    factors.push_back(0.5);
    s += s;
  }
  factors.push_back(s);
  std::string out;
  for (double factor : factors) {
    if (!out.empty()) out += ',';
    out += "atempo=" + text::shortest_decimal(factor);
  }
  return out;
}

std::string ffmpeg_path_arg(const fs::path& path) {
  return platform::display(local_file_argument(path));
}

std::vector<std::string> build_ffmpeg_args(const fs::path& input, const fs::path& output,
                                           bool preserve_pitch, bool has_audio, ContainerKind kind,
                                           double speed, std::optional<PictureSize> picture) {
  const std::string speed_text = text::shortest_decimal(speed);
  std::vector<std::string> args{"-hide_banner", "-y",     "-i",      ffmpeg_path_arg(input),
                                "-progress",    "pipe:1", "-nostats"};

  std::string video_filter = "setpts=PTS/" + speed_text;
  // libx264 refuses odd picture sizes; drop the last column or row instead.
  if (uses_libx264(kind) && is_odd(picture)) video_filter += ",crop=trunc(iw/2)*2:trunc(ih/2)*2";
  args.insert(args.end(), {"-filter:v", video_filter});

  if (kind == ContainerKind::WebM) {
    args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1"});
  } else {
    args.insert(args.end(),
                {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"});
  }

  if (has_audio) {
    std::string audio_filter;
    if (!preserve_pitch) {
      // Bring any source rate to 48 kHz first, so relabelling the samples scales both the
      // duration and the pitch by exactly the speed.
      audio_filter = fmt::format("aresample=48000,asetrate=48000*{},aresample=48000", speed_text);
    } else {
      if (speed < kMinSpeed || speed > kMaxSpeed) {
        throw AppError::message("Speed is outside the supported range for pitch preservation.");
      }
      audio_filter = build_atempo_filter(speed);
    }
    args.insert(args.end(), {"-filter:a", audio_filter});
    switch (kind) {
      case ContainerKind::WebM:
        args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k"});
        break;
      case ContainerKind::Avi:
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "192k"});
        break;
      case ContainerKind::Mp4:
      case ContainerKind::Mov:
      case ContainerKind::Mkv:
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
        break;
    }
  } else {
    args.push_back("-an");
  }

  // Subtitles, data streams and chapters carry the old timing; they are not re-timed, so they
  // stay out of the output.
  args.insert(args.end(), {"-sn", "-dn", "-map_chapters", "-1"});

  if (kind == ContainerKind::Mp4) args.insert(args.end(), {"-movflags", "+faststart"});
  args.insert(args.end(), {"-f", std::string(muxer_name(kind)), ffmpeg_path_arg(output)});
  return args;
}

// ---- The single-video run ----

namespace {

constexpr const char* kTarget = "velora_lib::media::ffmpeg";
constexpr std::size_t kTechnicalLimit = 800;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

json::Json ProcessProgress::to_json() const {
  json::Json out = json::Json::object();
  out["status"] = status;
  out["percent"] = percent && std::isfinite(*percent) ? json::Json(*percent) : json::Json(nullptr);
  out["message"] = json::from_optional(message);
  out["etaSecs"] = json::from_optional(eta_secs);
  out["jobIndex"] = json::from_optional(job_index);
  out["jobTotal"] = json::from_optional(job_total);
  out["inputPath"] = input_path;
  return out;
}

ProcessProgress progress_event(const ProcessRequest& request, std::string status,
                               std::optional<double> percent, std::string message,
                               std::optional<std::uint64_t> eta_secs) {
  return ProcessProgress{std::move(status), percent,           std::move(message), eta_secs,
                         request.job_index, request.job_total, request.input_path};
}

void emit(const bridge::AppHandle& app, const ProcessProgress& progress) {
  try {
    app.emit(kProgressEvent, progress.to_json());
  } catch (const std::exception& error) {
    LOG_DEBUG(kTarget, "emit process-progress failed: {}", error.what());
  }
}

std::optional<double> progress_percent_from_line(std::string_view line,
                                                 std::optional<double> expected_ms) {
  if (!expected_ms || line.size() < 12) return std::nullopt;
  if (!starts_with(line, "out_time_ms=") && !starts_with(line, "out_time_us=")) return std::nullopt;
  std::string_view rest = text::trim(line.substr(12));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
  double percent = value / 1000.0 / *expected_ms * 100.0;
  if (percent < 0) percent = 0;
  if (percent > 99) percent = 99;
  return percent;
}

std::string truncate(std::string_view text) {
  return truncate_detail(text, kTechnicalLimit);
}

void move_finished_output(const fs::path& partial, const fs::path& final, const RenameFn& rename) {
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

std::string classify_ffmpeg_failure(std::string_view error_output) {
  if (is_tool_launch_failure(error_output)) {
    return "Media tools failed to start on this device. Reinstall Velora.";
  }
  const std::string text = ascii_lower(error_output);
  auto contains = [&](std::initializer_list<std::string_view> phrases) {
    for (auto phrase : phrases) {
      if (text.find(phrase) != std::string::npos) return true;
    }
    return false;
  };
  if (contains({"unknown encoder", "encoder not found"})) {
    return "This device is missing an encoder needed for this video format. Reinstall Velora "
           "media tools or export as MP4.";
  }
  // FFmpeg 5.1 words the muxer failures as "... not a suitable output format" and "Could not
  // write header ..."; other versions use the first two phrases.
  if (contains({"unable to choose an output format", "error initializing the muxer",
                "not a suitable output format", "could not write header"})) {
    return "Could not create the output video file. Check the output folder and try again.";
  }
  if (contains({"no space left", "disk quota exceeded"})) {
    return "Not enough disk space to save the exported video.";
  }
  if (contains({"permission denied", "read-only file system"})) {
    return "Permission denied when writing the output file. Choose another folder.";
  }
  return "Could not process this video. The file may be damaged or use an unsupported codec.";
}

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(80);

// Reads FFmpeg's progress lines until its standard output ends and turns them into events.
void read_progress(platform::Pipe pipe, const bridge::AppHandle& app, const ProcessRequest& request,
                   std::optional<double> expected_ms,
                   std::chrono::steady_clock::time_point started) {
  try {
    platform::LineReader lines(pipe, 8192);
    while (auto line = lines.next()) {
      if (json::lossy_utf8(*line) != *line) continue;
      if (auto percent = progress_percent_from_line(*line, expected_ms)) {
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::optional<std::uint64_t> eta;
        if (*percent >= 3 && elapsed > 0) {
          eta = static_cast<std::uint64_t>(
              std::ceil(std::max(elapsed / (*percent / 100.0) - elapsed, 0.0)));
        }
        emit(app, progress_event(request, "processing", *percent, "Encoding video\u2026", eta));
      } else if (line->size() >= 12 && starts_with(*line, "progress=end")) {
        emit(app, progress_event(request, "processing", 99, "Finishing export\u2026", 0));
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
    if (json::lossy_utf8(text) != text) return {};
    return text;
  } catch (const platform::ProcessError&) {
    return {};
  }
}

}  // namespace

ProcessResult process_video(const bridge::AppHandle& app, ProcessManager& manager,
                            const ProcessRequest& request,
                            const std::optional<fs::path>& ffmpeg_program) {
  request.validate();
  if (manager.cancel_requested()) throw AppError::cancelled();
  require_tools_ready(media_tools_status());

  emit(app, progress_event(request, "starting", 0, "Preparing export\u2026", std::nullopt));

  const fs::path input = request.input_path;
  const VideoMetadata metadata = inspect_video(input);
  const ContainerKind kind = container_for_path(input);

  std::optional<fs::path> output_dir;
  if (request.output_dir) output_dir = fs::path(*request.output_dir);
  const fs::path final = unique_output_path(input, output_dir, request.speed);
  const fs::path partial = partial_path_for(final);

  if (paths_equal(input, partial) || paths_equal(input, final)) {
    safe_remove_partial(partial, final);
    throw AppError::message("Refused to overwrite the original video.");
  }

  const fs::path program = ffmpeg_program.value_or(expected_sidecar_path(kFfmpeg));
  std::vector<std::string> args;
  try {
    std::optional<PictureSize> picture;
    if (metadata.width && metadata.height) picture = PictureSize{*metadata.width, *metadata.height};
    args = build_ffmpeg_args(input, partial, request.preserve_pitch, metadata.has_audio, kind,
                             request.speed, picture);
  } catch (const AppError&) {
    safe_remove_partial(partial, final);
    throw;
  }
  LOG_INFO(kTarget, "ffmpeg {}", fmt::join(args, " "));

  emit(app, progress_event(request, "processing", 1, "Encoding video\u2026", std::nullopt));

  std::vector<std::string> argv{platform::display(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  std::optional<platform::Child> child;
  try {
    child.emplace(platform::Child::spawn(argv, {platform::Stdio::Pipe, platform::Stdio::Pipe}));
  } catch (const std::exception& error) {
    LOG_ERROR(kTarget, "failed to start ffmpeg: {}", error.what());
    safe_remove_partial(partial, final);
    throw AppError::with_technical("Could not start FFmpeg on this device.", error.what());
  }

  // Stops the child and waits for it; used on every path that gives up on FFmpeg.
  auto stop_child = [&] {
    child->kill();
    try {
      child->wait();
    } catch (const platform::ProcessError&) {
    }
  };

  ProcessManager::Registration job;
  try {
    job = manager.begin(static_cast<std::uint32_t>(child->pid()), partial, final);
  } catch (const AppError&) {
    stop_child();
    safe_remove_partial(partial, final);
    throw;
  }

  std::optional<double> expected_ms;
  if (metadata.duration_secs) {
    expected_ms = std::max(*metadata.duration_secs / request.speed * 1000.0, 1.0);
  }
  const auto started = std::chrono::steady_clock::now();

  std::thread progress_reader;
  std::thread error_collector;
  std::string error_text;
  try {
    progress_reader = std::thread(read_progress, child->take_stdout(), std::cref(app),
                                  std::cref(request), expected_ms, started);
    error_collector = std::thread(
        [&error_text](platform::Pipe pipe) { error_text = collect_errors(std::move(pipe)); },
        child->take_stderr());
  } catch (const std::system_error& error) {
    stop_child();
    if (progress_reader.joinable()) progress_reader.join();
    manager.finish(job.id, true);
    throw AppError::with_technical("Video processing was interrupted.", error.what());
  }
  auto join_helpers = [&] {
    error_collector.join();
    progress_reader.join();
  };
  // Should anything unforeseen leave this function early, FFmpeg is stopped and the helpers
  // joined before the objects they use go away.
  struct HelperGuard {
    std::function<void()> release;
    ~HelperGuard() { release(); }
  } guard{[&] {
    if (!error_collector.joinable() && !progress_reader.joinable()) return;
    child->kill();
    if (error_collector.joinable()) error_collector.join();
    if (progress_reader.joinable()) progress_reader.join();
  }};

  bool cancelled = false;
  bool succeeded = false;
  for (;;) {
    if (job.cancel->load()) {
      stop_child();
      cancelled = true;
      break;
    }
    std::optional<platform::ExitStatus> status;
    try {
      status = child->try_wait();
    } catch (const platform::ProcessError& error) {
      LOG_ERROR(kTarget, "ffmpeg try_wait error: {}", error.what());
      stop_child();
      join_helpers();
      manager.finish(job.id, true);
      throw AppError::with_technical("Video processing was interrupted.", error.what());
    }
    if (status) {
      succeeded = status->success();
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }

  join_helpers();
  if (!text::trim(error_text).empty()) {
    LOG_DEBUG(kTarget, "ffmpeg stderr: {}", error_text);
  }

  if (cancelled || job.cancel->load() || manager.cancel_requested()) {
    manager.finish(job.id, true);
    emit(app, progress_event(request, "cancelled", std::nullopt,
                             "Export cancelled. Partial file removed.", std::nullopt));
    throw AppError::cancelled();
  }

  if (!succeeded) {
    LOG_ERROR(kTarget, "ffmpeg failed: {}", error_text);
    manager.finish(job.id, true);
    emit(app, progress_event(request, "failed", std::nullopt, "Export failed.", std::nullopt));
    throw AppError::with_technical(classify_ffmpeg_failure(error_text), truncate(error_text));
  }

  std::error_code ec;
  if (!fs::is_regular_file(partial, ec)) {
    manager.finish(job.id, true);
    throw AppError::message("Processing finished but the output file was not created.");
  }
  const auto size = fs::file_size(partial, ec);
  if (ec || size == 0) {
    manager.finish(job.id, true);
    throw AppError::message("Processing produced an empty file. Nothing was saved.");
  }
  try {
    move_finished_output(partial, final);
  } catch (const AppError&) {
    manager.finish(job.id, true);
    throw;
  }
  if (paths_equal(input, final)) {
    manager.finish(job.id, true);
    throw AppError::message("Refused to overwrite the original video.");
  }
  manager.finish(job.id, false);
  emit(app, progress_event(request, "completed", 100, "Export complete.", 0));

  std::optional<double> duration;
  if (metadata.duration_secs) duration = *metadata.duration_secs / request.speed;
  return ProcessResult{platform::display(final), request.speed, request.preserve_pitch, duration};
}

}  // namespace velora::media
