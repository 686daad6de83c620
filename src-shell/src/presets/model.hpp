// The preset value: a named speed with the pitch choice, built-in or the user's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/json.hpp"

namespace velora::presets {

enum class PresetKind { BuiltIn, Custom };

// "builtIn" or "custom".
std::string_view kind_name(PresetKind kind);

struct Preset {
  std::string id;
  std::string name;
  double speed = 1.0;
  bool preserve_pitch = true;
  PresetKind kind = PresetKind::Custom;

  // {"id", "name", "speed", "preservePitch", "kind"} in this order; a whole speed is written 2.0.
  json::Json to_json() const;
  // All five keys are required, other keys are ignored; `kind` must be "builtIn" or "custom".
  // Throws json::DecodeError.
  static Preset from_json(const json::Json& value);

  bool operator==(const Preset&) const = default;
};

// The five built-in presets, slowest first, built afresh on every call.
std::vector<Preset> built_in_presets();

}  // namespace velora::presets
