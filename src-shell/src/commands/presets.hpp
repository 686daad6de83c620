// The preset commands: list_presets, save_preset, delete_preset.
#pragma once

#include "bridge/command_table.hpp"

namespace velora::commands {

void register_preset_commands(bridge::CommandTable& table);

}  // namespace velora::commands
