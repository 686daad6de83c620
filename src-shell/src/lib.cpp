/*
 * Prepares the process before calls are served: installs the global logger, gathers the command
 * groups into one table and writes the start-up records. configure_logging has to come before
 * setup_hook, because records written while no logger is installed are lost. command_table builds
 * a fresh table on each call and depends on neither of the others.
 */
#include "lib.hpp"

#include "commands/app.hpp"
#include "commands/history.hpp"
#include "commands/media.hpp"
#include "commands/presets.hpp"
#include "commands/preview.hpp"
#include "commands/process.hpp"
#include "commands/settings.hpp"
#include "commands/support.hpp"
#include "commands/updater.hpp"
#include "config.hpp"
#include "error.hpp"
#include "media/job.hpp"
#include "media/preview.hpp"
#include "panic.hpp"
#include "platform/paths.hpp"
#include "support/log_dir.hpp"

namespace velora {

void configure_logging(log::Console console) {
  log::Options options;
  options.console = console;
  // The current file is velora.log. A line that would take it past 5,000,000 bytes makes it rotate
  // first, and five rotated files are kept.
  options.file = log::FileOptions{platform::app_log_dir(), "velora", 5'000'000, 5};
  log::install(std::make_shared<log::Logger>(std::move(options)));
}

bridge::CommandTable command_table() {
  bridge::CommandTable table;
  commands::register_app_commands(table);
  commands::register_preset_commands(table);
  commands::register_settings_commands(table);
  commands::register_history_commands(table);
  commands::register_support_commands(table);
  commands::register_media_commands(table);
  commands::register_process_commands(table);
  commands::register_preview_commands(table);
  commands::register_updater_commands(table);
  return table;
}

void setup_hook() {
  install_panic_hook();
  LOG_INFO("velora_lib", "Velora backend starting");
  LOG_INFO("velora_lib", "version={}", config::kVersion);
  try {
    LOG_INFO("velora_lib", "log_dir={}", support::log_dir_string());
  } catch (const AppError&) {
    // The folder was already made by the logging facility; a failure here is not reported.
  }
}

}  // namespace velora
