// The operating system's texts for errno values. Thread-safe, unlike std::strerror.
#pragma once

#include <string>

namespace velora::text {

// "No such file or directory" for ENOENT.
std::string errno_text(int code);

// "No such file or directory (os error 2)" for ENOENT.
std::string os_error_text(int code);

}  // namespace velora::text
