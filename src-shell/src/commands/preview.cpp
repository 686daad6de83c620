#include "commands/preview.hpp"

#include <string>
#include <utility>

#include "commands/app_state.hpp"
#include "error.hpp"
#include "logging/log.hpp"
#include "media/preview.hpp"
#include "settings/store.hpp"
#include "text/number.hpp"

namespace velora::commands {

namespace {

constexpr const char* kTarget = "velora_lib::commands::preview";

// The settings a run takes that shape its output: WebM's video encoder.
media::ProcessRequest as_a_run_makes_it(media::ProcessRequest request) {
  try {
    request.webm_av1 = settings::SettingsStore::open().load().webm_video == "av1";
  } catch (const AppError& error) {
    LOG_WARN(kTarget, "settings not read, defaults used: {}", error.user_message());
  }
  return request;
}

}  // namespace

void register_preview_commands(bridge::CommandTable& table) {
  using bridge::ErrorForm;
  using bridge::Runs;

  // A playable stand-in for a source the web view cannot decode: 20 s around the position.
  table.add<std::string, double>(
      "make_preview", Runs::Pool, ErrorForm::Object, {"path", "positionSecs"},
      [](const bridge::AppHandle& app, std::string path, double position) {
        LOG_INFO(kTarget, "make_preview position={} path={}", text::shortest_decimal(position),
                 path);
        return media::make_preview(app.state->previews, path, position).to_json();
      });

  // Five seconds of the source made as the run would make them, with the settings a run takes.
  table.add<media::ProcessRequest, double>(
      "make_sample", Runs::Pool, ErrorForm::Object, {"request", "positionSecs"},
      [](const bridge::AppHandle& app, media::ProcessRequest request, double position) {
        LOG_INFO(kTarget, "make_sample speed={} position={} input={}",
                 text::shortest_decimal(request.speed), text::shortest_decimal(position),
                 request.input_path);
        return media::make_sample(app.state->previews, as_a_run_makes_it(request), position)
            .to_json();
      });

  // How big the run's output will be, measured on stretches of the source.
  table.add<media::ProcessRequest>(
      "estimate_size", Runs::Pool, ErrorForm::Object, {"request"},
      [](const bridge::AppHandle& app, media::ProcessRequest request) {
        LOG_INFO(kTarget, "estimate_size speed={} input={}", text::shortest_decimal(request.speed),
                 request.input_path);
        return media::estimate_output_size(app.state->previews, as_a_run_makes_it(request))
            .to_json();
      });

  // The row was deselected or the panel closed: whatever is being made for it stops.
  table.add<>("cancel_preview", Runs::Now, ErrorForm::None, {}, [](const bridge::AppHandle& app) {
    const std::size_t stopped = app.state->previews.cancel_all();
    LOG_INFO(kTarget, "cancel_preview stopped={}", stopped);
    return json::Json(stopped > 0);
  });
}

}  // namespace velora::commands
