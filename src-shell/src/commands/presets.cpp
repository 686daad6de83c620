/*
 * Lists, saves and deletes speed presets for the page. Three small functions do the work and the
 * registered handlers only unpack arguments for them. Each call opens the preset store again, so
 * changes to the stored presets show up in the next listing without any cache to refresh.
 */
#include "commands/presets.hpp"

#include "logging/log.hpp"
#include "presets/model.hpp"
#include "presets/store.hpp"
#include "text/number.hpp"

namespace velora::commands {

namespace {

constexpr std::string_view kTarget = "velora_lib::commands::presets";

json::Json list_presets() {
  const auto store = presets::PresetStore::open();
  json::Json out = json::Json::array();
  // Built-in presets come from code and custom ones from the store's file; the custom ones are
  // appended, so the built-ins lead the list. With 3 built-in and 2 custom presets, the custom
  // ones are at indexes 3 and 4. Equal names or ids are not merged here.
  std::vector<presets::Preset> all = presets::built_in_presets();
  std::vector<presets::Preset> custom = store.read_file();
  all.insert(all.end(), custom.begin(), custom.end());
  for (const auto& preset : all) out.push_back(preset.to_json());
  return out;
}

json::Json save_preset(const std::string& name, double speed, bool preserve_pitch) {
  LOG_INFO(kTarget, "save_preset name={} speed={} pitch={}", name, text::shortest_decimal(speed),
           preserve_pitch);
  const auto store = presets::PresetStore::open();
  return store.save_custom(name, speed, preserve_pitch).to_json();
}

json::Json delete_preset(const std::string& id) {
  LOG_INFO(kTarget, "delete_preset id={}", id);
  const auto store = presets::PresetStore::open();
  store.delete_by_id(id);
  // nullptr converts to a JSON null, which is the whole answer when the delete does not throw.
  return nullptr;
}

}  // namespace

void register_preset_commands(bridge::CommandTable& table) {
  using bridge::ErrorForm;
  using bridge::Runs;
  table.add<>("list_presets", Runs::Main, ErrorForm::Object, {},
              [](const bridge::AppHandle&) { return list_presets(); });
  table.add<std::string, double, bool>(
      "save_preset", Runs::Main, ErrorForm::Object, {"name", "speed", "preservePitch"},
      [](const bridge::AppHandle&, std::string name, double speed, bool preserve_pitch) {
        return save_preset(name, speed, preserve_pitch);
      });
  table.add<std::string>(
      "delete_preset", Runs::Main, ErrorForm::Object, {"id"},
      [](const bridge::AppHandle&, std::string id) { return delete_preset(id); });
}

}  // namespace velora::commands
