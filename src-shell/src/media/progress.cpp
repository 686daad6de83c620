/*
 * Builds the progress payload for a request, turns it into JSON and delivers it to a sink on a
 * best-effort basis, so that a std::exception thrown by the sink ends as a debug log line and not
 * in the caller.
 */
#include "media/progress.hpp"

#include <cmath>
#include <exception>

#include "logging/log.hpp"

namespace velora::media {

namespace {

constexpr const char* kTarget = "velora_lib::media::ffmpeg";

}  // namespace

json::Json ProcessProgress::to_json() const {
  json::Json out = json::Json::object();
  out["status"] = status;
  // JSON has no NaN or infinity, so such a percent becomes null just like an absent one, while 0.0
  // stays a number.
  out["percent"] = percent && std::isfinite(*percent) ? json::Json(*percent) : json::Json(nullptr);
  out["message"] = json::from_optional(message);
  out["etaSecs"] = json::from_optional(eta_secs);
  out["jobIndex"] = json::from_optional(job_index);
  out["jobTotal"] = json::from_optional(job_total);
  out["inputPath"] = input_path;
  return out;
}

ProcessProgress progress_event(const ProcessRequest& request, std::string status,
                               std::optional<double> percent, std::string message,
                               std::optional<std::uint64_t> eta_secs) {
  return ProcessProgress{std::move(status), percent,           std::move(message), eta_secs,
                         request.job_index, request.job_total, request.input_path};
}

void report(const ProgressSink& sink, const ProcessProgress& progress) {
  // Calling an empty std::function throws std::bad_function_call, which would otherwise be logged
  // for every event.
  if (!sink) return;
  try {
    sink(progress);
  } catch (const std::exception& error) {
    LOG_DEBUG(kTarget, "emit process-progress failed: {}", error.what());
  }
}

}  // namespace velora::media
