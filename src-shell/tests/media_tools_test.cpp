/*
 * Checks how the ffmpeg and ffprobe helpers are located, tried out and reported. Small shell
 * scripts stand for working and broken tools, so that presence and the ability to run can be
 * tested apart. The sidecar test instead uses the real locations beside the test executable. The
 * last test turns combinations of those two flags into the message shown to the user, or none when
 * both tools run.
 */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "config.hpp"
#include "error.hpp"
#include "json/json.hpp"
#include "media/tools.hpp"
#include "platform/paths.hpp"
#include "support/fixtures.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The permissions replace the whole mode with read, write and execute for the owner. Files written
// with test::write_file alone skip this step, which the "not-executable" case relies on.
fs::path write_script(const fs::path& path, const std::string& body) {
  test::write_file(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

TEST(MediaTools, LaunchFailureMarkers) {
  struct Case {
    std::string text;
    bool launch_failure;
  };
  // A marker may stand anywhere in the text and its case is ignored. Ordinary decoding errors must
  // not match, or a damaged clip would be taken for a broken installation.
  const Case cases[] = {
      {"dyld[123]: Library not loaded: @rpath/libavcodec.dylib", true},
      {"dyld: lazy symbol binding failed", true},
      {"LIBRARY NOT LOADED", true},
      {"Reason: image not found", true},
      {"ffprobe: error while loading shared libraries: libavdevice.so.59: cannot open shared "
       "object file: No such file or directory",
       true},
      {"The code execution cannot proceed because avcodec-60.dll was not found.", true},
      {"Error While Loading Shared Libraries", true},
      {"[h264 @ 0x5581] Invalid NAL unit size (1234 > 512).\nError splitting the input into NAL "
       "units.",
       false},
      {"clip.mp4: Invalid data found when processing input", false},
      {"library loaded", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_tool_launch_failure(c.text), c.launch_failure) << c.text;
}

TEST(MediaTools, ToolStatusOfAPath) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  // Succeeds only when the first argument is -version and otherwise exits with 9, so a runnable
  // result also proves which argument was passed.
  write_script(dir / "works", "[ \"$1\" = -version ] && exit 0; exit 9");
  write_script(dir / "fails", "echo 'broken' >&2; exit 1");
  // The shell kills itself, so the process ends by a signal and not with an exit code.
  write_script(dir / "killed", "kill -9 $$");
  test::write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  fs::create_symlink(dir / "works", dir / "link-to-works");
  struct Case {
    std::string name;
    bool present;
    bool runnable;
  };
  // Present means a file, reached through a link if need be, so a folder does not count. Runnable
  // needs a successful exit as well, which is why a file can be present but not runnable.
  const Case cases[] = {
      {"works", true, true},     {"link-to-works", true, true},   {"fails", true, false},
      {"killed", true, false},   {"not-executable", true, false}, {"folder", false, false},
      {"missing", false, false},
  };
  for (const auto& c : cases) {
    ToolStatus status = tool_status("ffprobe", dir / c.name);
    EXPECT_EQ(status.name, "ffprobe");
    EXPECT_EQ(status.expected_path, (dir / c.name).string());
    EXPECT_EQ(status.present, c.present) << c.name;
    EXPECT_EQ(status.runnable, c.runnable) << c.name;
  }
}

TEST(MediaTools, SidecarsBesideTheExecutable) {
  // This test needs ffmpeg and ffprobe next to the test binary, and both must start; otherwise the
  // ready checks below fail.
  const fs::path exe_dir = platform::executable_path().parent_path();
  EXPECT_EQ(expected_sidecar_path("ffmpeg"), exe_dir / "ffmpeg");
  EXPECT_EQ(expected_sidecar_path("ffprobe"), exe_dir / "ffprobe");
  // Not beside the executable: the development folder with the target-suffixed name.
  const fs::path fallback = expected_sidecar_path("velora-no-such-tool");
  EXPECT_EQ(fallback.parent_path(), fs::path(VELORA_SOURCE_DIR) / "src-shell" / "binaries");
  EXPECT_EQ(fallback.filename().string(),
            std::string("velora-no-such-tool-") + std::string(config::kTargetTriple));

  MediaToolsStatus status = media_tools_status();
  EXPECT_TRUE(status.ready);
  EXPECT_TRUE(status.ffmpeg.runnable);
  EXPECT_TRUE(status.ffprobe.runnable);
  auto tool_json = [](const char* name, const fs::path& path) {
    json::Json tool = json::Json::object();
    tool["name"] = name;
    tool["expectedPath"] = path.string();
    tool["present"] = true;
    tool["runnable"] = true;
    return tool;
  };
  json::Json expected = json::Json::object();
  expected["targetTriple"] = config::kTargetTriple;
  expected["ffmpeg"] = tool_json("ffmpeg", exe_dir / "ffmpeg");
  expected["ffprobe"] = tool_json("ffprobe", exe_dir / "ffprobe");
  expected["ready"] = true;
  EXPECT_EQ(json::dump(status.to_json()), json::dump(expected));
}

TEST(MediaTools, ReadinessMessages) {
  auto tool = [](bool present, bool runnable) { return ToolStatus{"t", "/x", present, runnable}; };
  auto status = [](ToolStatus ffmpeg, ToolStatus ffprobe) {
    // Ready is worked out from the two runnable flags, so no row can contradict itself.
    return MediaToolsStatus{"triple", ffmpeg, ffprobe, ffmpeg.runnable && ffprobe.runnable};
  };
  const std::string broken = "Media tools failed to start on this device. Reinstall Velora.";
  const std::string missing =
      "Media tools are not installed. Add FFmpeg and FFprobe sidecars first.";
  struct Case {
    MediaToolsStatus status;
    std::optional<std::string> message;
  };
  // A missing tool outranks a broken one: with ffmpeg absent and ffprobe present but failing, the
  // message is about installing.
  const Case cases[] = {
      {status(tool(true, true), tool(true, true)), std::nullopt},
      {status(tool(true, false), tool(true, true)), broken},
      {status(tool(true, false), tool(true, false)), broken},
      {status(tool(true, true), tool(false, false)), missing},
      {status(tool(false, false), tool(true, false)), missing},
      {status(tool(false, false), tool(false, false)), missing},
  };
  for (const auto& c : cases) {
    try {
      require_tools_ready(c.status);
      // Reached only when nothing was thrown, so it fails for a row that expected a message.
      EXPECT_FALSE(c.message);
    } catch (const AppError& error) {
      // If a ready row throws, the placeholder makes this comparison fail with readable text,
      // where reading the empty optional would not.
      EXPECT_EQ(error.user_message(), c.message.value_or("(ready)"));
      EXPECT_FALSE(error.technical());
    }
  }
}

}  // namespace
}  // namespace velora::media
