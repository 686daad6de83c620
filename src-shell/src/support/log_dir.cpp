/*
 * Asks the platform layer for the log folder and creates it on each call, so callers can write
 * there at once; a failure of either step becomes an AppError carrying the underlying text.
 */
#include "support/log_dir.hpp"

#include <stdexcept>
#include <system_error>

#include "error.hpp"
#include "platform/paths.hpp"

namespace velora::support {
namespace fs = std::filesystem;

fs::path log_dir() {
  fs::path dir;
  try {
    dir = platform::app_log_dir();
  } catch (const std::exception& ex) {
    throw AppError::with_technical("Could not locate the Velora log folder.", ex.what());
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw AppError::with_technical("Could not create the Velora log folder.", ec.message());
  return dir;
}

std::string log_dir_string() {
  return platform::display(log_dir());
}

}  // namespace velora::support
