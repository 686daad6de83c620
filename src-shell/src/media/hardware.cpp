/*
 * Recommends how many encodes to run in parallel, from the core count and the disk kind. probe
 * gathers both from the platform layer, hands them to profile_for, and logs the result.
 * profile_for touches no hardware, so the policy can be exercised with made-up values.
 * disk_kind_name supplies the same spelling to the JSON and the log.
 */
#include "media/hardware.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/hardware.hpp"
#include "platform/paths.hpp"

namespace velora::media {

std::string_view disk_kind_name(DiskKind kind) {
  switch (kind) {
    case DiskKind::SolidState:
      return "solidState";
    case DiskKind::Rotational:
      return "rotational";
    case DiskKind::Unknown:
      return "unknown";
  }
  return "unknown";
}

json::Json HardwareProfile::to_json() const {
  json::Json out = json::Json::object();
  out["cpuLogicalCores"] = cpu_logical_cores;
  out["diskKind"] = disk_kind_name(disk_kind);
  out["recommendedConcurrency"] = recommended_concurrency;
  out["reason"] = reason;
  return out;
}

HardwareProfile profile_for(std::uint32_t cores, DiskKind kind) {
  HardwareProfile profile;
  profile.cpu_logical_cores = cores;
  profile.disk_kind = kind;
  // Each case must set both the number and the sentence; a kind without a case would keep the
  // default of 1 and an empty reason.
  switch (kind) {
    case DiskKind::SolidState:
      // The lower bound matters for a single core, where 1 / 2 is 0. 6 cores give 3, and 16 give
      // 8, cut to 4.
      profile.recommended_concurrency = std::clamp<std::uint32_t>(cores / 2, 1, 4);
      profile.reason = fmt::format("SSD detected ({} logical cores): {} parallel encode{}", cores,
                                   profile.recommended_concurrency,
                                   profile.recommended_concurrency == 1 ? "" : "s");
      break;
    case DiskKind::Rotational:
      // The core count plays no part here: the disk is taken as the limit.
      profile.recommended_concurrency = 1;
      profile.reason = "HDD detected: sequential export to avoid disk thrashing.";
      break;
    case DiskKind::Unknown:
      profile.recommended_concurrency = 1;
      profile.reason = "Disk type unknown: sequential export (safe default).";
      break;
  }
  return profile;
}

HardwareProfile probe(const std::filesystem::path& path_hint) {
  const unsigned parallelism = platform::available_parallelism();
  // A reported count of 0 is taken as 1, so the profile and its log line never show zero cores.
  const std::uint32_t cores = parallelism == 0 ? 1 : parallelism;
  const DiskKind kind = platform::disk_kind(path_hint);
  HardwareProfile profile = profile_for(cores, kind);
  LOG_INFO("velora_lib::media::hardware", "hardware probe cores={} disk={} concurrency={} path={}",
           profile.cpu_logical_cores, disk_kind_name(profile.disk_kind),
           profile.recommended_concurrency, platform::display(path_hint));
  return profile;
}

}  // namespace velora::media
