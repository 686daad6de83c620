/*
 * Reads the settings from their JSON file and writes them back whole. The writes here all pass
 * through update(), which loads the file afresh, hands the settings to a callback and replaces the
 * file, all inside one storage::locked_update call; save_export_dir() puts its folder checks in
 * front of that. The store holds no settings itself, just the path, so load() reads the file on
 * each call.
 */
#include "settings/store.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <exception>

#include <fmt/format.h>

#include "error.hpp"
#include "storage/json_file.hpp"
#include "text/escape.hpp"
#include "text/unicode.hpp"

namespace velora::settings {
namespace fs = std::filesystem;

std::string encode_settings(const AppSettings& settings) {
  return json::dump_pretty(settings.to_json());
}

SettingsStore SettingsStore::open() {
  return SettingsStore(storage::config_dir() / "settings.json");
}

namespace {

constexpr std::string_view kInvalidFile = "Settings file is invalid. Fix or delete settings.json.";
constexpr std::string_view kWriteFailed = "Could not write settings.";

}  // namespace

AppSettings SettingsStore::load() const {
  auto text = storage::read_text(path_, "Could not read settings.", kInvalidFile);
  // Having no file is a normal start, not an error; update() builds the first file from these
  // defaults.
  if (!text) return AppSettings{};
  try {
    return AppSettings::from_json(json::parse_strict(*text));
  } catch (const json::DecodeError& ex) {
    // Since update() loads first, a file that cannot be decoded makes saving fail too, so a broken
    // settings.json is not overwritten with defaults.
    throw AppError::with_technical(std::string(kInvalidFile), ex.what());
  }
}

AppSettings SettingsStore::save_export_dir(const std::optional<std::string>& export_dir) const {
  // Stays empty unless a folder passes the checks: " /srv/out " is checked and stored as
  // "/srv/out", while "   " clears the setting.
  std::optional<std::string> value;
  if (export_dir) {
    const std::string_view trimmed = text::trim(*export_dir);
    if (!trimmed.empty()) {
      const std::string dir(trimmed);
      struct stat st {};
      // stat() follows symbolic links: a link to a folder counts as a folder. A path with a NUL
      // byte names no file at all (the system call would see only the part before it).
      if (dir.find('\0') != std::string::npos)
        throw AppError::message("The export folder does not exist.");
      if (::stat(dir.c_str(), &st) != 0) {
        throw AppError::message(errno == ENAMETOOLONG ? "The path is too long."
                                                      : "The export folder does not exist.");
      }
      if (!S_ISDIR(st.st_mode)) throw AppError::message("The export path is not a folder.");
      value = dir;
    }
  }

  // The callback moves from `value`, so it is good for one run.
  return update([&](AppSettings& settings) { settings.export_dir = std::move(value); });
}

AppSettings SettingsStore::update(const std::function<void(AppSettings&)>& change) const {
  return storage::locked_update(path_, kWriteFailed, [&] {
    // Loading inside the callback applies the change to what the file holds now, not to an older
    // copy the caller may have.
    AppSettings settings = load();
    change(settings);
    std::string bytes;
    try {
      // Encoding comes before the replacement, so a failure here leaves the file as it was.
      bytes = encode_settings(settings);
    } catch (const std::exception& ex) {
      throw AppError::with_technical("Could not encode settings.", ex.what());
    }
    storage::replace(path_, bytes, {kWriteFailed, "Could not finalize settings file."});
    return settings;
  });
}

// The debug form's escapes: quotes and backslashes, \n \r \t \0 and \u{X} for the rest.
constexpr text::EscapeStyle kDebugEscapes{.quotes = true,
                                          .backspace_formfeed = false,
                                          .nul = true,
                                          .del = true,
                                          .numeric = "\\u{{{:x}}}"};

// An empty text gives Some("") and an absent one None, so a log tells them apart.
std::string debug_form(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  text::append_escaped(out, *value, kDebugEscapes);
  out += "\")";
  return out;
}

}  // namespace velora::settings
