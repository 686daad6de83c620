// Container families: everything about a file's format follows from its extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velora::media {

enum class ContainerKind { Mp4, Mov, Mkv, WebM, Avi };

// "MP4, M4V, MOV, MKV, WebM, AVI"
inline constexpr std::string_view kSupportedTypes = "MP4, M4V, MOV, MKV, WebM, AVI";

// The kind of an extension given without its dot, compared case-insensitively (ASCII).
std::optional<ContainerKind> from_extension(std::string_view extension);
// The muxer name given to FFmpeg: "mp4", "mov", "matroska", "webm", "avi".
std::string_view muxer_name(ContainerKind kind);
// The path's extension lowered to ASCII lower case; empty when there is none or it is not UTF-8.
std::string path_extension(const std::filesystem::path& path);
// The extension an output gets (the source's own, lowered). Throws AppError for other types.
std::string output_extension(const std::filesystem::path& path);
// The kind of the path's extension. Throws AppError ("Only ... files are supported ...").
ContainerKind container_for_path(const std::filesystem::path& path);
// Whether FFprobe's format name (possibly a comma-separated list) fits the extension.
bool format_name_ok_for_ext(std::string_view format_name, std::string_view extension);

// "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."
std::string unsupported_type_message();

}  // namespace velora::media
