#include "media/ffmpeg.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/options.hpp"
#include "platform/paths.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

// The smallest factor the chain leaves alone: 0.5 - 2^-52, just below 0.5.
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
    out += "atempo=" + shortest_decimal(factor);
  }
  return out;
}

std::string ffmpeg_path_arg(const fs::path& path) {
  if (path.is_absolute()) return platform::display(path);
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (!ec && absolute.is_absolute()) return platform::display(absolute);
  // Without a working folder to anchor it, "./" still keeps it a plain local file name.
  return platform::display(fs::path(".") / path);
}

std::vector<std::string> build_ffmpeg_args(const fs::path& input, const fs::path& output,
                                           bool preserve_pitch, bool has_audio, ContainerKind kind,
                                           double speed, std::optional<PictureSize> picture) {
  const std::string speed_text = shortest_decimal(speed);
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
  std::string_view rest = text::trim_white_space(line.substr(12));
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
  std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.size() <= kTechnicalLimit) return std::string(trimmed);
  return std::string(text::utf8_prefix(trimmed, kTechnicalLimit)) + "\u2026";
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

}  // namespace velora::media
