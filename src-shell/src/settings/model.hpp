// The user's settings: the export folder processed videos are written into.
#pragma once

#include <optional>
#include <string>

#include "json/json.hpp"

namespace velora::settings {

struct AppSettings {
  // The folder as the user gave it (trimmed); none: each video is written next to its source.
  std::optional<std::string> export_dir;

  // {"exportDir": text or null}
  json::Json to_json() const;
  // An absent or null `exportDir` is none; other keys are ignored. Throws json::DecodeError.
  static AppSettings from_json(const json::Json& value);

  bool operator==(const AppSettings&) const = default;
};

}  // namespace velora::settings
