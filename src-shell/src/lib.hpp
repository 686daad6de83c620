// Wiring of the core, shared by the window shell and the headless host: logging, shared state,
// the setup hook and the command table.
#pragma once

#include "bridge/command_table.hpp"
#include "logging/log.hpp"

namespace velora {

// The process-wide logging facility with its file in the log folder. Throws
// std::runtime_error when the folder or the file cannot be set up.
void configure_logging(log::Console console);

// The full command table.
bridge::CommandTable command_table();

// Called once the window (or the host) is ready, before any call is served: installs the panic
// hook and writes the three start-up records.
void setup_hook();

// The window application: defined by the window shell. Returns the process's exit status.
int run(int argc, char** argv);

}  // namespace velora
