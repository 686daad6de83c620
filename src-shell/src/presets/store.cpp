/*
 * Keeps the user's presets as one JSON list that is read and rewritten whole. Saving and deleting
 * follow the same path: check the arguments, then inside storage::locked_update read the file,
 * change the list in memory and write it back. The store object holds just the path and no cached
 * list, so each call starts from what the file says. Decoding and encoding failures become
 * AppError with the technical text attached.
 */
#include "presets/store.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "storage/json_file.hpp"
#include "text/ascii.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace velora::presets {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velora_lib::presets::store";

}  // namespace

json::Json PresetFile::to_json() const {
  json::Json list = json::Json::array();
  for (const auto& preset : presets) list.push_back(preset.to_json());
  json::Json out = json::Json::object();
  out["presets"] = std::move(list);
  return out;
}

PresetFile PresetFile::from_json(const json::Json& value) {
  const json::Json& object = json::as_object(value, "struct PresetFile");
  PresetFile file;
  auto it = object.find("presets");
  if (it == object.end()) return file;
  for (const auto& item : json::as_array(*it)) file.presets.push_back(Preset::from_json(item));
  return file;
}

std::string new_custom_id() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return fmt::format("custom-{}", ms > 0 ? ms : 0);
}

std::size_t delete_custom(std::vector<Preset>& presets, std::string_view id) {
  // Duplicate ids in the list all go at once, so the count can be above 1.
  return std::erase_if(presets, [&](const Preset& p) { return p.id == id; });
}

std::string encode_presets(const std::vector<Preset>& presets) {
  return json::dump_pretty(PresetFile{presets}.to_json());
}

PresetStore PresetStore::open() {
  return PresetStore(storage::config_dir() / "presets.json");
}

namespace {

constexpr std::string_view kInvalidFile =
    "Saved presets file is invalid. Fix or delete presets.json.";
constexpr std::string_view kWriteFailed = "Could not write presets file.";

// A fresh id no preset in the list has: new_custom_id(), or the next free millisecond after it
// (two saves, in this process or another, can fall in the same millisecond).
std::string unique_custom_id(const std::vector<Preset>& presets) {
  // The clock alone does not make an id unique, so the list is searched too. With custom-1000 and
  // custom-1001 taken and the clock at 1000, the loop tries 1001, then 1002, and returns
  // custom-1002.
  std::string id = new_custom_id();
  const auto taken = [&](const std::string& candidate) {
    return std::any_of(presets.begin(), presets.end(),
                       [&](const Preset& p) { return p.id == candidate; });
  };
  if (!taken(id)) return id;
  // Relies on new_custom_id writing "custom-" followed by digits only; another format would make
  // std::stoll throw or misread the number.
  long long ms = std::stoll(id.substr(std::string_view("custom-").size()));
  do {
    id = fmt::format("custom-{}", ++ms);
  } while (taken(id));
  return id;
}

}  // namespace

std::vector<Preset> PresetStore::read_file() const {
  auto text = storage::read_text(path_, "Could not read saved presets.", kInvalidFile);
  if (!text) return {};
  PresetFile file;
  try {
    file = PresetFile::from_json(json::parse_strict(*text));
  } catch (const json::DecodeError& ex) {
    throw AppError::with_technical(std::string(kInvalidFile), ex.what());
  }
  // The file's own kind is overridden, so an entry marked "builtIn" comes back as custom. These
  // repairs reach the disk only when a later save or delete writes the list back.
  for (auto& preset : file.presets) {
    preset.kind = PresetKind::Custom;
    if (preset.id.empty()) preset.id = new_custom_id();
  }
  return std::move(file.presets);
}

void PresetStore::write_file(const std::vector<Preset>& presets) const {
  // Encoding finishes before storage::replace is called, so a failure here leaves the existing
  // file untouched.
  std::string bytes;
  try {
    bytes = encode_presets(presets);
  } catch (const std::exception& ex) {
    throw AppError::with_technical("Could not encode presets for save.", ex.what());
  }
  storage::replace(path_, bytes, {kWriteFailed, "Could not finalize presets file."});
}

Preset PresetStore::save_custom(std::string_view name, double speed, bool preserve_pitch) const {
  // A view into the caller's name, copied into a string only when the preset is built.
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) throw AppError::message("Preset name cannot be empty.");
  if (text::code_point_count(trimmed) > kMaxNameChars)
    throw AppError::message("Preset name is too long. Use 64 characters or fewer.");
  // The finite check is needed for NaN, which compares false against both bounds and would
  // otherwise pass.
  if (!std::isfinite(speed) || speed < kMinSpeed || speed > kMaxSpeed) {
    throw AppError::message(fmt::format("Speed must be between {}x and {}x.",
                                        text::shortest_decimal(kMinSpeed),
                                        text::shortest_decimal(kMaxSpeed)));
  }
  // The read belongs inside the callback: a list read before it could be out of date by the time
  // of writing, and another save would be lost. The name check and the id choice depend on that
  // same list.
  Preset preset = storage::locked_update(path_, kWriteFailed, [&] {
    std::vector<Preset> presets = read_file();
    // Case is ignored for ASCII letters only, so "Lecture" clashes with "lecture" but "É" does not
    // clash with "é". Only names from the file are compared; a built-in name such as "Normal 1x"
    // can be used.
    if (std::any_of(presets.begin(), presets.end(),
                    [&](const Preset& p) { return text::equals_ascii_ci(p.name, trimmed); }))
      throw AppError::message(
          "A custom preset with that name already exists. Choose another name.");

    Preset added{unique_custom_id(presets), std::string(trimmed), speed, preserve_pitch,
                 PresetKind::Custom};
    presets.push_back(added);
    write_file(presets);
    return added;
  });
  LOG_INFO(kTarget, "saved custom preset id={} name={}", preset.id, preset.name);
  return preset;
}

void PresetStore::delete_by_id(std::string_view id) const {
  // Built-in presets come from code, not from the file, so this prefix test gives them their own
  // message before the file is read.
  if (id.starts_with("builtin-")) throw AppError::message("Built-in presets cannot be deleted.");
  storage::locked_update(path_, kWriteFailed, [&] {
    std::vector<Preset> presets = read_file();
    // Throwing here skips the write, so an unknown id does not cause the file to be rewritten.
    if (delete_custom(presets, id) == 0) throw AppError::message("That preset was not found.");
    write_file(presets);
  });
  LOG_INFO(kTarget, "deleted custom preset id={}", id);
}

}  // namespace velora::presets
