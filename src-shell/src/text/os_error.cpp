#include "text/os_error.hpp"

#include <string.h>

#include <fmt/format.h>

namespace velora::text {

std::string errno_text(int code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  return strerror_r(code, buffer, sizeof(buffer));
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", errno_text(code), code);
}

}  // namespace velora::text
