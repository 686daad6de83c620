// Hardware profile: logical cores and the kind of disk under a path, turned into a recommended
// number of parallel encodes with a sentence for the user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "platform/hardware.hpp"

namespace velora::media {

using DiskKind = platform::DiskKind;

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
// or "/", see platform::disk_kind), the recommendation and its reason. Never fails: every problem
// gives DiskKind::Unknown. Logs "hardware probe ..." at info level.
HardwareProfile probe(const std::filesystem::path& path_hint);

// The profile for a core count and a disk kind: solid state gives half the cores (rounded down),
// at least 1 and at most 4; rotational and unknown give 1. The reason is the user's sentence.
HardwareProfile profile_for(std::uint32_t cores, DiskKind kind);

}  // namespace velora::media
