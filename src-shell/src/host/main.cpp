// velora-host: the command table without a window. One JSON request per line on standard input,
// one answer or event per line on standard output; log records go to the log file and to
// standard error.
//
//   request: {"id": 7, "cmd": "inspect_video", "args": {"path": "/v/a.mp4"}}
//   answer:  {"id": 7, "ok": <result>}  or  {"id": 7, "err": <error value>}
//   event:   {"event": "process-progress", "payload": {...}}
//
// With --log-events, every log record is also written as a "log://log" event.
//
// The update tests' build of the host (VELORA_HOST_UPDATE_OPTIONS) also takes
// --update-base-url URL and --update-public-key KEY in place of the build's update settings.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <mutex>
#include <string>
#include <utility>

#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#ifdef VELORA_HOST_UPDATE_OPTIONS
#include "commands/updater.hpp"
#endif
#include "lib.hpp"
#include "logging/log.hpp"

namespace {

using velora::json::Json;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

class HostEvents : public velora::bridge::EventSink {
 public:
  explicit HostEvents(Output& out) : out_(out) {}
  void emit(std::string_view name, const Json& payload) override {
    Json event = Json::object();
    event["event"] = name;
    event["payload"] = payload;
    out_.line(velora::json::dump(event));
  }

 private:
  Output& out_;
};

std::string answer_line(const Json& id, const velora::bridge::Answer& answer) {
  return "{\"id\":" + velora::json::dump(id) + (answer.ok ? ",\"ok\":" : ",\"err\":") +
         answer.json + "}";
}

}  // namespace

int main(int argc, char** argv) {
  bool log_events = false;
#ifdef VELORA_HOST_UPDATE_OPTIONS
  auto update_settings = velora::commands::UpdaterSettings::built_in();
#endif
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log-events") == 0) {
      log_events = true;
#ifdef VELORA_HOST_UPDATE_OPTIONS
    } else if (std::strcmp(argv[i], "--update-base-url") == 0 && i + 1 < argc) {
      update_settings.base_url = argv[++i];
    } else if (std::strcmp(argv[i], "--update-public-key") == 0 && i + 1 < argc) {
      update_settings.public_key = argv[++i];
#endif
    } else {
      std::fprintf(stderr, "usage: velora-host [--log-events]\n");
      return 2;
    }
  }

  try {
    velora::configure_logging(velora::log::Console::Stderr);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "velora-host: cannot set up logging: %s\n", ex.what());
    return 1;
  }

  Output out;
  HostEvents events(out);
  if (log_events) {
    velora::bridge::forward_log(*velora::log::global(), events);
  }

  velora::bridge::StateRegistry state;
  velora::register_state(state);
  velora::bridge::AppHandle app{&events, &state, velora::platform::default_opener()};
  velora::setup_hook();

  {
    velora::bridge::CommandTable table = velora::command_table();
#ifdef VELORA_HOST_UPDATE_OPTIONS
    velora::commands::register_updater_commands(table, update_settings);
#endif
    velora::bridge::Bridge bridge(std::move(table), app);
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      Json id = nullptr;
      Json request;
      try {
        request = velora::json::parse_strict(text);
        if (!request.is_object()) throw velora::json::DecodeError("a request must be an object");
        if (auto it = request.find("id"); it != request.end()) id = *it;
        auto cmd = request.find("cmd");
        if (cmd == request.end() || !cmd->is_string())
          throw velora::json::DecodeError("a request needs a text `cmd`");
        Json args = request.contains("args") ? request["args"] : Json::object();
        bridge.invoke(
            cmd->get<std::string>(), std::move(args),
            [&out, id](velora::bridge::Answer answer) { out.line(answer_line(id, answer)); });
      } catch (const velora::json::DecodeError& ex) {
        velora::bridge::Answer answer{
            false, velora::json::dump(Json(std::string("bad request: ") + ex.what()))};
        out.line(answer_line(id, answer));
      }
    }
    bridge.wait_idle();
  }
  if (auto logger = velora::log::global()) logger->flush_page();
  velora::log::shutdown();
  return 0;
}
