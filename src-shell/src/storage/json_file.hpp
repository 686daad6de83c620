// The stored JSON files of the configuration folder (presets.json, settings.json): where the
// folder is, how such a file is read, and how it is replaced without ever being half-written.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/rename.hpp"

namespace velora::storage {

// The application configuration folder, created with any missing parents. Throws AppError:
// "Could not locate the app config folder." or "Could not create the app config folder.", both
// with the system error as detail.
std::filesystem::path config_dir();

// The sibling temporary file used while replacing a file: the path with its extension replaced by
// "json.tmp" (presets.json -> presets.json.tmp).
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// The whole text of a stored file. nullopt when the path cannot be examined (above all: there is
// no such file) or when the text is empty or only white space. Throws AppError(read_failed) with
// detail when the file cannot be read or is not valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path,
                                     std::string_view read_failed);

struct ReplaceMessages {
  std::string_view write_failed;     // the temporary file could not be written
  std::string_view finalize_failed;  // both the rename and the direct write failed
};

// Replaces the file with the given bytes: writes and flushes the temporary file, renames it onto
// the path; when the rename fails, writes the path directly and removes the temporary file.
// Throws AppError(write_failed) with detail, or AppError(finalize_failed) with the detail
// "rename: {error}; write: {error}". No temporary file is left behind by a failure.
void replace(const std::filesystem::path& path, std::string_view bytes,
             const ReplaceMessages& messages);
// The same with the rename step supplied by the caller.
void replace(const std::filesystem::path& path, std::string_view bytes,
             const ReplaceMessages& messages, const platform::RenameFn& rename);

}  // namespace velora::storage
