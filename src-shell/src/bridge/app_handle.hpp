// What every command handler receives: the event channel, the shared state and the platform
// services the window shell (or the headless host) supplies.
#pragma once

#include <memory>

#include "bridge/events.hpp"
#include "bridge/state.hpp"
#include "platform/opener.hpp"

namespace velora::bridge {

struct AppHandle {
  EventSink* events = nullptr;
  StateRegistry* state = nullptr;
  std::shared_ptr<platform::Opener> opener;

  void emit(std::string_view name, const json::Json& payload) const {
    if (events) events->emit(name, payload);
  }
  template <class T>
  T& get() const {
    return state->get<T>();
  }
};

}  // namespace velora::bridge
