// Video inspection: check a file, run FFprobe on it and read its JSON report into VideoMetadata.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/metadata.hpp"
#include "media/tools.hpp"

namespace velora::media {

// FFprobe's report, as far as Velora reads it. Every key is optional; JSON null counts as absent.
struct FfprobeStream {
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> avg_frame_rate;
  std::optional<std::uint32_t> index;         // the stream's number in the file
  std::optional<std::uint32_t> channels;      // audio channel count
  std::optional<std::string> channel_layout;  // absent or "unknown" when undeclared
  std::optional<std::string> duration;        // seconds, as decimal text
  std::optional<std::string> duration_tag;    // tags.DURATION (Matroska): "HH:MM:SS.fffffffff"
  bool default_track = false;                 // disposition.default is set
  std::optional<std::string> pix_fmt;
  std::optional<std::string> color_transfer;  // absent when FFprobe says "unknown"
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_space;
  std::optional<std::string> bits_per_raw_sample;  // decimal text
  // A Dolby Vision stream's configuration record: what its base layer is compatible with
  // (dv_bl_signal_compatibility_id: 0 none, 1 and 6 HDR10, 2 SDR, 4 HLG).
  std::optional<std::uint32_t> dolby_vision_base;
};

struct FfprobeFormat {
  std::optional<std::string> duration;
  std::optional<std::string> size;
  std::optional<std::string> format_name;
  std::optional<std::string> creation_time;  // tags.creation_time
  bool dated = false;                        // tags.date is there (AVI's ICRD, QuickTime's ©day)
};

// A chapter: its start and end in units of its time base ("1/1000"), and its title.
struct Chapter {
  std::string time_base;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::optional<std::string> title;

  bool operator==(const Chapter&) const = default;
};

struct FfprobeOutput {
  std::optional<FfprobeFormat> format;
  std::vector<FfprobeStream> streams;  // an absent list is empty
  // Chapters, where the report lists them; one of another shape is left out.
  std::vector<Chapter> chapters;
};

// Reads FFprobe's JSON report strictly: a value of the wrong type for a known key, a repeated key
// in one object, or text that is not one JSON object throws json::DecodeError. Unknown keys are
// ignored.
FfprobeOutput parse_ffprobe_output(std::string_view text);

// The form in which a path is handed to a media tool so that it can only mean a local file: a
// relative path is made absolute (so "clip:1.mp4" is not read as a protocol and "-x.mp4" not as
// an option); an absolute path stays as it is.
std::filesystem::path local_file_argument(const std::filesystem::path& path);

// FFprobe's arguments for inspecting `path` (without the program):
// -v error -print_format json -show_format -show_streams -show_chapters
// <local_file_argument(path)>
std::vector<std::string> ffprobe_args(const std::filesystem::path& path);

// "30000/1001" -> 29.97..., "25" -> 25, "0/1" -> 0; nothing for no text, "", "0/0", a zero
// denominator or pieces that are not numbers.
std::optional<double> parse_frame_rate(const std::optional<std::string>& rate);

// The one gross mismatch between FFprobe's format name and a (lower-case) extension: an AVI file
// named as another kind, or another kind named .avi.
bool clearly_wrong_container(std::string_view format_name, std::string_view extension);

// Whether a detected format (FFprobe's comma-separated format name) reads other files or streams
// named inside the file: playlists, manifests, concatenation lists, session descriptions. Such a
// file is refused whatever its name, so a renamed playlist never encodes something else.
bool refers_to_other_media(std::string_view format_name);

// "00:00:02.021000000" -> 2.021; nothing for text of another shape.
std::optional<double> parse_clock_duration(std::string_view text);

// The duration of a stream as FFprobe's report gives it: its own duration, else its Matroska
// DURATION tag; nothing when neither reads.
std::optional<double> stream_duration(const FfprobeStream& stream);

// A PQ video's static HDR metadata: its mastering display's primaries and white point (x and y in
// 1/50000: green, blue, red, white, the order encoders take them in) and luminance (1/10000
// cd/m²), and its content light levels (cd/m²). Each encoder is given them in its own form.
struct MasteringDisplay {
  std::array<long long, 8> chromaticities{};  // Gx Gy Bx By Rx Ry WPx WPy
  long long max_luminance = 0;
  long long min_luminance = 0;
};
struct ContentLight {
  std::uint64_t max_cll = 0;
  std::uint64_t max_fall = 0;
};
struct Hdr10Metadata {
  std::optional<MasteringDisplay> master_display;
  std::optional<ContentLight> max_cll;
};

// A subtitle track of the source: its stream number and codec.
struct SubtitleTrack {
  std::uint32_t index = 0;
  std::string codec;

  bool operator==(const SubtitleTrack&) const = default;
};

// What a run needs to know about the source beyond what the page is shown.
struct SourceStreams {
  std::optional<std::string> frame_rate;     // the video's average rate as a fraction text,
                                             // else its base rate ("30000/1001")
  std::optional<std::uint32_t> audio_index;  // the audio track described and re-timed
  int audio_tracks = 0;
  std::optional<std::uint32_t> audio_channels;
  bool audio_layout_declared = false;  // the container names the channel layout
  std::optional<double> video_secs;    // stream durations, where the file gives them
  std::optional<double> audio_secs;
  // When the recording was made, as the container's creation_time tag gives it, and whether the
  // container also carries a date tag of its own.
  std::optional<std::string> creation_time;
  bool dated = false;
  std::vector<SubtitleTrack> subtitles;  // in the file's order
  std::vector<Chapter> chapters;
  std::optional<std::string> color_space;  // the video's matrix ("bt2020nc")
  Hdr10Metadata hdr10;                     // read by a run, for a PQ source only
  bool dolby_vision = false;               // the video carries a Dolby Vision record
};

// Whether a video of this transfer and these primaries is HDR: PQ (smpte2084) or HLG
// (arib-std-b67) with BT.2020 primaries.
bool is_hdr(const VideoMetadata& metadata);

// The bits per sample of a pixel format FFprobe names: 10 for "yuv420p10le" or "p010le", 8 for
// "yuv420p" or "nv12"; nothing for names of another shape.
std::optional<std::uint32_t> pixel_format_depth(std::string_view pix_fmt);

// Reads the mastering display and content light level of the first frame of the first video
// stream (nothing is decoded beyond it). Empty when FFprobe fails or the frame carries none.
Hdr10Metadata hdr10_metadata(const std::filesystem::path& path,
                             const std::filesystem::path& ffprobe);

struct InspectedVideo {
  VideoMetadata metadata;
  SourceStreams streams;
};

// The audio track a video is described and re-timed with: the first one flagged as default,
// else the first; nothing without audio.
const FfprobeStream* chosen_audio(const std::vector<FfprobeStream>& streams);

// Inspects a video file as inspect_video does and keeps the stream facts a run needs.
InspectedVideo inspect_source(const std::filesystem::path& path);
// The same with FFprobe at `ffprobe`, without looking at the tools' status: for a run, which
// checks both tools itself while the inspection goes on.
InspectedVideo inspect_source_with(const std::filesystem::path& path,
                                   const std::filesystem::path& ffprobe);

// How long the decoded audio of stream `index` lasts: from its first decoded frame to the end of
// its last, as a player hears it. Headers can say otherwise: a phone writes the audio's length
// as its sample count although its packets have gaps in their timestamps, a track's length can
// be cut to the video's while its packets run on, and a recorder's WebM says nothing. Decodes
// the audio of the first second and, when the file's duration `duration_hint` is known, of its
// last seconds only (every packet otherwise). Nothing when FFprobe fails or finds no frames.
std::optional<double> decoded_audio_secs(const std::filesystem::path& path,
                                         const std::filesystem::path& ffprobe, std::uint32_t index,
                                         std::optional<double> duration_hint);

// Inspects a video file. A file inspected before and unchanged since (by its file identity, with
// the same FFprobe) gets the earlier answer without another FFprobe run. Throws AppError with the
// user's message for every refusal (missing, not a file, unsupported type, FFprobe missing or
// broken, unreadable, not the kind its name says, no video stream).
VideoMetadata inspect_video(const std::filesystem::path& path);

}  // namespace velora::media
