#include "media/tools.hpp"

#include <array>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "config.hpp"
#include "error.hpp"
#include "media/formats.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kLaunchFailureMarkers = {
    "dyld",
    "library not loaded",
    "image not found",
    "error while loading shared libraries",
    "the code execution cannot proceed because",
};

bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Decodes the UTF-8 sequence starting at `i` (bounds-checked); invalid bytes decode as themselves
// and are never white space.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t need = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
  if (need == 0 || i + need > text.size()) {
    length = 1;
    return 0xFFFFFFFF;
  }
  char32_t cp = need == 1   ? lead
                : need == 2 ? (lead & 0x1F)
                : need == 3 ? (lead & 0x0F)
                            : (lead & 0x07);
  for (std::size_t k = 1; k < need; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      length = 1;
      return 0xFFFFFFFF;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  length = need;
  return cp;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_white_space(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t length = 0;
    char32_t c = decode_at(text, start, length);
    if (start + length != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

json::Json ToolStatus::to_json() const {
  json::Json out = json::Json::object();
  out["name"] = name;
  out["expectedPath"] = expected_path;
  out["present"] = present;
  out["runnable"] = runnable;
  return out;
}

json::Json MediaToolsStatus::to_json() const {
  json::Json out = json::Json::object();
  out["targetTriple"] = target_triple;
  out["ffmpeg"] = ffmpeg.to_json();
  out["ffprobe"] = ffprobe.to_json();
  out["ready"] = ready;
  return out;
}

fs::path expected_sidecar_path(std::string_view tool) {
  try {
    const fs::path beside = platform::executable_path().parent_path() / tool;
    if (regular_file_at(beside)) return beside;
  } catch (const std::runtime_error&) {
    // No executable path: the development folder below.
  }
  return fs::path(config::kDevSidecarDir) / fmt::format("{}-{}", tool, config::kTargetTriple);
}

ToolStatus tool_status(std::string_view name, const fs::path& path) {
  ToolStatus status;
  status.name = std::string(name);
  status.expected_path = platform::display(path);
  status.present = regular_file_at(path);
  if (!status.present) return status;
  try {
    // An absolute path is never looked up on the search path.
    std::error_code ec;
    fs::path program = fs::absolute(path, ec);
    if (ec) program = path;
    auto child = platform::Child::spawn({program.string(), "-version"},
                                        {platform::Stdio::Discard, platform::Stdio::Discard});
    status.runnable = child.wait().success();
  } catch (const platform::LaunchError&) {
    status.runnable = false;
  } catch (const platform::ProcessError&) {
    status.runnable = false;
  }
  return status;
}

MediaToolsStatus media_tools_status() {
  const fs::path ffmpeg_path = expected_sidecar_path(kFfmpeg);
  const fs::path ffprobe_path = expected_sidecar_path(kFfprobe);
  MediaToolsStatus status;
  status.target_triple = config::kTargetTriple;
  status.ffmpeg = tool_status(kFfmpeg, ffmpeg_path);
  status.ffprobe = tool_status(kFfprobe, ffprobe_path);
  status.ready = status.ffmpeg.runnable && status.ffprobe.runnable;
  return status;
}

void require_tools_ready(const MediaToolsStatus& status) {
  if (status.ready) return;
  if (status.ffmpeg.present && status.ffprobe.present)
    throw AppError::message("Media tools failed to start on this device. Reinstall Velora.");
  throw AppError::message("Media tools are not installed. Add FFmpeg and FFprobe sidecars first.");
}

bool is_tool_launch_failure(std::string_view text) {
  const std::string lowered = ascii_lower(text);
  for (auto marker : kLaunchFailureMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string truncate_detail(std::string_view text, std::size_t limit) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.size() <= limit) return std::string(trimmed);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimmed.substr(0, cut)) + "\u2026";
}

}  // namespace velora::media
