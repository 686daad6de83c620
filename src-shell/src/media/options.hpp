// What the page asks for when it wants videos re-timed, what it gets back, and the one set of
// rules every request passes before any file is touched.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "json/json.hpp"
#include "media/audio_choice.hpp"
#include "media/hardware.hpp"
#include "media/speed_range.hpp"

namespace velora::media {

// One video to re-time.
struct ProcessRequest {
  std::string input_path;
  double speed = 1.0;
  // The older form of the audio choice: true keeps the pitch, false lets it follow the speed.
  // A request that gives only `audio` gets the value that matches it.
  bool preserve_pitch = true;
  // The audio choice as asked; when absent, preserve_pitch decides.
  std::optional<AudioChoice> audio;
  // Interpolated frames when slowing down, blended frames when speeding up.
  bool smooth_motion = false;
  // The video stream copied untouched with its timestamps scaled by 1 / speed, where the source
  // allows it (see lossless.hpp); otherwise the video is re-encoded as usual.
  bool lossless = false;
  // The output file gets the source's modification and access times. Not part of the request's
  // JSON: the processing commands take it from the settings ("Keep the original file dates").
  bool keep_file_dates = true;
  // WebM outputs are AV1 rather than VP9: from the settings ("WebM video"), like keep_file_dates.
  bool webm_av1 = false;
  // Folder for the output; absent means the source's own folder. An empty text is kept as is.
  std::optional<std::string> output_dir;
  // 1-based position of the job in its run and the run's size; only echoed.
  std::optional<std::uint32_t> job_index;
  std::optional<std::uint32_t> job_total;

  // What is done with the sound: `audio` when given, else what preserve_pitch says.
  AudioChoice audio_choice() const;

  // Throws json::DecodeError ("missing field `speed`", "invalid type: ...", an unknown audio
  // choice). Either "audio" or "preservePitch" must be there; "audio" wins when both are.
  static ProcessRequest from_json(const json::Json& value);
  json::Json to_json() const;

  // Throws AppError (Failed, no technical detail) for a speed that is not a number or outside
  // the range, or an input path that is blank. Touches no file.
  void validate() const;
};

struct BatchProcessRequest {
  std::vector<ProcessRequest> jobs;

  static BatchProcessRequest from_json(const json::Json& value);
  json::Json to_json() const;
};

struct ProcessResult {
  std::string output_path;
  double speed = 1.0;
  bool preserve_pitch = true;
  // The expected output duration; written as null when unknown or not finite.
  std::optional<double> duration_secs;
  // What the request asked for the sound and the motion, echoed.
  AudioChoice audio = AudioChoice::KeepPitch;
  bool smooth_motion = false;
  // One line on what became of the frames ("240 fps → 60 fps: every frame kept"); null when the
  // source's frame rate is unknown.
  std::optional<std::string> frame_plan = std::nullopt;
  // Whether the video was copied losslessly; when it was asked for but the source did not allow
  // it, why not in one line ("AVI files have no timestamps to scale.").
  bool lossless_applied = false;
  std::optional<std::string> lossless_reason = std::nullopt;

  json::Json to_json() const;
};

struct BatchItemResult {
  std::string input_path;
  bool ok = false;
  std::optional<ProcessResult> result;
  std::optional<CommandError> error;

  static BatchItemResult success(std::string input_path, ProcessResult result);
  static BatchItemResult failure(std::string input_path, CommandError error);
  json::Json to_json() const;
};

struct BatchProcessResult {
  std::vector<BatchItemResult> items;  // one per job, in request order
  std::uint32_t concurrency = 1;
  HardwareProfile hardware;

  json::Json to_json() const;
};

}  // namespace velora::media
