// The reader of what macOS's `diskutil info` prints, for the macOS disk probe. Text only: on
// Linux it is built for its tests and its fuzz target, never into the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/hardware.hpp"

namespace velora::platform {

// The whole-disk name `diskutil` is asked about first: "/dev/" prefixes stripped, and "disk"
// followed by digits cut after the digits (/dev/disk3s1s1 -> disk3); other names unchanged.
std::string whole_disk_name(std::string_view device);

// The disk kind stated by `diskutil info` output, or nothing when the output does not decide.
std::optional<DiskKind> diskutil_disk_kind(std::string_view output);

}  // namespace velora::platform
