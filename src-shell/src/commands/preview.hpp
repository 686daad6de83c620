// The preview commands: make_preview, make_sample and cancel_preview.
#pragma once

#include "bridge/command_table.hpp"

namespace velora::commands {

void register_preview_commands(bridge::CommandTable& table);

}  // namespace velora::commands
