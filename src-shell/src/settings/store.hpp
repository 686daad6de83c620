// The store of the user's settings: settings.json in the configuration folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "settings/model.hpp"

namespace velora::settings {

// The text settings.json holds for the given settings: two-space indent, no final line feed.
std::string encode_settings(const AppSettings& settings);

class SettingsStore {
 public:
  // A store for the given settings.json.
  explicit SettingsStore(std::filesystem::path path) : path_(std::move(path)) {}

  // The store of settings.json in the configuration folder, which is created if needed.
  // Throws AppError.
  static SettingsStore open();

  const std::filesystem::path& path() const { return path_; }

  // The stored settings; the defaults when settings.json is missing or blank. Throws AppError.
  AppSettings load() const;
  // Checks the folder (an absent or blank text clears the setting), stores it and returns the
  // settings as stored. Throws AppError; nothing is written when a check fails.
  AppSettings save_export_dir(const std::optional<std::string>& export_dir) const;
  // Reads the stored settings, applies the change and stores the result, which it returns.
  // Throws AppError; nothing is written when reading fails.
  AppSettings update(const std::function<void(AppSettings&)>& change) const;

 private:
  std::filesystem::path path_;
};

// The argument as a log record shows it: None, or Some("...") with quotes, backslashes and
// control characters escaped.
std::string debug_form(const std::optional<std::string>& value);

}  // namespace velora::settings
