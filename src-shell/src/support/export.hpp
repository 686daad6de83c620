// The support package: one ZIP with README.txt, meta.json and the most recent log files, written
// under a temporary name and renamed into place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "support/zip_writer.hpp"

namespace velora::support {

// The answer of export_support_zip.
struct SupportZipResult {
  std::string zip_path;
  std::string log_dir;
  std::uint64_t files_included = 0;

  json::Json to_json() const;
};

// The installation description written as meta.json.
struct SupportMeta {
  std::string app_name;
  std::string app_version;
  std::string identifier;
  std::string os;
  std::string arch;
  std::uint64_t exported_at_unix = 0;
  std::string note;

  static SupportMeta current(std::uint64_t exported_at_unix);
  json::Json to_json() const;
};

// Log files kept whole up to this size; larger ones keep their last this many bytes.
inline constexpr std::uint64_t kLogTailBytes = 8'388'608;
// At most this many log files go into a package.
inline constexpr std::size_t kMaxLogFiles = 12;

// README.txt for the given log folder text.
std::string readme_text(const std::string& log_folder);

// Writes the package to `target` (already trimmed). Throws AppError.
SupportZipResult export_support_zip(const std::filesystem::path& target);

// The candidate log files of a folder, newest first (see the .cpp for the rule).
std::vector<std::filesystem::path> collect_log_files(const std::filesystem::path& folder);

enum class AppendOutcome { Added, Skipped };

// Adds a log file as the entry `name`: whole, or its last kLogTailBytes after a header line when
// larger. Skipped (nothing added) when the path is not a regular file. Throws AppError. The file
// stays open until the archive is closed or discarded; its content is read then.
AppendOutcome append_file_capped(ZipWriter& archive, const std::string& name,
                                 const EntryOptions& options, const std::filesystem::path& path);

}  // namespace velora::support
