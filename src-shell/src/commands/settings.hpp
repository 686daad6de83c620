// The settings commands: get_settings, save_export_dir, save_preferences.
#pragma once

#include "bridge/command_table.hpp"

namespace velora::commands {

void register_settings_commands(bridge::CommandTable& table);

}  // namespace velora::commands
