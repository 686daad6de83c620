// The media commands: get_media_tools_status, inspect_video, get_hardware_profile.
#pragma once

#include "bridge/command_table.hpp"

namespace velora::commands {

void register_media_commands(bridge::CommandTable& table);

}  // namespace velora::commands
