/*
 * Answers a status call with a fixed name, the configured version and a backendOk that is set to
 * true without testing anything, so the flag says no more than that the handler ran.
 */
#include "commands/app.hpp"

#include "config.hpp"
#include "logging/log.hpp"

namespace velora::commands {

json::Json app_status_json() {
  json::Json status = json::Json::object();
  status["name"] = "Velora";
  status["version"] = config::kVersion;
  status["backendOk"] = true;
  return status;
}

void register_app_commands(bridge::CommandTable& table) {
  table.add<>("get_app_status", bridge::Runs::Main, bridge::ErrorForm::Text, {},
              [](const bridge::AppHandle&) {
                LOG_INFO("velora_lib::commands::app", "get_app_status called");
                return app_status_json();
              });
}

}  // namespace velora::commands
