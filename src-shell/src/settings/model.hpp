// The user's settings: the export folder processed videos are written into, the appearance, and
// what the window remembers between starts (its size, the last speed, audio choice and preset).
#pragma once

#include <optional>
#include <string>

#include "json/json.hpp"

namespace velora::settings {

// The colour scheme the page uses: the desktop's, or always light or dark.
inline constexpr const char* kAppearances[] = {"system", "light", "dark"};
// The WebM video encoders: VP9 (plays everywhere) or AV1 (faster, smaller; needs a recent player).
inline constexpr const char* kWebmVideos[] = {"vp9", "av1"};
// The audio choices a run may remember.
inline constexpr const char* kAudioChoices[] = {"keep-pitch", "follow-speed", "remove"};

// The main window's size when it was last closed (not maximised), and whether it was maximised.
struct WindowGeometry {
  int width = 0;
  int height = 0;
  bool maximized = false;

  bool operator==(const WindowGeometry&) const = default;
};

struct AppSettings {
  // The folder as the user gave it (trimmed); none: each video is written next to its source.
  std::optional<std::string> export_dir;
  // One of kAppearances.
  std::string appearance = "system";
  std::optional<WindowGeometry> window;
  // The speed, audio choice and preset in force when they last changed; none until then.
  std::optional<double> last_speed;
  std::optional<std::string> last_audio;
  std::optional<std::string> last_preset_id;
  // Outputs get their source's modification and access times.
  bool keep_file_dates = true;
  // One of kWebmVideos: the encoder of WebM outputs.
  std::string webm_video = "vp9";
  // The rail's "Lossless when possible": the video copied untouched where the source allows it.
  bool lossless_when_possible = true;

  // {"exportDir", "appearance", "window": {"width", "height", "maximized"} or null, "lastSpeed",
  // "lastAudio", "lastPresetId", "keepFileDates", "webmVideo", "losslessWhenPossible"}
  json::Json to_json() const;
  // Absent or null keys keep their defaults; other keys are ignored; a remembered value that is
  // not one Velora writes (an unknown appearance or audio choice, a size below one pixel) is
  // dropped rather than refused, so a stale file never stops the window. Throws json::DecodeError
  // for a wrong type.
  static AppSettings from_json(const json::Json& value);

  bool operator==(const AppSettings&) const = default;
};

}  // namespace velora::settings

namespace velora::settings {

// What the page asks to remember: each key present is set (null clears it), absent keys stay.
struct PreferencesChange {
  std::optional<std::string> appearance;
  bool has_last_speed = false;
  std::optional<double> last_speed;
  bool has_last_audio = false;
  std::optional<std::string> last_audio;
  bool has_last_preset_id = false;
  std::optional<std::string> last_preset_id;
  std::optional<bool> keep_file_dates;
  std::optional<std::string> webm_video;
  std::optional<bool> lossless_when_possible;

  void apply(AppSettings& settings) const;
  // Refuses an unknown appearance, audio choice or WebM encoder and a speed that is not a
  // positive number.
  // Throws json::DecodeError.
  static PreferencesChange from_json(const json::Json& value);
};

}  // namespace velora::settings

namespace velora::settings {

inline constexpr int kDefaultWindowWidth = 1360;
inline constexpr int kDefaultWindowHeight = 860;
inline constexpr int kMinWindowWidth = 800;
inline constexpr int kMinWindowHeight = 560;

// The size the main window opens at on a monitor whose work area (the screen less panels and
// docks) is work_width x work_height: the remembered size when there is one, kept within the work
// area; otherwise the default size, kept within 90 % of the work area. Never below the minimum
// size unless the work area itself is smaller. An unknown work area (0 x 0) bounds nothing.
WindowGeometry initial_window_size(const std::optional<WindowGeometry>& remembered, int work_width,
                                   int work_height);

}  // namespace velora::settings
