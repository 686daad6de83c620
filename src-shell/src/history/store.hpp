// History: the jobs the window has finished, newest first, kept in history.json beside the
// settings so that they outlive the window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"

namespace velora::history {

// At most this many entries are kept; the oldest go first.
inline constexpr std::size_t kMaxEntries = 500;

struct HistoryEntry {
  std::string id;
  double at = 0;  // when the job finished, in milliseconds since the epoch
  std::string file_name;
  double speed = 1;
  std::string status;  // "completed", "failed" or "cancelled"
  std::optional<std::string> output_path;
  std::optional<std::string> error;
  std::optional<std::string> audio;  // the audio choice, when the job recorded one

  // {"id", "at", "fileName", "speed", "status", "outputPath", "error", "audio"}
  json::Json to_json() const;
  // Throws json::DecodeError for a missing or mistyped key or an unknown status.
  static HistoryEntry from_json(const json::Json& value);
};

// A list of entries as a command argument.
struct HistoryEntries {
  std::vector<HistoryEntry> entries;
  static HistoryEntries from_json(const json::Json& value);
};

class HistoryStore {
 public:
  explicit HistoryStore(std::filesystem::path path) : path_(std::move(path)) {}
  // history.json in the configuration folder. Throws AppError.
  static HistoryStore open();

  const std::filesystem::path& path() const { return path_; }

  // The stored entries, newest first. A file that cannot be read as a history is moved aside to
  // history.json.bad (replacing an older one), a warning is logged, and History starts empty.
  // Throws AppError only when the folder itself cannot be used.
  std::vector<HistoryEntry> load() const;
  // Puts the entries (newest first) in front of the stored ones, keeps kMaxEntries, stores and
  // returns the result. Throws AppError.
  std::vector<HistoryEntry> prepend(const std::vector<HistoryEntry>& entries) const;
  // Empties History. Throws AppError.
  void clear() const;

 private:
  void store(const std::vector<HistoryEntry>& entries) const;
  std::filesystem::path path_;
};

json::Json to_json(const std::vector<HistoryEntry>& entries);

}  // namespace velora::history
