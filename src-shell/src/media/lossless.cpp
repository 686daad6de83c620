/*
 * Gathers packet facts about a video and decides from them whether its stream can be copied with
 * scaled timestamps. probe_video_timestamps runs FFprobe and hands the report to
 * parse_video_timestamps, whose result becomes the timestamps part of LosslessFacts.
 * decide_lossless then applies stream_refusal first and the timestamp rules after it, stopping at
 * the first refusal. That order matters, since the later rules dereference the codec and frame
 * rate that stream_refusal has checked. The functions share no mutable state.
 */
#include "media/lossless.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "json/json.hpp"
#include "logging/log.hpp"
#include "media/ffprobe.hpp"
#include "media/frame_plan.hpp"
#include "platform/process.hpp"
#include "text/number.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::media::lossless";
// The packets read from the start of the stream, and the seconds read at its end.
constexpr int kHeadPackets = 64;
// Also sets the threshold below, 2 x 5 = 10 seconds, so the tail of a partly read file starts at
// second 5 or later.
constexpr double kTailSecs = 5.0;
// A file shorter than this is read whole.
constexpr double kReadWholeBelowSecs = 2 * kTailSecs;

std::string_view family_name(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Mp4:
      return "MP4";
    case ContainerKind::Mov:
      return "MOV";
    case ContainerKind::Mkv:
      return "MKV";
    case ContainerKind::WebM:
      return "WebM";
    case ContainerKind::Avi:
      return "AVI";
  }
  // Reached only for a value outside the enumerators handled above.
  return "MP4";
}

std::string rate_text(double fps) {
  std::string text = fmt::format("{:.2f}", fps);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// 4:2:0 in 8 bits (full-range too) for every codec; 10 bits for those the re-encode keeps in 10
// bits (HDR: HEVC, VP9, AV1). Anything else the re-encode would convert.
bool pixel_format_kept(std::string_view codec, std::string_view pix_fmt) {
  if (pix_fmt == "yuv420p" || pix_fmt == "yuvj420p") return true;
  // Excludes by name only. decide_lossless calls this after family_carries_codec has passed, which
  // leaves hevc, vp9 and av1 as the codecs accepted here.
  return pix_fmt == "yuv420p10le" && codec != "h264" && codec != "vp8";
}

// Accepts a number only when it fills the whole text. Empty text, trailing characters such as
// "30x", and values beyond 64 bits all give nothing.
std::optional<std::int64_t> whole(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pointer refers into `object` and is valid only while that value lives unchanged. A value
// that is not an object is treated as one without the key.
const json::Json* member(const json::Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(std::string(key));
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> text_member(const json::Json& object, std::string_view key) {
  const json::Json* value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

bool family_carries_codec(ContainerKind kind, std::string_view codec) {
  // A codec in neither group is refused by every family, and Matroska takes the union of both.
  const bool mpeg = codec == "h264" || codec == "hevc";
  const bool open = codec == "vp8" || codec == "vp9" || codec == "av1";
  switch (kind) {
    case ContainerKind::Mp4:
    case ContainerKind::Mov:
      return mpeg;
    case ContainerKind::Mkv:
      return mpeg || open;
    case ContainerKind::WebM:
      return open;
    case ContainerKind::Avi:
      return false;
  }
  return false;
}

std::optional<std::string> stream_refusal(const LosslessFacts& facts, double speed,
                                          bool smooth_motion) {
  if (facts.kind == ContainerKind::Avi) return "AVI files have no timestamps to scale.";
  // A missing codec is refused here too, with "This video" opening the message, so a caller that
  // gets no refusal may dereference the codec.
  if (!facts.codec || !family_carries_codec(facts.kind, *facts.codec)) {
    return fmt::format("{} video cannot be copied into {}.", facts.codec.value_or("This"),
                       family_name(facts.kind));
  }
  // Rejecting NaN, infinity, zero and negative rates here keeps the product below and the later
  // division by the output rate meaningful.
  if (!facts.frame_rate || !std::isfinite(*facts.frame_rate) || *facts.frame_rate <= 0)
    return "The video's frame rate is unknown.";
  const double fps = *facts.frame_rate * speed;
  // A rate a hair off a bound (29.97 x 0.8) still counts as on it.
  constexpr double kSlack = 1e-9;
  if (fps < kMinLosslessFps * (1 - kSlack) || fps > kMaxLosslessFps * (1 + kSlack))
    return fmt::format("It would play at {} fps, outside 24 to 120 fps.", rate_text(fps));
  // A missing side takes the same refusal and is printed as 0.
  if (!facts.width || !facts.height || *facts.width % 2 != 0 || *facts.height % 2 != 0) {
    return fmt::format("An odd picture size ({}x{}) is re-encoded.", facts.width.value_or(0),
                       facts.height.value_or(0));
  }
  if (smooth_motion) {
    // Only fates that synthesise pictures refuse, because a packet copy cannot contain frames the
    // source lacks. Other fates pass even with smooth motion requested.
    const FrameFate fate = plan_frames(*facts.frame_rate, speed, true).fate;
    if (fate == FrameFate::Interpolated || fate == FrameFate::Blended)
      return "Smooth motion makes new frames.";
  }
  return std::nullopt;
}

LosslessDecision decide_lossless(const LosslessFacts& facts, double speed, bool smooth_motion) {
  LosslessDecision decision;
  // Returns a copy of the decision with only the reason filled in. It is used before applied and
  // output_fps are set, so a refusal keeps them at false and 0.
  const auto refuse = [&decision](std::string reason) {
    decision.reason = std::move(reason);
    return decision;
  };
  if (auto reason = stream_refusal(facts, speed, smooth_motion)) return refuse(std::move(*reason));
  const double fps = *facts.frame_rate * speed;
  const VideoTimestamps& ts = facts.timestamps;
  if (!ts.pix_fmt || !pixel_format_kept(*facts.codec, *ts.pix_fmt)) {
    return refuse(
        fmt::format("The pixel format {} is re-encoded.", ts.pix_fmt.value_or("unknown")));
  }
  if (ts.missing_pts) return refuse("Some video frames have no timestamps.");
  if (!ts.time_base_num || !ts.time_base_den || *ts.time_base_num <= 0 || *ts.time_base_den <= 0)
    return refuse("The video's time base is unknown.");
  // One tick lasts num/den seconds, so a second holds den/num ticks, shared among fps frames. With
  // a time base of 1/600 at 45 fps that is 600 / 45 = 13.3 ticks, enough; 1/90 at 30 fps gives 3,
  // below the minimum of 4.
  const double ticks_per_frame =
      static_cast<double>(*ts.time_base_den) / static_cast<double>(*ts.time_base_num) / fps;
  if (ticks_per_frame < kMinTicksPerFrame) {
    return refuse(fmt::format("The video's time base ({}/{}) is too coarse for {} fps.",
                              *ts.time_base_num, *ts.time_base_den, rate_text(fps)));
  }
  constexpr const char* kEditList =
      "The video's edit list starts or ends inside a group of pictures.";
  // A copy can be cut short only at its end, through frame_limit, so packets dropped at the start
  // or in the middle rule it out.
  if (ts.leading_discard || ts.inner_discard) return refuse(kEditList);
  if (ts.trailing_discard > 0) {
    // The limit needs the stream's total, since the probe may have listed only part of it. The
    // comparison also keeps the unsigned subtraction from wrapping and the limit above zero: 300
    // packets with 2 discarded gives 298.
    if (!ts.packets || *ts.packets <= ts.trailing_discard) return refuse(kEditList);
    decision.frame_limit = *ts.packets - ts.trailing_discard;
  }
  decision.applied = true;
  decision.output_fps = fps;
  return decision;
}

VideoTimestamps parse_video_timestamps(std::string_view report) {
  const json::Json root = json::parse_strict(report);
  if (!root.is_object()) throw json::DecodeError("the report is not an object");
  VideoTimestamps out;
  if (const json::Json* streams = member(root, "streams"); streams && streams->is_array()) {
    // Only the first stream is read; the probe selects v:0, so its report should hold just that
    // one.
    if (!streams->empty()) {
      const json::Json& stream = streams->front();
      if (auto base = text_member(stream, "time_base")) {
        const auto slash = base->find('/');
        if (slash != std::string::npos) {
          // For "1/600" this takes "1" before the slash and "600" after it. A half that is not a
          // whole number stays empty, and decide_lossless then refuses the time base.
          out.time_base_num = whole(std::string_view(*base).substr(0, slash));
          out.time_base_den = whole(std::string_view(*base).substr(slash + 1));
        }
      }
      out.pix_fmt = text_member(stream, "pix_fmt");
      if (auto count = text_member(stream, "nb_frames")) {
        // FFprobe gives this count as text. One that is absent, unreadable or zero leaves packets
        // empty, which matters only when trailing packets are discarded.
        if (auto n = whole(*count); n && *n > 0) out.packets = static_cast<std::uint64_t>(*n);
      }
    }
  }
  const json::Json* packets = member(root, "packets");
  if (!packets || !packets->is_array()) return out;
  // Packets left out by the edit list carry the flag D. Those in the last run of the listing
  // (the stream's end, in decoding order) can be left out of the copy; any other cannot.
  std::size_t run = 0;
  bool seen_kept = false;
  for (const json::Json& packet : *packets) {
    const json::Json* pts = member(packet, "pts");
    // A packet without an integer pts is enough to set this, even if the packet itself is
    // discarded.
    if (!pts || !pts->is_number_integer()) out.missing_pts = true;
    const std::string flags = text_member(packet, "flags").value_or("");
    if (flags.find('D') != std::string::npos) {
      ++run;
      continue;
    }
    // A kept packet closes the current run of discarded ones. With K for kept and D for discarded,
    // "D K" marks a leading discard, "K D K" an inner one, and "K D D" reaches the end with run
    // still 2.
    if (run > 0) {
      if (seen_kept) {
        out.inner_discard = true;
      } else {
        out.leading_discard = true;
      }
    }
    run = 0;
    seen_kept = true;
  }
  // When every listed packet is discarded there is no kept packet to end the run, so it counts as
  // leading and the copy is refused.
  if (!seen_kept && run > 0) out.leading_discard = true;
  if (seen_kept) out.trailing_discard = run;
  return out;
}

std::optional<VideoTimestamps> probe_video_timestamps(const fs::path& path, const fs::path& ffprobe,
                                                      std::optional<double> duration_secs) {
  std::vector<std::string> argv{ffprobe.string(),
                                "-v",
                                "error",
                                "-select_streams",
                                "v:0",
                                "-show_entries",
                                "stream=time_base,pix_fmt,nb_frames:packet=pts,flags",
                                "-of",
                                "json"};
  // Longer files are read in two intervals. For 60 seconds the argument is "%+#64,55%": 64 packets
  // from the start, then everything from second 55 to the end. Both parts arrive in one packet
  // list.
  if (duration_secs && std::isfinite(*duration_secs) && *duration_secs >= kReadWholeBelowSecs) {
    argv.insert(argv.end(), {"-read_intervals",
                             fmt::format("%+#{},{}%", kHeadPackets,
                                         text::shortest_decimal(*duration_secs - kTailSecs))});
  }
  argv.push_back(local_file_argument(path).string());
  // Running FFprobe and parsing its report share this block, so a standard exception from either
  // is logged and becomes an empty result, like an unsuccessful exit status.
  try {
    const platform::CapturedRun run = platform::run_capture(argv);
    if (!run.status.success()) {
      LOG_WARN(kTarget, "timestamp probe failed: {}", run.err);
      return std::nullopt;
    }
    return parse_video_timestamps(run.out);
  } catch (const std::exception& error) {
    LOG_WARN(kTarget, "timestamp probe failed: {}", error.what());
    return std::nullopt;
  }
}

}  // namespace velora::media
