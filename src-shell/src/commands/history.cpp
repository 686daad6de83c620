/*
 * Connects three page calls to the history store. Each handler opens the store anew for its one
 * call, so no history is held in memory here between calls. Reading and adding answer with history
 * as JSON, while clearing answers null.
 */
#include "commands/history.hpp"

#include "history/store.hpp"
#include "logging/log.hpp"

namespace velora::commands {
namespace {
constexpr const char* kTarget = "velora_lib::commands::history";
}

void register_history_commands(bridge::CommandTable& table) {
  using bridge::ErrorForm;
  using bridge::Runs;
  table.add<>("get_history", Runs::Main, ErrorForm::Object, {}, [](const bridge::AppHandle&) {
    return history::to_json(history::HistoryStore::open().load());
  });
  table.add<history::HistoryEntries>(
      "add_history", Runs::Main, ErrorForm::Object, {"entries"},
      [](const bridge::AppHandle&, const history::HistoryEntries& added) {
        LOG_INFO(kTarget, "add_history entries={}", added.entries.size());
        // The answer comes from what prepend returns, so nothing is loaded a second time here.
        return history::to_json(history::HistoryStore::open().prepend(added.entries));
      });
  table.add<>("clear_history", Runs::Main, ErrorForm::Object, {}, [](const bridge::AppHandle&) {
    LOG_INFO(kTarget, "clear_history");
    history::HistoryStore::open().clear();
    return json::Json(nullptr);
  });
}

}  // namespace velora::commands
