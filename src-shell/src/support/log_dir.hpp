// The log folder: where the log files live, created on demand.
#pragma once

#include <filesystem>
#include <string>

namespace velora::support {

// The per-user log folder, created with all missing parents. Throws AppError
// ("Could not locate the Velora log folder." / "Could not create the Velora log folder.").
std::filesystem::path log_dir();
// The display text of log_dir().
std::string log_dir_string();

}  // namespace velora::support
