// Lossless re-timing: the video stream copied packet for packet with its timestamps scaled by
// 1 / speed, so that every frame is kept untouched and the frame rate becomes the source's times
// the speed (30 fps at 1.5x plays at 45 fps). Only the audio is re-timed and encoded.
//
// Whether a source allows it is decided here from what inspection and one short look at the
// video's packets found; a source that does not is re-encoded as usual, with the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "media/formats.hpp"

namespace velora::media {

// The slowest and fastest output a copied stream may play at.
inline constexpr double kMinLosslessFps = 24.0;
inline constexpr double kMaxLosslessFps = 120.0;
// A re-timed frame must span at least this many ticks of the stream's time base, so that the
// scaled timestamps keep their order and stay within a fraction of a frame of their place.
inline constexpr double kMinTicksPerFrame = 4.0;

// What the video's packets say about its timestamps: read from its first packets and its last
// seconds.
struct VideoTimestamps {
  // The stream's time base ("1/600").
  std::optional<std::int64_t> time_base_num;
  std::optional<std::int64_t> time_base_den;
  std::optional<std::string> pix_fmt;
  // Packets in the stream, when its header counts them.
  std::optional<std::uint64_t> packets;
  // A packet without a presentation timestamp was seen.
  bool missing_pts = false;
  // The stream's edit list leaves out packets: at its start (decoded but not shown), or at its
  // end. Only packets at the very end, in decoding order, can be left out of a copy.
  bool leading_discard = false;
  bool inner_discard = false;
  std::uint64_t trailing_discard = 0;
};

// Everything the decision looks at.
struct LosslessFacts {
  ContainerKind kind = ContainerKind::Mp4;
  std::optional<std::string> codec;  // FFprobe's codec name ("h264")
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> frame_rate;  // the source's average rate
  VideoTimestamps timestamps;
};

struct LosslessDecision {
  bool applied = false;
  // Why not, in one line, when refused.
  std::optional<std::string> reason;
  // The output's rate when applied.
  double output_fps = 0;
  // How many packets are copied, when the copy must stop before the stream's end (an edit list
  // that leaves out its last frames).
  std::optional<std::uint64_t> frame_limit;
};

// Whether the video of a family-`kind` file can be copied into that family: H.264 and HEVC into
// MP4, MOV and MKV; VP8, VP9 and AV1 into WebM and MKV; nothing into AVI.
bool family_carries_codec(ContainerKind kind, std::string_view codec);

// The rules that need only what inspection found, in this order: an AVI file, a codec the family
// cannot carry, an unknown frame rate, an output rate outside 24 to 120 fps, an odd picture size,
// and smooth motion that would make new frames. The reason of the first that refuses.
std::optional<std::string> stream_refusal(const LosslessFacts& facts, double speed,
                                          bool smooth_motion);

// The decision for a source re-timed at `speed`: refused for what stream_refusal refuses, then
// for a pixel format the re-encode would change, and for timestamps that cannot be scaled
// (missing, too coarse for the output's rate, or an edit list that starts or ends inside a group
// of pictures).
LosslessDecision decide_lossless(const LosslessFacts& facts, double speed, bool smooth_motion);

// Reads the video's time base, pixel format, packet count and the timestamps and flags of its
// first packets and of its last seconds (all of it for a file of unknown or short duration).
// Nothing when FFprobe fails.
std::optional<VideoTimestamps> probe_video_timestamps(const std::filesystem::path& path,
                                                      const std::filesystem::path& ffprobe,
                                                      std::optional<double> duration_secs);

// The same read from FFprobe's JSON report of the stream and its packets, in decoding order.
// Throws json::DecodeError for a report of another shape.
VideoTimestamps parse_video_timestamps(std::string_view report);

}  // namespace velora::media
