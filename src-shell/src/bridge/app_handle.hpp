// What every command handler receives: the event channel, the program's state and the platform
// services the window shell (or the headless host) supplies.
#pragma once

#include <memory>

#include "bridge/events.hpp"
#include "platform/opener.hpp"

namespace velora {
// The state the command handlers share (commands/app_state.hpp), owned by the window or the host.
struct AppState;
}  // namespace velora

namespace velora::bridge {

struct AppHandle {
  EventSink* events = nullptr;
  // The program's state; absent only where a table of handlers that need none is served alone.
  AppState* state = nullptr;
  std::shared_ptr<platform::Opener> opener;

  void emit(std::string_view name, const json::Json& payload) const {
    if (events) events->emit(name, payload);
  }
};

}  // namespace velora::bridge
