/*
 * Decides whether a finished output lasts as long as its source and speed call for. The expected
 * lengths are worked out first. The output is then judged either from the encoder's own counts and
 * the file size, or from what FFprobe reports about the file. Both routes end in the same length
 * comparison with the same tolerances, but the first answers only yes or no while the second
 * describes the fault. The total file length is compared only when no stream length is expected.
 */
#include "media/verify.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "json/json.hpp"
#include "logging/log.hpp"
#include "media/frame_plan.hpp"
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
    // The whole text must be one finite number: "12.5" passes, "12.5s" leaves a character unused
    // and "inf" parses but is not finite. Text such as "N/A" makes std::stod throw and ends in the
    // handler below.
    if (used != text->size() || !std::isfinite(value)) return std::nullopt;
    return value;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<double> divided(std::optional<double> secs, double speed) {
  // A zero or negative duration counts as unknown, which leaves its check out instead of expecting
  // an empty stream. Otherwise 10 s at speed 2 gives 5 s; the speed itself is not tested here and
  // must be positive.
  if (!secs || !std::isfinite(*secs) || *secs <= 0) return std::nullopt;
  return *secs / speed;
}

std::string describe_short(const char* what, double got, double want) {
  return fmt::format("the output's {} lasts {:.3f} s where {:.3f} s were expected", what, got,
                     want);
}

// How long the output's parts last, as far as known.
struct Lengths {
  std::optional<double> video;
  std::optional<double> audio;
  std::optional<double> file;
};

// The description of the first part of the output that ends short of what was expected (one
// output frame for the video, 30 ms for the audio, plus the header margin); the whole file is
// compared only where the source gave no stream durations. Nothing when none does.
std::optional<std::string> shortfall(const Lengths& got, const ExpectedOutput& expected) {
  const auto check = [](const char* what, std::optional<double> length, std::optional<double> want,
                        double tolerance) -> std::optional<std::string> {
    // The two missing cases differ: no expectation passes, but an expected length that the output
    // cannot show is a fault.
    if (!want) return std::nullopt;
    if (!length) return fmt::format("the output's {} has no duration", what);
    // With 10 s wanted and frames of 0.04 s, the video may be as short as 10 - 0.04 - 0.1 = 9.86
    // s; the audio limit would be 9.87 s. Only shortness is tested, so a longer output passes.
    if (*length < *want - tolerance - kHeaderMargin) return describe_short(what, *length, *want);
    return std::nullopt;
  };
  if (auto fault = check("video", got.video, expected.video_secs, expected.frame_secs))
    return fault;
  if (expected.audio) {
    if (auto fault = check("audio", got.audio, expected.audio_secs, kAudioTolerance)) return fault;
  }
  if (!expected.video_secs && !expected.audio_secs && expected.total_secs) {
    if (!got.file) return std::string("the output has no duration");
    // Either stream may be the one that ends the file, so the larger tolerance applies: 0.04 s
    // rather than 0.03 s at the default frame length.
    const double tolerance = std::max(expected.frame_secs, kAudioTolerance);
    if (*got.file < *expected.total_secs - tolerance - kHeaderMargin)
      return describe_short("file", *got.file, *expected.total_secs);
  }
  return std::nullopt;
}

}  // namespace

ExpectedOutput expected_output(const InspectedVideo& source, double speed, bool with_audio) {
  ExpectedOutput expected;
  expected.audio = source.metadata.has_audio && with_audio;
  expected.video_secs = divided(source.streams.video_secs, speed);
  // Left empty when the output carries no audio; a value here would keep shortfall from falling
  // back to the total length when the video length is unknown.
  if (expected.audio) expected.audio_secs = divided(source.streams.audio_secs, speed);
  expected.total_secs = divided(source.metadata.duration_secs, speed);
  // The output's rate follows from the source's and the speed.
  if (source.metadata.frame_rate && *source.metadata.frame_rate > 0 &&
      std::isfinite(*source.metadata.frame_rate)) {
    // An output planned at 50 frames per second gives 0.02 s per frame. Without a usable source
    // rate the default frame length stays and constant_rate remains false, which rules out the
    // count-based check.
    expected.frame_secs = 1.0 / planned_output_fps(*source.metadata.frame_rate, speed);
    expected.constant_rate = true;
  }
  return expected;
}

bool written_output_complete(const fs::path& output, const ExpectedOutput& expected,
                             const WrittenOutput& written) {
  std::error_code ec;
  const auto size = fs::file_size(output, ec);
  // The error is tested first because the size means nothing after a failure. An empty file is
  // refused even when the muxer's count agrees with it.
  if (ec || !written.bytes || *written.bytes != size || size == 0) return false;
  const EncodedCounts& counts = written.counts;
  // Frames multiplied by a frame length give a duration only at a constant rate.
  if (!expected.constant_rate || !counts.video_frames || *counts.video_frames == 0) return false;
  std::optional<double> audio;
  if (expected.audio) {
    // A zero rate is refused here because the next step divides by it; 480000 samples at 48000 per
    // second give 10 s.
    if (!counts.audio_samples || !counts.audio_rate || *counts.audio_rate == 0) return false;
    audio = static_cast<double>(*counts.audio_samples) / *counts.audio_rate;
  }
  const double video = static_cast<double>(*counts.video_frames) * expected.frame_secs;
  // The file is taken to last as long as its longer stream, with absent audio counted as 0. For
  // example, 250 frames of 0.04 s make 10 s of video.
  return !shortfall(Lengths{video, audio, std::max(video, audio.value_or(0.0))}, expected);
}

std::optional<std::string> output_fault(const fs::path& output, const ExpectedOutput& expected,
                                        const std::optional<fs::path>& ffprobe) {
  // The DURATION tag is requested too because Matroska files commonly keep stream lengths there
  // and not in the stream's own duration field.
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
    // A check that could not run is reported as a fault, so the output is not taken for complete.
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
  // The first stream of each kind is the one measured. The pointers refer into `report`, which
  // must stay unchanged while they are in use.
  for (const auto& stream : report.streams) {
    if (!video && stream.codec_type == "video") video = &stream;
    if (!audio && stream.codec_type == "audio") audio = &stream;
  }
  if (!video) return std::string("the output has no video stream");
  if (expected.audio && !audio) return std::string("the output has no audio stream");

  const std::optional<double> total =
      report.format ? seconds(report.format->duration) : std::nullopt;
  // A stream without a duration of its own is taken to last as long as the file.
  const auto length = [&](const FfprobeStream* stream) -> std::optional<double> {
    if (!stream) return std::nullopt;
    auto own = stream_duration(*stream);
    return own ? own : total;
  };
  if (auto fault = shortfall(Lengths{length(video), length(audio), total}, expected)) return fault;
  LOG_DEBUG(kTarget, "output verified path={}", output.string());
  return std::nullopt;
}

}  // namespace velora::media
