// Video inspection: check a file, run FFprobe on it and read its JSON report into VideoMetadata.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/metadata.hpp"

namespace velora::media {

// FFprobe's report, as far as Velora reads it. Every key is optional; JSON null counts as absent.
struct FfprobeStream {
  std::optional<std::string> codec_type;
  std::optional<std::string> codec_name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::string> r_frame_rate;
  std::optional<std::string> avg_frame_rate;
};

struct FfprobeFormat {
  std::optional<std::string> duration;
  std::optional<std::string> size;
  std::optional<std::string> format_name;
};

struct FfprobeOutput {
  std::optional<FfprobeFormat> format;
  std::vector<FfprobeStream> streams;  // an absent list is empty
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
// -v error -print_format json -show_format -show_streams <local_file_argument(path)>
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

// Inspects a video file. Throws AppError with the user's message for every refusal (missing,
// not a file, unsupported type, FFprobe missing or broken, unreadable, not the kind its name
// says, no video stream).
VideoMetadata inspect_video(const std::filesystem::path& path);

}  // namespace velora::media
