/*
 * Keeps the list of finished jobs in one JSON file. Changes go through storage::locked_update,
 * whose callback loads, merges and stores; reading decodes the whole file strictly, and writing
 * replaces the whole file. A file that does not decode is moved aside, and the list starts again
 * empty.
 */
#include "history/store.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

#include "error.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "storage/json_file.hpp"

namespace velora::history {
namespace {

constexpr const char* kTarget = "velora_lib::history::store";

bool known_status(const std::string& status) {
  return status == "completed" || status == "failed" || status == "cancelled";
}

}  // namespace

json::Json HistoryEntry::to_json() const {
  json::Json out = json::Json::object();
  out["id"] = id;
  out["at"] = at;
  out["fileName"] = file_name;
  out["speed"] = speed;
  out["status"] = status;
  out["outputPath"] = json::from_optional(output_path);
  out["error"] = json::from_optional(error);
  out["audio"] = json::from_optional(audio);
  return out;
}

// Keys it does not know are ignored. One bad entry makes the whole list fail, and load then sets
// the file aside.
HistoryEntry HistoryEntry::from_json(const json::Json& value) {
  const json::Json& object = json::as_object(value, "struct HistoryEntry");
  HistoryEntry entry;
  entry.id = json::as_string(json::field(object, "id"));
  entry.at = json::as_f64(json::field(object, "at"));
  entry.file_name = json::as_string(json::field(object, "fileName"));
  entry.speed = json::as_f64(json::field(object, "speed"));
  // Zero and negative speeds are refused, while `at` may be negative. A number that is not finite
  // would be written as null, which as_f64 refuses on the next load.
  if (!std::isfinite(entry.at) || !std::isfinite(entry.speed) || entry.speed <= 0)
    throw json::DecodeError("invalid history entry time or speed");
  entry.status = json::as_string(json::field(object, "status"));
  if (!known_status(entry.status))
    throw json::DecodeError("unknown status " + json::describe(json::field(object, "status")));
  if (const json::Json* output = json::optional_field(object, "outputPath"))
    entry.output_path = json::as_string(*output);
  if (const json::Json* error = json::optional_field(object, "error"))
    entry.error = json::as_string(*error);
  if (const json::Json* audio = json::optional_field(object, "audio"))
    entry.audio = json::as_string(*audio);
  return entry;
}

HistoryEntries HistoryEntries::from_json(const json::Json& value) {
  HistoryEntries out;
  for (const json::Json& entry : json::as_array(value))
    out.entries.push_back(HistoryEntry::from_json(entry));
  return out;
}

json::Json to_json(const std::vector<HistoryEntry>& entries) {
  json::Json out = json::Json::array();
  for (const HistoryEntry& entry : entries) out.push_back(entry.to_json());
  return out;
}

HistoryStore HistoryStore::open() {
  return HistoryStore(storage::config_dir() / "history.json");
}

std::vector<HistoryEntry> HistoryStore::load() const {
  std::string problem;
  try {
    const auto text = storage::read_text(path_, "Could not read history.");
    // No text means no history yet: nothing is moved and no warning is logged.
    if (!text) return {};
    std::vector<HistoryEntry> entries =
        HistoryEntries::from_json(json::parse_strict(*text)).entries;
    // Entries are newest first, so cutting the tail drops the oldest: of 620, the first 500 stay.
    if (entries.size() > kMaxEntries) entries.resize(kMaxEntries);
    return entries;
  } catch (const AppError& error) {
    // AppError does not derive from std::exception, so it needs its own handler. The log prefers
    // the technical detail to the text for the user.
    problem = error.technical().value_or(error.user_message());
  } catch (const json::DecodeError& error) {
    problem = error.what();
  }
  // Whatever the file holds is kept for the user to look at; History itself starts afresh.
  std::filesystem::path aside = path_;
  // Appends to the full name, giving history.json.bad; replace_extension would give history.bad.
  aside += ".bad";
  std::error_code ec;
  // With an error code a failed move does not throw, so load still returns an empty list.
  std::filesystem::rename(path_, aside, ec);
  if (ec) {
    LOG_WARN(kTarget, "history unreadable path={} error={} kept_aside=false move_error={}",
             platform::display(path_), problem, ec.message());
  } else {
    LOG_WARN(kTarget, "history unreadable path={} error={} kept_as={}", platform::display(path_),
             problem, platform::display(aside));
  }
  return {};
}

std::vector<HistoryEntry> HistoryStore::prepend(const std::vector<HistoryEntry>& entries) const {
  return storage::locked_update(path_, "Could not save History.", [&] {
    std::vector<HistoryEntry> all = entries;
    // Read inside the callback, so the merge starts from the file as it is now and not from an
    // earlier read.
    std::vector<HistoryEntry> stored = load();
    all.insert(all.end(), std::make_move_iterator(stored.begin()),
               std::make_move_iterator(stored.end()));
    // With 3 new entries and 499 stored, the 2 oldest go.
    if (all.size() > kMaxEntries) all.resize(kMaxEntries);
    store(all);
    return all;
  });
}

void HistoryStore::clear() const {
  // The file stays, holding an empty array.
  storage::locked_update(path_, "Could not save History.", [&] { store({}); });
}

void HistoryStore::store(const std::vector<HistoryEntry>& entries) const {
  std::string bytes;
  try {
    // The text is complete before the file is touched, so a failure here leaves the stored history
    // as it was.
    bytes = json::dump_pretty(to_json(entries));
  } catch (const std::exception& ex) {
    throw AppError::with_technical("Could not save History.", ex.what());
  }
  storage::replace(path_, bytes, {"Could not save History.", "Could not save History."});
}

}  // namespace velora::history
