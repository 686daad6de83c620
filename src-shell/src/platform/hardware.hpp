// What the machine offers: processors available to this process, and the kind of disk that holds
// a path.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace velora::platform {

// The number of logical processors this process may run on (its CPU affinity); 0 when the system
// cannot tell.
unsigned available_parallelism();

enum class DiskKind { SolidState, Rotational, Unknown };

// The kind of disk holding `path`, or its parent folder when `path` cannot be looked at, or the
// root folder when neither can. The disk is the one under the file system that `df -P` names;
// Linux describes it under /sys (device_is_rotational); macOS's probe asks `diskutil info`
// (platform/macos/diskutil.hpp). Never fails: every problem gives DiskKind::Unknown.
DiskKind disk_kind(const std::filesystem::path& path);

// Where block devices are described. The defaults are the running system's; tests point them at a
// recorded tree.
struct BlockDeviceRoots {
  std::filesystem::path dev = "/dev";
  std::filesystem::path sys_class_block = "/sys/class/block";
  std::filesystem::path sys_dev_block = "/sys/dev/block";
};

// Whether the device that `df` names (such as "/dev/nvme0n1p2", "/dev/sda1", "/dev/mapper/vg-root"
// or "/dev/dm-0") lives on a rotational disk: true for spinning, false for solid state, nothing
// when it cannot be told (network and virtual file systems, no such device, unreadable flags).
//
// The device node is resolved to its block device (symbolic links such as /dev/mapper/* are
// followed; a real block node is looked up by its device number), a partition is resolved to its
// whole disk, and a device-mapper or RAID device to the disks under it ("slaves"): rotational when
// any of them is, solid state when all are. The answer is the whole disk's queue/rotational flag.
std::optional<bool> device_is_rotational(std::string_view device,
                                         const BlockDeviceRoots& roots = {});

}  // namespace velora::platform
