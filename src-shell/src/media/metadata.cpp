/*
 * Turns the facts found by inspection into a JSON object. Some unknown values are written as null
 * while others lose their key, so a reader must handle both.
 */
#include "media/metadata.hpp"

#include <cmath>

namespace velora::media {

namespace {

// JSON has no spelling for NaN or infinity, so they are written like an absent value.
json::Json finite_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? json::Json(*value) : json::Json(nullptr);
}

}  // namespace

json::Json VideoMetadata::to_json() const {
  json::Json out = json::Json::object();
  out["path"] = path;
  out["fileName"] = file_name;
  out["fileSizeBytes"] = file_size_bytes;
  out["durationSecs"] = finite_or_null(duration_secs);
  out["width"] = json::from_optional(width);
  out["height"] = json::from_optional(height);
  out["frameRate"] = finite_or_null(frame_rate);
  out["hasVideo"] = has_video;
  out["hasAudio"] = has_audio;
  out["container"] = json::from_optional(container);
  out["videoCodec"] = json::from_optional(video_codec);
  out["audioCodec"] = json::from_optional(audio_codec);
  out["formatName"] = json::from_optional(format_name);
  if (color_transfer) out["colorTransfer"] = *color_transfer;
  if (color_primaries) out["colorPrimaries"] = *color_primaries;
  if (bit_depth) out["bitDepth"] = *bit_depth;
  if (dolby_vision) out["dolbyVision"] = *dolby_vision;
  // The track count decides for both keys: two tracks of which none can be kept still write 2 and
  // 0.
  if (subtitle_tracks > 0) {
    out["subtitleTracks"] = subtitle_tracks;
    out["subtitlesKept"] = subtitles_kept;
  }
  if (chapters > 0) out["chapters"] = chapters;
  return out;
}

}  // namespace velora::media
