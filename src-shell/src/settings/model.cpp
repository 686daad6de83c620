/*
 * Converts settings and preference changes between JSON and structs, and works out the size a
 * window opens with. The two readers treat bad values differently: stored settings drop an unknown
 * choice or an out-of-range number and keep the default, while a requested change throws. A change
 * is decoded completely first and then laid over existing settings by apply, so a rejected one
 * alters nothing.
 */
#include "settings/model.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace velora::settings {
namespace {

// N is deduced from the array, so a choice list can grow without changes here. The comparison is
// by content and case-sensitive.
template <std::size_t N>
bool one_of(const std::string& value, const char* const (&choices)[N]) {
  return std::find(std::begin(choices), std::end(choices), value) != std::end(choices);
}

// Sizes beyond any screen are stale or hand-made; the window clamps to its screen anyway.
constexpr double kMaxWindowSide = 32768;

// Gives 0 for a side that cannot be used, which from_json takes as a reason to drop the geometry.
// Fractions are cut off: 1280.7 becomes 1280, while 0.5 and 40000 both become 0.
int window_side(const json::Json& object, std::string_view key) {
  const double side = json::as_f64(json::field(object, key));
  // Must come before the cast, because converting a NaN or a double outside int's range is
  // undefined behaviour.
  if (!std::isfinite(side) || side < 1 || side > kMaxWindowSide) return 0;
  return static_cast<int>(side);
}

}  // namespace

json::Json AppSettings::to_json() const {
  json::Json out = json::Json::object();
  out["exportDir"] = json::from_optional(export_dir);
  out["appearance"] = appearance;
  // The key is written in both cases, with null standing for no remembered window.
  if (window) {
    json::Json geometry = json::Json::object();
    geometry["width"] = window->width;
    geometry["height"] = window->height;
    geometry["maximized"] = window->maximized;
    out["window"] = std::move(geometry);
  } else {
    out["window"] = nullptr;
  }
  out["lastSpeed"] = json::from_optional(last_speed);
  out["lastAudio"] = json::from_optional(last_audio);
  out["lastPresetId"] = json::from_optional(last_preset_id);
  out["keepFileDates"] = keep_file_dates;
  out["webmVideo"] = webm_video;
  out["losslessWhenPossible"] = lossless_when_possible;
  return out;
}

AppSettings AppSettings::from_json(const json::Json& value) {
  const json::Json& object = json::as_object(value, "struct AppSettings");
  // Starts from the struct's defaults; each block below overwrites its field only when the value
  // is present and usable.
  AppSettings settings;
  if (const json::Json* dir = json::optional_field(object, "exportDir"))
    settings.export_dir = json::as_string(*dir);
  if (const json::Json* appearance = json::optional_field(object, "appearance")) {
    std::string text = json::as_string(*appearance);
    if (one_of(text, kAppearances)) settings.appearance = std::move(text);
  }
  if (const json::Json* window = json::optional_field(object, "window")) {
    const json::Json& geometry = json::as_object(*window, "struct WindowGeometry");
    WindowGeometry g{window_side(geometry, "width"), window_side(geometry, "height"), false};
    if (const json::Json* maximized = json::optional_field(geometry, "maximized"))
      g.maximized = json::as_bool(*maximized);
    // Both sides must be usable. A width of 1200 with a height of 0 discards the whole geometry,
    // the maximized flag included.
    if (g.width > 0 && g.height > 0) settings.window = g;
  }
  if (const json::Json* speed = json::optional_field(object, "lastSpeed")) {
    const double value = json::as_f64(*speed);
    // Accepts any finite speed above zero; the narrower preset range is not applied here.
    if (std::isfinite(value) && value > 0) settings.last_speed = value;
  }
  if (const json::Json* audio = json::optional_field(object, "lastAudio")) {
    std::string text = json::as_string(*audio);
    if (one_of(text, kAudioChoices)) settings.last_audio = std::move(text);
  }
  if (const json::Json* preset = json::optional_field(object, "lastPresetId"))
    settings.last_preset_id = json::as_string(*preset);
  if (const json::Json* dates = json::optional_field(object, "keepFileDates"))
    settings.keep_file_dates = json::as_bool(*dates);
  if (const json::Json* webm = json::optional_field(object, "webmVideo")) {
    std::string text = json::as_string(*webm);
    if (one_of(text, kWebmVideos)) settings.webm_video = std::move(text);
  }
  if (const json::Json* lossless = json::optional_field(object, "losslessWhenPossible"))
    settings.lossless_when_possible = json::as_bool(*lossless);
  return settings;
}

}  // namespace velora::settings

namespace velora::settings {

// Fields that can be cleared carry a separate has_ flag, since an empty optional alone could mean
// either "leave it" or "clear it". With the flag set and the value empty, the assignment erases
// the remembered value. The other fields have no cleared state, so an empty optional simply leaves
// them alone.
void PreferencesChange::apply(AppSettings& settings) const {
  if (appearance) settings.appearance = *appearance;
  if (has_last_speed) settings.last_speed = last_speed;
  if (has_last_audio) settings.last_audio = last_audio;
  if (has_last_preset_id) settings.last_preset_id = last_preset_id;
  if (keep_file_dates) settings.keep_file_dates = *keep_file_dates;
  if (webm_video) settings.webm_video = *webm_video;
  if (lossless_when_possible) settings.lossless_when_possible = *lossless_when_possible;
}

PreferencesChange PreferencesChange::from_json(const json::Json& value) {
  const json::Json& object = json::as_object(value, "struct PreferencesChange");
  PreferencesChange change;
  if (const json::Json* appearance = json::optional_field(object, "appearance")) {
    std::string text = json::as_string(*appearance);
    if (!one_of(text, kAppearances))
      throw json::DecodeError("unknown appearance " + json::describe(*appearance));
    change.appearance = std::move(text);
  }
  // The contains test separates an absent key from a null one. {"lastSpeed": null} sets the flag
  // and leaves the value empty, so apply clears the speed; {} leaves the flag unset and the speed
  // stays.
  if (object.contains("lastSpeed")) {
    change.has_last_speed = true;
    if (const json::Json* speed = json::optional_field(object, "lastSpeed")) {
      const double v = json::as_f64(*speed);
      if (!std::isfinite(v) || v <= 0) throw json::DecodeError("invalid speed");
      change.last_speed = v;
    }
  }
  if (object.contains("lastAudio")) {
    change.has_last_audio = true;
    if (const json::Json* audio = json::optional_field(object, "lastAudio")) {
      std::string text = json::as_string(*audio);
      if (!one_of(text, kAudioChoices))
        throw json::DecodeError("unknown audio choice " + json::describe(*audio));
      change.last_audio = std::move(text);
    }
  }
  if (object.contains("lastPresetId")) {
    change.has_last_preset_id = true;
    // The id is taken as it stands, with no check that such a preset exists.
    if (const json::Json* preset = json::optional_field(object, "lastPresetId"))
      change.last_preset_id = json::as_string(*preset);
  }
  // There is no flag here, so null counts the same as an absent key and changes nothing.
  if (const json::Json* dates = json::optional_field(object, "keepFileDates"))
    change.keep_file_dates = json::as_bool(*dates);
  if (const json::Json* webm = json::optional_field(object, "webmVideo")) {
    std::string text = json::as_string(*webm);
    if (!one_of(text, kWebmVideos))
      throw json::DecodeError("unknown WebM video encoder " + json::describe(*webm));
    change.webm_video = std::move(text);
  }
  if (const json::Json* lossless = json::optional_field(object, "losslessWhenPossible"))
    change.lossless_when_possible = json::as_bool(*lossless);
  return change;
}

}  // namespace velora::settings

namespace velora::settings {

// Width and height are fitted independently, so the proportions may change. The maximized flag
// passes through unchanged.
WindowGeometry initial_window_size(const std::optional<WindowGeometry>& remembered, int work_width,
                                   int work_height) {
  WindowGeometry size =
      remembered.value_or(WindowGeometry{kDefaultWindowWidth, kDefaultWindowHeight, false});
  // A remembered size may fill the whole work area; the default size is held to nine tenths of it.
  const double share = remembered ? 1.0 : 0.9;
  auto fit = [share](int wanted, int available, int minimum) {
    // Without a usable work area there is nothing to fit into, so only the minimum applies.
    if (available <= 0) return std::max(wanted, minimum);
    const int bound = static_cast<int>(available * share);
    // The order decides who wins: the bound caps the wish, the minimum raises it, and the
    // available space has the last word. For a wish of 1200, a minimum of 600 and a share of 0.9,
    // 1000 available gives 900. With 500 available the bound is 450, the minimum lifts it to 600,
    // and the final cap returns 500, below the minimum but still on the screen.
    return std::min(std::max(std::min(wanted, bound), minimum), available);
  };
  size.width = fit(size.width, work_width, kMinWindowWidth);
  size.height = fit(size.height, work_height, kMinWindowHeight);
  return size;
}

}  // namespace velora::settings
