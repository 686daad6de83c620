// Measurements of media files with the real FFprobe and FFmpeg, for checking encoded outputs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velora::test {

namespace fs = std::filesystem;

// The container's duration as FFprobe reports it (format=duration); nothing when unknown.
std::optional<double> container_duration(const fs::path& file);

// The time span its packets cover (first start to last end) of the first stream of a type
// ("v" or "a"); nothing when there is no such stream.
std::optional<double> stream_span(const fs::path& file, const std::string& type);

// When the decoded frames of the first stream of a type ("v" or "a") start and end (the last
// frame's end: its timestamp plus its duration), and how many there are. Nothing when there is
// no such stream.
struct DecodedTiming {
  double start = 0;
  double end = 0;
  int frames = 0;
  double duration() const { return end - start; }
};
std::optional<DecodedTiming> decoded_timing(const fs::path& file, const std::string& type);

// The number of streams of a codec type ("video", "audio", "subtitle", "data") and of chapters.
int stream_count(const fs::path& file, const std::string& codec_type);
int chapter_count(const fs::path& file);

// The picture size of the first video stream, "WxH".
std::string picture_size(const fs::path& file);

// The frequency of the dominant tone of the first audio stream, from the rate of rising zero
// crossings of the decoded mono signal over its middle 60%.
std::optional<double> tone_frequency(const fs::path& file);

// The decoded pictures of the first video stream as 8-bit gray, one entry of width x height bytes
// per frame, every frame as the file times it (none dropped or repeated on the way).
std::vector<std::string> gray_frames(const fs::path& file, int width, int height);

}  // namespace velora::test
