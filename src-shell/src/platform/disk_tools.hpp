// Readers of what the systems' disk tools print: `df -P` (POSIX) and `diskutil info` (macOS).
// Text only, the same on every system.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/hardware.hpp"

namespace velora::platform {

// The device in `df -P` output: the first word of its second line.
std::optional<std::string> df_device(std::string_view df_output);

// The whole-disk name `diskutil` is asked about first: "/dev/" prefixes stripped, and "disk"
// followed by digits cut after the digits (/dev/disk3s1s1 -> disk3); other names unchanged.
std::string whole_disk_name(std::string_view device);

// The disk kind stated by `diskutil info` output, or nothing when the output does not decide.
std::optional<DiskKind> diskutil_disk_kind(std::string_view output);

}  // namespace velora::platform
