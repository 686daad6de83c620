// The stored JSON files of the configuration folder (presets.json, settings.json): where the
// folder is, how such a file is read, how it is replaced without ever being half-written, and how
// processes sharing the folder take turns at changing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "misc/unique_fd.hpp"
#include "platform/rename.hpp"

namespace velora::storage {

// The application configuration folder, created with any missing parents. Throws AppError:
// "Could not locate the app config folder." or "Could not create the app config folder.", both
// with the system error as detail.
std::filesystem::path config_dir();

// The largest presets.json or settings.json that is read: anything larger is no file Velora
// wrote, and reading it would hold up the command thread.
inline constexpr std::uint64_t kMaxStoredFileBytes = 1024 * 1024;

// The whole text of a stored file. nullopt when the path cannot be examined (above all: there is
// no such file) or when the text is empty or only white space. Throws AppError(read_failed) with
// detail when the file cannot be read or is not valid UTF-8. When `too_large` is given, a file of
// more than kMaxStoredFileBytes is refused with AppError(too_large) and its size as detail, and
// left as it is.
std::optional<std::string> read_text(const std::filesystem::path& path,
                                     std::string_view read_failed, std::string_view too_large = {});

struct ReplaceMessages {
  std::string_view write_failed;     // the temporary file could not be written
  std::string_view finalize_failed;  // both the rename and the direct write failed
};

// Replaces the file with the given bytes: writes and flushes a temporary file of its own beside it
// (a fresh name "{name}.tmp-{random}", created exclusively, so that writers never share one),
// renames it onto the path; when the rename fails, writes the path directly and removes the
// temporary file.
// Throws AppError(write_failed) with detail, or AppError(finalize_failed) with the detail
// "rename: {error}; write: {error}". No temporary file is left behind by a failure.
void replace(const std::filesystem::path& path, std::string_view bytes,
             const ReplaceMessages& messages);
// The same with the rename step supplied by the caller.
void replace(const std::filesystem::path& path, std::string_view bytes,
             const ReplaceMessages& messages, const platform::RenameFn& rename);

// An exclusive advisory lock (flock) on the lock file beside a stored file ("{name}.lock",
// created when missing and never removed), held from construction to destruction. Every process
// that reads, changes and replaces a stored file holds it around the three, so that two writers
// (the window and a terminal run, two hosts) never lose each other's changes. Waits up to
// kLockWaitMs for the lock. Throws AppError(failed) with detail when the lock file cannot be
// opened or the lock is not had in time.
class FileLock {
 public:
  static constexpr int kLockWaitMs = 10000;

  FileLock(const std::filesystem::path& stored, std::string_view failed);

 private:
  misc::UniqueFd fd_;  // closing it releases the lock
};

// Runs `change` (a read, a change and a replace of the stored file at `path`) under its FileLock
// and answers what it answers. Throws AppError(lock_failed) as FileLock does, and whatever
// `change` throws.
template <class Change>
auto locked_update(const std::filesystem::path& path, std::string_view lock_failed,
                   Change&& change) {
  FileLock lock(path, lock_failed);
  return std::forward<Change>(change)();
}

}  // namespace velora::storage
