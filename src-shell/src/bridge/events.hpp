// The event channel from core to page.
#pragma once

#include <string_view>

#include "json/json.hpp"

namespace velora::bridge {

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

}  // namespace velora::bridge
