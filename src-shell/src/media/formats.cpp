/*
 * Ties file extensions to container kinds and turns other types away. from_extension holds the one
 * table of accepted extensions; output_extension, container_for_path and format_name_ok_for_ext
 * consult it, so a new extension is admitted there, with kSupportedTypes kept in step for the
 * message. An empty extension from path_extension fails that lookup like an unknown one and ends
 * in the same error.
 */
#include "media/formats.hpp"

#include <array>

#include <fmt/format.h>

#include "error.hpp"
#include "json/json.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace velora::media {

std::optional<ContainerKind> from_extension(std::string_view extension) {
  const std::string ext = text::ascii_lower(extension);
  if (ext == "mp4" || ext == "m4v") return ContainerKind::Mp4;
  if (ext == "mov") return ContainerKind::Mov;
  if (ext == "mkv") return ContainerKind::Mkv;
  if (ext == "webm") return ContainerKind::WebM;
  if (ext == "avi") return ContainerKind::Avi;
  return std::nullopt;
}

std::string_view muxer_name(ContainerKind kind) {
  switch (kind) {
    case ContainerKind::Mp4:
      return "mp4";
    case ContainerKind::Mov:
      return "mov";
    case ContainerKind::Mkv:
      return "matroska";
    case ContainerKind::WebM:
      return "webm";
    case ContainerKind::Avi:
      return "avi";
  }
  // Reached only by a value outside the enumerators, as each of them returns above.
  return "mp4";
}

std::string path_extension(const std::filesystem::path& path) {
  // The platform's notion: a leading dot alone (".mp4") is a name, not an extension.
  const std::string ext = path.extension().native();
  // A name ending in a dot, such as "clip.", has the extension ".", which counts as none.
  if (ext.size() < 2) return {};
  std::string_view bare = std::string_view(ext).substr(1);
  if (!text::is_valid_utf8(bare)) return {};
  return text::ascii_lower(bare);
}

std::string unsupported_type_message() {
  return fmt::format("Only {} files are supported in this version.", kSupportedTypes);
}

std::string output_extension(const std::filesystem::path& path) {
  std::string ext = path_extension(path);
  if (!from_extension(ext)) throw AppError::message(unsupported_type_message());
  // The text is returned rather than the kind because "m4v" and "mp4" share a kind: "Clip.M4V"
  // keeps "m4v".
  return ext;
}

ContainerKind container_for_path(const std::filesystem::path& path) {
  auto kind = from_extension(path_extension(path));
  if (!kind) throw AppError::message(unsupported_type_message());
  return *kind;
}

bool format_name_ok_for_ext(std::string_view format_name, std::string_view extension) {
  const std::string name = text::ascii_lower(format_name);
  auto kind = from_extension(extension);
  if (!kind) return false;
  auto contains_any = [&](std::initializer_list<std::string_view> tokens) {
    for (auto token : tokens) {
      // A substring search copes with comma-separated lists without splitting them: "mov,mp4,m4a"
      // matches at "mp4".
      if (name.find(token) != std::string::npos) return true;
    }
    return false;
  };
  switch (*kind) {
    case ContainerKind::Mp4:
    case ContainerKind::Mov:
      return contains_any({"mp4", "mov", "isom", "m4v", "3gp", "qt"});
    case ContainerKind::Mkv:
      // FFprobe reports Matroska and WebM under the joint name "matroska,webm", so each kind
      // accepts the other's token.
      return contains_any({"matroska", "mkv", "webm"});
    case ContainerKind::WebM:
      return contains_any({"webm", "matroska"});
    case ContainerKind::Avi:
      return contains_any({"avi"});
  }
  return false;
}

}  // namespace velora::media
