// What a run reports while it works: the payload of every "process-progress" event and the sink
// the run hands it to. The media layer knows nothing of the page; its caller decides where
// progress goes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "json/json.hpp"
#include "media/options.hpp"

namespace velora::media {

// The payload of every "process-progress" event.
struct ProcessProgress {
  std::string status;  // "starting", "processing", "completed", "failed", "cancelled"
  std::optional<double> percent;
  std::optional<std::string> message;
  std::optional<std::uint64_t> eta_secs;
  std::optional<std::uint32_t> job_index;
  std::optional<std::uint32_t> job_total;
  std::string input_path;

  // Keys: status, percent, message, etaSecs, jobIndex, jobTotal, inputPath; a percent that is
  // absent or not finite is null.
  json::Json to_json() const;
};

// An event for a request: job index, total and input path are copied from it.
ProcessProgress progress_event(const ProcessRequest& request, std::string status,
                               std::optional<double> percent, std::string message,
                               std::optional<std::uint64_t> eta_secs);

// Where a run sends its progress. May be called from several threads at once; must not block for
// long. An empty sink drops every event.
using ProgressSink = std::function<void(const ProcessProgress&)>;

// Hands one event to the sink. A failure to deliver it is logged at debug level and otherwise
// ignored.
void report(const ProgressSink& sink, const ProcessProgress& progress);

}  // namespace velora::media
