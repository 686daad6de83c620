// The event channel from core to page.
#pragma once

#include <string_view>

#include "json/json.hpp"
#include "logging/log.hpp"

namespace velora::bridge {

// The names of the events the page receives, from the core and from the window shell.
namespace event {
// A single-video run's progress; payload: media::ProcessProgress.
inline constexpr std::string_view kProcessProgress = "process-progress";
// A piece of an update download arrived; payload: commands::UpdateProgressPayload.
inline constexpr std::string_view kUpdateDownloadProgress = "update-download-progress";
// The update download is complete; payload: null.
inline constexpr std::string_view kUpdateDownloadFinished = "update-download-finished";
// A log record; payload: {"message": the line, "level": 1 (trace) to 5 (error)}.
inline constexpr std::string_view kLog = "log://log";
// A file drag over the window or a drop on it, and files opened with the application.
inline constexpr std::string_view kDragDrop = "velora://drag-drop";
}  // namespace event

// Delivers named events to every listener. emit() may be called from any thread, never blocks on
// the page and never fails the caller.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const json::Json& payload) = 0;
};

// Drops every event; for code paths that run without a page.
class NullEventSink : public EventSink {
 public:
  void emit(std::string_view, const json::Json&) override {}
};

// Sends every record the logger writes from now on to `events` as a "log://log" event with the
// payload {"message": the line, "level": the level's number}. `events` must outlive the logger's
// page output.
void forward_log(log::Logger& logger, EventSink& events);

}  // namespace velora::bridge
