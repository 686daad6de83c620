// The shell's own command: get_app_status.
#pragma once

#include "bridge/command_table.hpp"

namespace velora::commands {

json::Json app_status_json();
void register_app_commands(bridge::CommandTable& table);

}  // namespace velora::commands
