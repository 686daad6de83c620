// Hardware profile: logical cores and the kind of disk under a path, turned into a recommended
// number of parallel encodes with a sentence for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace velora::media {

enum class DiskKind { SolidState, Rotational, Unknown };

// "solidState", "rotational", "unknown"
std::string_view disk_kind_name(DiskKind kind);

struct HardwareProfile {
  std::uint32_t cpu_logical_cores = 1;
  DiskKind disk_kind = DiskKind::Unknown;
  std::uint32_t recommended_concurrency = 1;  // 1 to 4
  std::string reason;

  // {"cpuLogicalCores", "diskKind", "recommendedConcurrency", "reason"}
  json::Json to_json() const;

  bool operator==(const HardwareProfile&) const = default;
};

// Probes the machine for a path (the path hint): cores, the disk holding the path (or its parent,
// or "/"), the recommendation and its reason. Never fails: every problem gives DiskKind::Unknown.
// Logs "hardware probe ..." at info level.
HardwareProfile probe(const std::filesystem::path& path_hint);

// --- The pieces of `probe`, pure ---

// The profile for a core count and a disk kind: solid state gives half the cores (rounded down),
// at least 1 and at most 4; rotational and unknown give 1. The reason is the user's sentence.
HardwareProfile profile_for(std::uint32_t cores, DiskKind kind);

// The device in `df -P` output: the first word of its second line.
std::optional<std::string> df_device(std::string_view df_output);

// The whole-disk name `diskutil` is asked about first: "/dev/" prefixes stripped, and "disk"
// followed by digits cut after the digits (/dev/disk3s1s1 -> disk3); other names unchanged.
std::string whole_disk_name(std::string_view device);

// The disk kind stated by `diskutil info` output, or nothing when the output does not decide.
std::optional<DiskKind> diskutil_disk_kind(std::string_view output);

}  // namespace velora::media
