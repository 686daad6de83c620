/*
 * Finds the two sidecar tools, runs them with "-version" to learn whether they start, and turns
 * the outcome into a status or a user-facing error. A request for both statuses resolves the two
 * paths, then checks one tool on a second thread and the other on the calling thread. Both checks
 * share one mutex-guarded, process-wide table of earlier successes. An entry holds the identity
 * the file had when it passed, so a replaced file no longer matches and is launched again. Apart
 * from that, a text search recognises loader errors in a tool's output.
 */
#include "media/tools.hpp"

#include <array>
#include <future>
#include <map>
#include <mutex>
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

// Keep these in lower case: the searched text is lowered first, so a marker with a capital letter
// would never match.
constexpr std::array<std::string_view, 5> kLaunchFailureMarkers = {
    "dyld",
    "library not loaded",
    "image not found",
    "error while loading shared libraries",
    "the code execution cannot proceed because",
};

// The error_code overload makes a missing or unreadable path answer false instead of throwing.
bool regular_file_at(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The tool files that passed their probe, by path, with the identity they had then.
class ProbeSuccesses {
 public:
  bool holds(const fs::path& path, const platform::FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    auto it = passed_.find(path.native());
    // A path whose identity has changed counts as not passed; its old entry stays until the new
    // probe's result replaces or erases it.
    return it != passed_.end() && it->second == identity;
  }
  void remember(const fs::path& path, const platform::FileIdentity& identity) {
    std::lock_guard lock(mutex_);
    passed_[path.native()] = identity;
  }
  void forget(const fs::path& path) {
    std::lock_guard lock(mutex_);
    passed_.erase(path.native());
  }

 private:
  std::mutex mutex_;
  std::map<std::string, platform::FileIdentity> passed_;
};

ProbeSuccesses& probe_successes() {
  // Initialisation of a function-local static is thread-safe, which matters because both probe
  // threads may arrive here first.
  static ProbeSuccesses successes;
  return successes;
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
                                        {platform::Stdio::Discard, platform::Stdio::Discard, {}});
    status.runnable = child.wait().success();
  } catch (const platform::ChildProcessError&) {
    status.runnable = false;
  }
  return status;
}

ToolStatus checked_tool_status(std::string_view name, const fs::path& path, ToolCheck check) {
  const auto before = platform::file_identity(path);
  // Without an identity for the file there is nothing to compare, so the tool is probed even under
  // ReuseSuccess.
  if (check == ToolCheck::ReuseSuccess && before && probe_successes().holds(path, *before)) {
    return ToolStatus{std::string(name), platform::display(path), true, true};
  }
  ToolStatus status = tool_status(name, path);
  // Remembered only when the file probed is still the one identified before the probe.
  if (status.runnable && before && platform::file_identity(path) == before) {
    probe_successes().remember(path, *before);
  } else {
    // Also reached when the tool ran well but its file changed meanwhile: this status still says
    // runnable, yet the next check launches the tool again.
    probe_successes().forget(path);
  }
  return status;
}

MediaToolsStatus media_tools_status(ToolCheck check) {
  const fs::path ffmpeg_path = expected_sidecar_path(kFfmpeg);
  const fs::path ffprobe_path = expected_sidecar_path(kFfprobe);
  MediaToolsStatus status;
  status.target_triple = config::kTargetTriple;
  // Each probe is mostly the tool's start-up (loading its libraries): the two run side by side.
  std::future<ToolStatus> ffprobe;
  try {
    // The lambda uses the path and `check` by reference. Should the check below throw, the
    // future's destructor waits for this thread, and since the future is declared after the paths
    // it is destroyed before them.
    ffprobe = std::async(std::launch::async,
                         [&] { return checked_tool_status(kFfprobe, ffprobe_path, check); });
  } catch (const std::system_error&) {
    // No thread to spare: one after the other.
  }
  // Runs here while the other probe is under way; calling get() before this would put the two one
  // after the other.
  status.ffmpeg = checked_tool_status(kFfmpeg, ffmpeg_path, check);
  status.ffprobe =
      ffprobe.valid() ? ffprobe.get() : checked_tool_status(kFfprobe, ffprobe_path, check);
  status.ready = status.ffmpeg.runnable && status.ffprobe.runnable;
  return status;
}

void require_tools_ready(const MediaToolsStatus& status) {
  if (status.ready) return;
  // With both files present, not ready means that at least one failed its probe. If either is
  // absent the installation message is used, even when the other is present but broken.
  if (status.ffmpeg.present && status.ffprobe.present)
    throw AppError::message("Media tools failed to start on this device. Reinstall Velora.");
  throw AppError::message("Media tools are not installed. Add FFmpeg and FFprobe sidecars first.");
}

bool is_tool_launch_failure(std::string_view text) {
  const std::string lowered = text::ascii_lower(text);
  for (auto marker : kLaunchFailureMarkers) {
    // For example, "Library not loaded: x" is lowered to "library not loaded: x" and matches the
    // second marker.
    if (lowered.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace velora::media
