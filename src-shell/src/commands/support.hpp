// The support commands: get_log_dir, open_log_dir and export_support_zip.
#pragma once

#include <string>
#include <string_view>

#include "bridge/command_table.hpp"

namespace velora::commands {

// Removes leading and trailing white space (the Unicode White_Space characters).
std::string trim_white_space(std::string_view text);

void register_support_commands(bridge::CommandTable& table);

}  // namespace velora::commands
