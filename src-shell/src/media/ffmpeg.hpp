// Everything Velora says to FFmpeg: the argument list of one job, and the supervised run that
// turns one request into one re-timed video.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/formats.hpp"

namespace velora::media {

// The picture size of the source, when inspection knows it.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The exact argument list FFmpeg is started with (no program name, no shell). `output` is the
// partial file FFmpeg writes. Throws AppError when pitch is to be kept at a speed outside the
// range of the atempo chain. Pure: reads no file and starts nothing.
std::vector<std::string> build_ffmpeg_args(const std::filesystem::path& input,
                                           const std::filesystem::path& output, bool preserve_pitch,
                                           bool has_audio, ContainerKind kind, double speed,
                                           std::optional<PictureSize> picture = std::nullopt);

// The atempo filter chain for a speed within 0.25 to 4: "atempo=2,atempo=1.5" for 3.
std::string build_atempo_filter(double speed);

// A path as FFmpeg must receive it: a form that can only name a local file (relative paths are
// made absolute, so "clip:1.mp4" is never read as a protocol nor "-x.mp4" as an option).
std::string ffmpeg_path_arg(const std::filesystem::path& path);

}  // namespace velora::media
