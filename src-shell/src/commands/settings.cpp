/*
 * Reads and changes the stored settings for the page. Each handler opens the settings store for
 * its one call and answers with settings as JSON, so the page can take its new state from the
 * reply to a save.
 */
#include "commands/settings.hpp"

#include <optional>
#include <string>

#include "logging/log.hpp"
#include "settings/store.hpp"

namespace velora::commands {

void register_settings_commands(bridge::CommandTable& table) {
  using bridge::ErrorForm;
  using bridge::Runs;
  table.add<>("get_settings", Runs::Main, ErrorForm::Object, {}, [](const bridge::AppHandle&) {
    return settings::SettingsStore::open().load().to_json();
  });
  table.add<std::optional<std::string>>(
      "save_export_dir", Runs::Main, ErrorForm::Object, {"exportDir"},
      [](const bridge::AppHandle&, std::optional<std::string> export_dir) {
        LOG_INFO("velora_lib::commands::settings", "save_export_dir={}",
                 settings::debug_form(export_dir));
        // An empty optional is passed on as it is, not turned into an empty string, so the store
        // can tell no folder from a given one.
        return settings::SettingsStore::open().save_export_dir(export_dir).to_json();
      });
  // What the window remembers between starts.
  table.add<settings::PreferencesChange>(
      "save_preferences", Runs::Main, ErrorForm::Object, {"change"},
      [](const bridge::AppHandle&, const settings::PreferencesChange& change) {
        LOG_INFO("velora_lib::commands::settings", "save_preferences");
        // The change is applied to the settings object the store hands to the callback, so no full
        // copy of the settings has to come from the page. The callback borrows change and must run
        // before update returns.
        return settings::SettingsStore::open()
            .update([&](settings::AppSettings& s) { change.apply(s); })
            .to_json();
      });
}

}  // namespace velora::commands
