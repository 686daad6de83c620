// Per-user folders and the running executable, as the platform defines them.
#pragma once

#include <filesystem>
#include <string>

namespace velora::platform {

// The user's home folder. Throws std::runtime_error when none is known.
std::filesystem::path home_dir();
// The per-user configuration and state roots (XDG on Linux).
std::filesystem::path user_config_dir();
std::filesystem::path user_state_dir();

// The application's own folders under those roots, named by its identifier. Not created here.
std::filesystem::path app_config_dir();
std::filesystem::path app_log_dir();

// The running executable's path. Throws std::runtime_error when it cannot be read.
std::filesystem::path executable_path();

// The display text of a path: its bytes with invalid UTF-8 replaced.
std::string display(const std::filesystem::path& path);

}  // namespace velora::platform
