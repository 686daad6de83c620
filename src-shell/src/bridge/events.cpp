/*
 * Gives the logger a sink that wraps each record's line and level in a JSON payload and emits it.
 */
#include "bridge/events.hpp"

namespace velora::bridge {

void forward_log(log::Logger& logger, EventSink& events) {
  logger.set_page_sink([&events](const std::string& line, int level) {
    json::Json payload = json::Json::object();
    payload["message"] = line;
    payload["level"] = level;
    events.emit(event::kLog, payload);
  });
}

}  // namespace velora::bridge
