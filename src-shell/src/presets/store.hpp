// The store of the user's own presets: presets.json in the configuration folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"
#include "media/speed_range.hpp"
#include "presets/model.hpp"

namespace velora::presets {

// A preset's speed has the range of a processing request.
inline constexpr double kMinSpeed = media::kMinSpeed;
inline constexpr double kMaxSpeed = media::kMaxSpeed;
// The longest preset name, in code points after trimming.
inline constexpr std::size_t kMaxNameChars = 64;

// The content of presets.json.
struct PresetFile {
  std::vector<Preset> presets;

  // {"presets": [...]}
  json::Json to_json() const;
  // An absent `presets` counts as empty; other top-level keys are ignored. Throws
  // json::DecodeError.
  static PresetFile from_json(const json::Json& value);
};

// "custom-" and the whole milliseconds since 1970 (0 before it).
std::string new_custom_id();

// Removes every preset whose id equals `id` byte for byte; returns how many were removed.
std::size_t delete_custom(std::vector<Preset>& presets, std::string_view id);

// The text presets.json holds for the given presets: two-space indent, no final line feed.
std::string encode_presets(const std::vector<Preset>& presets);

class PresetStore {
 public:
  // A store for the given presets.json.
  explicit PresetStore(std::filesystem::path path) : path_(std::move(path)) {}

  // The store of presets.json in the configuration folder, which is created if needed.
  // Throws AppError.
  static PresetStore open();

  const std::filesystem::path& path() const { return path_; }

  // The custom presets in file order, all of kind custom, an empty id replaced by a fresh one
  // (in memory only). A missing or blank file holds none. Throws AppError.
  std::vector<Preset> read_file() const;
  // Replaces presets.json with the given presets. Throws AppError.
  void write_file(const std::vector<Preset>& presets) const;

  // Checks the name and speed, then appends a new custom preset and writes the file.
  // Returns the new preset. Throws AppError.
  Preset save_custom(std::string_view name, double speed, bool preserve_pitch) const;
  // Removes the custom presets with the given id and writes the file. Throws AppError.
  void delete_by_id(std::string_view id) const;

 private:
  std::filesystem::path path_;
};

}  // namespace velora::presets
