// Output names: every run writes under a new, unused name beside a partial file that reserves
// it, and never overwrites an existing file, least of all the source.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velora::media {

// The speed as it appears in output names: four decimals, trailing zeros and point dropped
// (2 -> "2", 1.23456 -> "1.2346").
std::string speed_label(double speed);

// Chooses the final output path for a source at a speed and reserves it by creating its partial
// file (empty, create-new) under the process-wide allocation lock. The partial file belongs to
// the caller, who renames or removes it. Throws AppError; a failed call leaves nothing behind.
std::filesystem::path unique_output_path(const std::filesystem::path& source,
                                         const std::optional<std::filesystem::path>& output_dir,
                                         double speed);

// "{folder}/{stem}.partial.{ext}" for "{folder}/{stem}.{ext}".
std::filesystem::path partial_path_for(const std::filesystem::path& path);

// Whether two paths name the same file: compared in canonical form when both resolve, otherwise
// component by component as given.
bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// Component-wise comparison without touching the file system: "a//b", "a/./b" and "a/b/" all
// equal "a/b".
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velora::media
