/*
 * Lets the page find the log folder, open it and export a support archive. The folder commands
 * take their location from the support layer and the export is passed on to it, while opening goes
 * through the opener in the application handle. Failures the handlers detect themselves become
 * command errors with a sentence for the user.
 */
#include "commands/support.hpp"

#include <array>
#include <cstdint>

#include "error.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "support/export.hpp"
#include "support/log_dir.hpp"
#include "text/unicode.hpp"

namespace velora::commands {

namespace {

constexpr const char* kTarget = "velora_lib::commands::support";

}  // namespace

void register_support_commands(bridge::CommandTable& table) {
  table.add<>("get_log_dir", bridge::Runs::Main, bridge::ErrorForm::Object, {},
              [](const bridge::AppHandle&) { return json::Json(support::log_dir_string()); });

  table.add<>("open_log_dir", bridge::Runs::Main, bridge::ErrorForm::Object, {},
              [](const bridge::AppHandle& app) {
                const std::string path = platform::display(support::log_dir());
                try {
                  // Thrown inside the try on purpose of control flow: a missing opener and a
                  // failed open both end in the same message, told apart by the detail.
                  if (!app.opener) throw std::runtime_error("no opener is available");
                  app.opener->open_path(path);
                } catch (const std::exception& ex) {
                  throw CommandError::failed("Could not open the log folder.", ex.what());
                }
                LOG_INFO(kTarget, "open_log_dir path={}", path);
                return json::Json(path);
              });

  table.add<std::string>(
      "export_support_zip", bridge::Runs::Main, bridge::ErrorForm::Object, {"outputPath"},
      [](const bridge::AppHandle&, std::string output_path) {
        // Trimming comes before the empty check, so a path of blanks alone becomes empty and is
        // refused, and the export receives the path without outer blanks.
        const std::string path = std::string(text::trim(output_path));
        if (path.empty())
          throw CommandError::failed("No save path was chosen for the support zip.");
        LOG_INFO(kTarget, "export_support_zip output={}", path);
        return support::export_support_zip(path).to_json();
      });
}

}  // namespace velora::commands
