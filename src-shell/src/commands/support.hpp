// The support commands: get_log_dir, open_log_dir and export_support_zip.
#pragma once

#include <string>
#include <string_view>

#include "bridge/command_table.hpp"

namespace velora::commands {

void register_support_commands(bridge::CommandTable& table);

}  // namespace velora::commands
