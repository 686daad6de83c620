#include "media/verify.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "json/json.hpp"
#include "logging/log.hpp"
#include "media/tools.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::media::verify";
// Header durations are rounded to the container's time base (1 ms in Matroska) and audio
// encoders add or trim a frame of priming; a file cut short misses far more than this.
constexpr double kHeaderMargin = 0.1;
constexpr double kAudioTolerance = 0.030;

std::optional<double> seconds(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  try {
    std::size_t used = 0;
    double value = std::stod(*text, &used);
    if (used != text->size() || !std::isfinite(value)) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> divided(std::optional<double> secs, double speed) {
  if (!secs || !std::isfinite(*secs) || *secs <= 0) return std::nullopt;
  return *secs / speed;
}

std::string describe_short(const char* what, double got, double want) {
  return fmt::format("the output's {} lasts {:.3f} s where {:.3f} s were expected", what, got,
                     want);
}

}  // namespace

ExpectedOutput expected_output(const InspectedVideo& source, double speed) {
  ExpectedOutput expected;
  expected.audio = source.metadata.has_audio;
  expected.video_secs = divided(source.streams.video_secs, speed);
  if (expected.audio) expected.audio_secs = divided(source.streams.audio_secs, speed);
  expected.total_secs = divided(source.metadata.duration_secs, speed);
  // The output keeps the source's frame rate, so one output frame lasts as long as a source
  // frame did.
  if (source.metadata.frame_rate && *source.metadata.frame_rate > 0 &&
      std::isfinite(*source.metadata.frame_rate)) {
    expected.frame_secs = 1.0 / *source.metadata.frame_rate;
    expected.constant_rate = true;
  }
  return expected;
}

bool written_output_complete(const fs::path& output, const ExpectedOutput& expected,
                             const WrittenOutput& written) {
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  if (ec || !written.bytes || *written.bytes != size || size == 0) return false;
  const EncodedCounts& counts = written.counts;
  if (!expected.constant_rate || !counts.video_frames || *counts.video_frames == 0) return false;
  const double video = static_cast<double>(*counts.video_frames) * expected.frame_secs;
  std::optional<double> audio;
  if (expected.audio) {
    if (!counts.audio_samples || !counts.audio_rate || *counts.audio_rate == 0) return false;
    audio = static_cast<double>(*counts.audio_samples) / *counts.audio_rate;
  }
  const auto long_enough = [](double got, std::optional<double> want, double tolerance) {
    return !want || got >= *want - tolerance - kHeaderMargin;
  };
  if (!long_enough(video, expected.video_secs, expected.frame_secs)) return false;
  if (audio && !long_enough(*audio, expected.audio_secs, kAudioTolerance)) return false;
  if (!expected.video_secs && !expected.audio_secs) {
    const double longest = std::max(video, audio.value_or(0.0));
    return long_enough(longest, expected.total_secs,
                       std::max(expected.frame_secs, kAudioTolerance));
  }
  return true;
}

std::optional<std::string> output_fault(const fs::path& output, const ExpectedOutput& expected,
                                        const std::optional<fs::path>& ffprobe) {
  std::vector<std::string> argv{ffprobe.value_or(expected_sidecar_path(kFfprobe)).string(),
                                "-v",
                                "error",
                                "-show_entries",
                                "format=duration:stream=codec_type,duration:stream_tags=DURATION",
                                "-of",
                                "json",
                                local_file_argument(output).string()};
  platform::CapturedRun run;
  try {
    run = platform::run_capture(argv);
  } catch (const std::exception& error) {
    return fmt::format("the output could not be checked: {}", error.what());
  }
  if (!run.status.success()) {
    return fmt::format("the output cannot be read: {}", text::lossy_utf8(run.err));
  }
  FfprobeOutput report;
  try {
    report = parse_ffprobe_output(run.out);
  } catch (const json::DecodeError& error) {
    return fmt::format("the output's description cannot be read: {}", error.what());
  }

  const FfprobeStream* video = nullptr;
  const FfprobeStream* audio = nullptr;
  for (const auto& stream : report.streams) {
    if (!video && stream.codec_type == "video") video = &stream;
    if (!audio && stream.codec_type == "audio") audio = &stream;
  }
  if (!video) return std::string("the output has no video stream");
  if (expected.audio && !audio) return std::string("the output has no audio stream");

  const std::optional<double> total =
      report.format ? seconds(report.format->duration) : std::nullopt;
  const auto check = [&](const char* what, const FfprobeStream* stream, std::optional<double> want,
                         double tolerance) -> std::optional<std::string> {
    if (!want) return std::nullopt;
    std::optional<double> got = stream_duration(*stream);
    if (!got) got = total;
    if (!got) return fmt::format("the output's {} has no duration", what);
    if (*got < *want - tolerance - kHeaderMargin) return describe_short(what, *got, *want);
    return std::nullopt;
  };
  if (auto fault = check("video", video, expected.video_secs, expected.frame_secs)) return fault;
  if (expected.audio) {
    if (auto fault = check("audio", audio, expected.audio_secs, kAudioTolerance)) return fault;
  }
  // Without stream durations on the source's side, the whole file is compared.
  if (!expected.video_secs && !expected.audio_secs && expected.total_secs) {
    if (!total) return std::string("the output has no duration");
    const double tolerance = std::max(expected.frame_secs, kAudioTolerance);
    if (*total < *expected.total_secs - tolerance - kHeaderMargin)
      return describe_short("file", *total, *expected.total_secs);
  }
  LOG_DEBUG(kTarget, "output verified path={}", output.string());
  return std::nullopt;
}

}  // namespace velora::media
