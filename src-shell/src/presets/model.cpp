/*
 * Turns presets into JSON and back, and supplies the built-in list. Writing and reading share the
 * same key names and kind words, so a change on one side needs the same change on the other. A
 * field that cannot be decoded throws before the preset is returned, so callers do not get a
 * half-filled one.
 */
#include "presets/model.hpp"

#include <fmt/format.h>

namespace velora::presets {

std::string_view kind_name(PresetKind kind) {
  return kind == PresetKind::BuiltIn ? "builtIn" : "custom";
}

namespace {

// The inverse of kind_name. The match is exact: "Custom" with a capital throws instead of falling
// back to a default kind.
PresetKind kind_from_json(const json::Json& value) {
  const std::string text = json::as_string(value);
  if (text == "builtIn") return PresetKind::BuiltIn;
  if (text == "custom") return PresetKind::Custom;
  throw json::DecodeError(
      fmt::format("unknown variant `{}`, expected `builtIn` or `custom`", text));
}

}  // namespace

json::Json Preset::to_json() const {
  json::Json out = json::Json::object();
  out["id"] = id;
  out["name"] = name;
  out["speed"] = speed;
  out["preservePitch"] = preserve_pitch;
  out["kind"] = std::string(kind_name(kind));
  return out;
}

Preset Preset::from_json(const json::Json& value) {
  const json::Json& object = json::as_object(value, "struct Preset");
  Preset preset;
  preset.id = json::as_string(json::field(object, "id"));
  preset.name = json::as_string(json::field(object, "name"));
  preset.speed = json::as_f64(json::field(object, "speed"));
  preset.preserve_pitch = json::as_bool(json::field(object, "preservePitch"));
  preset.kind = kind_from_json(json::field(object, "kind"));
  return preset;
}

std::vector<Preset> built_in_presets() {
  // Each entry fills Preset's members by position, so reordering the struct's fields changes what
  // these values mean.
  return {
      {"builtin-0.75", "Slow review 0.75x", 0.75, true, PresetKind::BuiltIn},
      {"builtin-1", "Normal 1x", 1.0, true, PresetKind::BuiltIn},
      {"builtin-1.25", "Course 1.25x", 1.25, true, PresetKind::BuiltIn},
      {"builtin-1.5", "Faster 1.5x", 1.5, true, PresetKind::BuiltIn},
      {"builtin-2", "Fast review 2x", 2.0, true, PresetKind::BuiltIn},
  };
}

}  // namespace velora::presets
