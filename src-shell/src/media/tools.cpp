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
#include "text/ascii.hpp"
#include "text/unicode.hpp"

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
  } catch (const platform::ChildProcessError&) {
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
  const std::string lowered = text::ascii_lower(text);
  for (auto marker : kLaunchFailureMarkers) {
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace velora::media
