/*
 * Converts processing requests and results between their C++ structs and JSON, and checks a
 * request's values. Parsing settles the two ways of asking for audio handling, the audio name and
 * the older preservePitch flag, into one request. audio_choice gives the effective choice, which
 * is also what to_json writes. Parsing checks only shape and names, so validate has to be called
 * separately for the speed range and the input path. The batch types apply the single-item
 * conversions to each element in order.
 */
#include "media/options.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "text/number.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace {

// `read` runs only when the field is present, and whatever it throws passes to the caller. An
// absent field gives nothing, which lets each caller pick its own default.
template <class T, class Read>
std::optional<T> optional_value(const json::Json& object, std::string_view key, Read read) {
  const json::Json* value = json::optional_field(object, key);
  if (!value) return std::nullopt;
  return read(*value);
}

json::Json finite_or_null(std::optional<double> value) {
  if (!value || !std::isfinite(*value)) return nullptr;
  return *value;
}

}  // namespace

ProcessRequest ProcessRequest::from_json(const json::Json& value) {
  const json::Json& object = json::as_object(value, "struct ProcessRequest");
  ProcessRequest request;
  request.input_path = json::as_string(json::field(object, "inputPath"));
  request.speed = json::as_f64(json::field(object, "speed"));
  // Read before audio is looked at, so a preservePitch of the wrong type is rejected even when
  // audio is given.
  const std::optional<bool> pitch = optional_value<bool>(object, "preservePitch", json::as_bool);
  if (const json::Json* audio = json::optional_field(object, "audio")) {
    const std::string name = json::as_string(*audio);
    request.audio = audio_choice_from_name(name);
    if (!request.audio) {
      throw json::DecodeError(fmt::format(
          "unknown variant `{}`, expected one of `keep-pitch`, `follow-speed`, `remove`", name));
    }
    // An explicit preservePitch is kept as sent, even if it disagrees with audio; audio_choice
    // still follows audio. Without it the flag is derived: KeepPitch gives true, the other choices
    // false.
    request.preserve_pitch = pitch.value_or(*request.audio == AudioChoice::KeepPitch);
  } else {
    // Neither form given: the older one is the one named missing.
    request.preserve_pitch = json::as_bool(json::field(object, "preservePitch"));
  }
  request.smooth_motion =
      optional_value<bool>(object, "smoothMotion", json::as_bool).value_or(false);
  request.lossless = optional_value<bool>(object, "lossless", json::as_bool).value_or(false);
  request.output_dir = optional_value<std::string>(object, "outputDir", json::as_string);
  request.job_index = optional_value<std::uint32_t>(object, "jobIndex", json::as_u32);
  request.job_total = optional_value<std::uint32_t>(object, "jobTotal", json::as_u32);
  return request;
}

json::Json ProcessRequest::to_json() const {
  json::Json out = json::Json::object();
  out["inputPath"] = input_path;
  out["speed"] = speed;
  out["preservePitch"] = preserve_pitch;
  // Writes the resolved choice, not the optional field. A request that held only preservePitch
  // true is therefore written with the KeepPitch name as well.
  out["audio"] = std::string(audio_choice_name(audio_choice()));
  out["smoothMotion"] = smooth_motion;
  out["lossless"] = lossless;
  out["outputDir"] = json::from_optional(output_dir);
  out["jobIndex"] = json::from_optional(job_index);
  out["jobTotal"] = json::from_optional(job_total);
  return out;
}

// The named choice wins. The older flag can express only two of the three choices, so removing the
// audio needs the name.
AudioChoice ProcessRequest::audio_choice() const {
  if (audio) return *audio;
  return preserve_pitch ? AudioChoice::KeepPitch : AudioChoice::FollowSpeed;
}

void ProcessRequest::validate() const {
  // This must come before the range check: NaN compares false against both bounds and would pass
  // it.
  if (!std::isfinite(speed)) throw AppError::message("Speed must be a valid number.");
  if (speed < kMinSpeed || speed > kMaxSpeed) {
    throw AppError::message(fmt::format("Speed must be between {}x and {}x.",
                                        text::shortest_decimal(kMinSpeed),
                                        text::shortest_decimal(kMaxSpeed)));
  }
  // Trimming serves only this test, which also catches a path of nothing but whitespace. The
  // stored path keeps its spaces.
  if (text::trim(input_path).empty()) {
    throw AppError::message("No input video was provided.");
  }
}

BatchProcessRequest BatchProcessRequest::from_json(const json::Json& value) {
  const json::Json& object = json::as_object(value, "struct BatchProcessRequest");
  BatchProcessRequest batch;
  // Jobs keep their order. One that fails to parse throws out of the loop, so no partial batch is
  // returned; an empty array gives an empty batch.
  for (const json::Json& job : json::as_array(json::field(object, "jobs"))) {
    batch.jobs.push_back(ProcessRequest::from_json(job));
  }
  return batch;
}

json::Json BatchProcessRequest::to_json() const {
  json::Json jobs_json = json::Json::array();
  for (const auto& job : jobs) jobs_json.push_back(job.to_json());
  json::Json out = json::Json::object();
  out["jobs"] = std::move(jobs_json);
  return out;
}

json::Json ProcessResult::to_json() const {
  json::Json out = json::Json::object();
  out["outputPath"] = output_path;
  out["speed"] = speed;
  out["preservePitch"] = preserve_pitch;
  // An unknown or non-finite duration keeps its key with null as the value.
  out["durationSecs"] = finite_or_null(duration_secs);
  out["audio"] = std::string(audio_choice_name(audio));
  out["smoothMotion"] = smooth_motion;
  out["framePlan"] = json::from_optional(frame_plan);
  out["losslessApplied"] = lossless_applied;
  out["losslessReason"] = json::from_optional(lossless_reason);
  return out;
}

// Together with failure, this keeps `ok` in step with the payload: true with a result and no
// error, false with an error and no result. The initialiser is positional, so the field order of
// BatchItemResult matters to both.
BatchItemResult BatchItemResult::success(std::string input_path, ProcessResult result) {
  return BatchItemResult{std::move(input_path), true, std::move(result), std::nullopt};
}

BatchItemResult BatchItemResult::failure(std::string input_path, CommandError error) {
  return BatchItemResult{std::move(input_path), false, std::nullopt, std::move(error)};
}

json::Json BatchItemResult::to_json() const {
  json::Json out = json::Json::object();
  out["inputPath"] = input_path;
  out["ok"] = ok;
  // Both result and error are written for every item, with null for the one that is not set.
  out["result"] = result ? result->to_json() : json::Json(nullptr);
  out["error"] = error ? error->to_json() : json::Json(nullptr);
  return out;
}

// Items are written in stored order, each with its own outcome, so failed jobs appear beside
// successful ones.
json::Json BatchProcessResult::to_json() const {
  json::Json items_json = json::Json::array();
  for (const auto& item : items) items_json.push_back(item.to_json());
  json::Json out = json::Json::object();
  out["items"] = std::move(items_json);
  out["concurrency"] = concurrency;
  out["hardware"] = hardware.to_json();
  return out;
}

}  // namespace velora::media
