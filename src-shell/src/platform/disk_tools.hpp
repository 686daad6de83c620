// The reader of what `df -P` prints (POSIX): text only, the same on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velora::platform {

// The device in `df -P` output: the first word of its second line.
std::optional<std::string> df_device(std::string_view df_output);

}  // namespace velora::platform
