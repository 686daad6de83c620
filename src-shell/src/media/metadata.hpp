// What inspection reports about a video.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json.hpp"

namespace velora::media {

struct VideoMetadata {
  std::string path;       // the inspected path as given, display form
  std::string file_name;  // its last component (lossy UTF-8)
  std::uint64_t file_size_bytes = 0;
  std::optional<double> duration_secs;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<double> frame_rate;
  bool has_video = false;
  bool has_audio = false;
  std::optional<std::string> container;  // lower-case extension without the dot
  std::optional<std::string> video_codec;
  std::optional<std::string> audio_codec;
  std::optional<std::string> format_name;  // FFprobe's format_name as given
  // The first video stream's colour: its transfer ("smpte2084", "arib-std-b67", "bt709") and
  // primaries ("bt2020") as FFprobe names them, and bits per sample. Unknown when absent.
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_primaries;
  std::optional<std::uint32_t> bit_depth;
  // For a Dolby Vision video, what its base layer is without the Dolby Vision layer: "hdr10",
  // "hlg", "sdr", or "none" (profile 5: no standard picture underneath).
  std::optional<std::string> dolby_vision;
  // The source's subtitle tracks, how many of them a file of the same kind can hold, and its
  // chapters.
  std::uint32_t subtitle_tracks = 0;
  std::uint32_t subtitles_kept = 0;
  std::uint32_t chapters = 0;

  // Keys in this order: path, fileName, fileSizeBytes, durationSecs, width, height, frameRate,
  // hasVideo, hasAudio, container, videoCodec, audioCodec, formatName, then colorTransfer,
  // colorPrimaries, bitDepth and dolbyVision only when known, subtitleTracks and subtitlesKept
  // only when there are subtitles, chapters only when there are some. Other absent values and
  // non-finite numbers are null.
  json::Json to_json() const;

  bool operator==(const VideoMetadata&) const = default;
};

}  // namespace velora::media
