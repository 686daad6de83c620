// The FFmpeg and FFprobe sidecars: where each is expected, whether it is there and starts, and how
// their failure to start shows in their error output.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "error.hpp"
#include "json/json.hpp"

namespace velora::media {

inline constexpr std::string_view kFfmpeg = "ffmpeg";
inline constexpr std::string_view kFfprobe = "ffprobe";

// The status of one tool.
struct ToolStatus {
  std::string name;           // "ffmpeg" or "ffprobe"
  std::string expected_path;  // display form of the path looked at
  bool present = false;       // a regular file is there (symbolic links count by their target)
  bool runnable = false;      // its "-version" probe exited with status 0

  // {"name", "expectedPath", "present", "runnable"}
  json::Json to_json() const;
};

// The status of both tools.
struct MediaToolsStatus {
  std::string target_triple;  // the triple the sidecars are built for (the build's own)
  ToolStatus ffmpeg;
  ToolStatus ffprobe;
  bool ready = false;  // both runnable

  // {"targetTriple", "ffmpeg", "ffprobe", "ready"}
  json::Json to_json() const;
};

// Where a tool is expected: beside the running executable when a regular file is there, else in
// the development sidecar folder as "<tool>-<target triple>" (whether or not it exists).
std::filesystem::path expected_sidecar_path(std::string_view tool);

// Looks at `path` and, when a regular file is there, runs it with "-version" (output discarded,
// no time limit). Never fails.
ToolStatus tool_status(std::string_view name, const std::filesystem::path& path);

// How media_tools_status treats a tool that passed its probe before.
enum class ToolCheck {
  // A tool that passed its "-version" probe earlier in this process and whose file is still the
  // very same (device, inode, size, modification and status-change times) counts as runnable
  // without being launched again. Any change, or a missing file, is probed afresh; a failed probe
  // is never remembered.
  ReuseSuccess,
  // Every present tool is launched again (the result is remembered as above).
  Fresh,
};

// tool_status, with an earlier success reused as `check` says. Never fails.
ToolStatus checked_tool_status(std::string_view name, const std::filesystem::path& path,
                               ToolCheck check);

// Both tools, resolved and probed side by side. Never fails.
MediaToolsStatus media_tools_status(ToolCheck check = ToolCheck::ReuseSuccess);

// For callers that need both tools: throws the AppError that tells the user why they are not
// ready ("Media tools failed to start on this device. Reinstall Velora." when both are present,
// else "Media tools are not installed. Add FFmpeg and FFprobe sidecars first."). Returns normally
// when `status.ready`.
void require_tools_ready(const MediaToolsStatus& status);

// Runs `work`, which needs the tools, without probing them first: they are probed only should it
// fail (a cancellation aside), and a tool that turns out missing or broken is then the error, in
// place of the work's own. A tool that passed its probe earlier is not launched again.
template <typename Work>
decltype(auto) with_tools_checked_on_failure(Work&& work) {
  try {
    return std::forward<Work>(work)();
  } catch (const AppError& error) {
    if (!error.is_cancelled()) require_tools_ready(media_tools_status());
    throw;
  }
}

// Whether a tool's error output says that the tool itself could not be loaded or started
// (missing shared libraries and the like), as opposed to rejecting its input.
bool is_tool_launch_failure(std::string_view text);

}  // namespace velora::media
