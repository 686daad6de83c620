/*
 * Offers the page three read-only questions about the tools, one video and the machine. Each
 * handler hands its argument to the media layer and turns the returned struct into JSON, with no
 * state kept here. The handlers differ in how errors reach the page: as text, as an object, or not
 * at all for the hardware profile.
 */
#include "commands/media.hpp"

#include <optional>
#include <string>

#include "logging/log.hpp"
#include "media/ffprobe.hpp"
#include "media/hardware.hpp"
#include "media/tools.hpp"

namespace velora::commands {

namespace {
constexpr const char* kTarget = "velora_lib::commands::media";
}

void register_media_commands(bridge::CommandTable& table) {
  using bridge::ErrorForm;
  using bridge::Runs;

  table.add<>(
      "get_media_tools_status", Runs::Main, ErrorForm::Text, {}, [](const bridge::AppHandle&) {
        // The page asks for the status to tell the user: every tool is launched again.
        const media::MediaToolsStatus status = media::media_tools_status(media::ToolCheck::Fresh);
        LOG_INFO(kTarget,
                 "media tools status: ready={} ffmpeg_runnable={} ffprobe_runnable={} "
                 "triple={}",
                 status.ready, status.ffmpeg.runnable, status.ffprobe.runnable,
                 status.target_triple);
        return status.to_json();
      });

  table.add<std::string>("inspect_video", Runs::Main, ErrorForm::Object, {"path"},
                         [](const bridge::AppHandle&, std::string path) {
                           LOG_INFO(kTarget, "inspect_video path={}", path);
                           return media::inspect_video(path).to_json();
                         });

  table.add<std::optional<std::string>>(
      "get_hardware_profile", Runs::Main, ErrorForm::None, {"pathHint"},
      [](const bridge::AppHandle&, std::optional<std::string> path_hint) {
        // Without a hint the probe gets ".", the process's current directory, so it has a path to
        // look at even before a video is chosen.
        return media::probe(path_hint.value_or(".")).to_json();
      });
}

}  // namespace velora::commands
