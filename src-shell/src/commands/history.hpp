// The History commands: get_history, add_history, clear_history.
#pragma once

#include "bridge/command_table.hpp"

namespace velora::commands {

void register_history_commands(bridge::CommandTable& table);

}  // namespace velora::commands
