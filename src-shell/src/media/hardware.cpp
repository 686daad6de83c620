#include "media/hardware.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/hardware.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

bool contains(std::string_view text, std::string_view token) {
  return text.find(token) != std::string_view::npos;
}

bool can_report_on(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// The path `df` is asked about: the hint, else its parent, else "/". Always absolute, so a name
// starting with "-" never reads as an option.
fs::path probe_target(const fs::path& hint) {
  fs::path target = "/";
  if (can_report_on(hint)) {
    target = hint;
  } else if (hint.has_parent_path() && can_report_on(hint.parent_path())) {
    target = hint.parent_path();
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  return ec ? fs::path("/") : absolute;
}

// Runs a system program and answers its standard output when it exits with status 0.
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  try {
    auto run = platform::run_capture(argv, {platform::Stdio::Pipe, platform::Stdio::Discard});
    if (!run.status.success()) return std::nullopt;
    return text::lossy_utf8(run.out);
  } catch (const platform::ChildProcessError&) {
    return std::nullopt;
  }
}

DiskKind disk_kind_of(const fs::path& target) {
  auto df = output_of({"df", "-P", target.string()});
  if (!df) return DiskKind::Unknown;
  auto device = df_device(*df);
  if (!device) return DiskKind::Unknown;

  // Linux describes block devices under /sys; elsewhere this answers nothing.
  if (auto rotational = platform::device_is_rotational(*device)) {
    return *rotational ? DiskKind::Rotational : DiskKind::SolidState;
  }
  // diskutil where the system has it: the whole disk first, then the device as df printed it.
  for (const auto& name : {whole_disk_name(*device), *device}) {
    auto info = output_of({"diskutil", "info", name});
    if (!info) continue;
    if (auto kind = diskutil_disk_kind(*info)) return *kind;
  }
  return DiskKind::Unknown;
}

}  // namespace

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
  switch (kind) {
    case DiskKind::SolidState:
      profile.recommended_concurrency = std::clamp<std::uint32_t>(cores / 2, 1, 4);
      profile.reason = fmt::format("SSD detected ({} logical cores): {} parallel encode{}", cores,
                                   profile.recommended_concurrency,
                                   profile.recommended_concurrency == 1 ? "" : "s");
      break;
    case DiskKind::Rotational:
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

std::optional<std::string> df_device(std::string_view df_output) {
  const auto first_end = df_output.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view line = df_output.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto begin = line.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) return std::nullopt;
  line.remove_prefix(begin);
  return std::string(line.substr(0, line.find_first_of(kWhiteSpace)));
}

std::string whole_disk_name(std::string_view device) {
  while (device.starts_with("/dev/")) device.remove_prefix(5);
  if (device.starts_with("disk")) {
    std::size_t digits = 4;
    while (digits < device.size() && device[digits] >= '0' && device[digits] <= '9') ++digits;
    if (digits > 4) return std::string(device.substr(0, digits));
  }
  return std::string(device);
}

std::optional<DiskKind> diskutil_disk_kind(std::string_view output) {
  constexpr std::string_view kSolidState = "Solid State:";
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with(kSolidState)) {
      const std::string value = text::ascii_lower(text::trim(line.substr(kSolidState.size())));
      if (value.starts_with("yes")) return DiskKind::SolidState;
      if (value.starts_with("no")) return DiskKind::Rotational;
      return DiskKind::Unknown;
    }
    if (contains(text::ascii_lower(line), "solid state") && contains(line, "Yes"))
      return DiskKind::SolidState;
  }
  const std::string lowered = text::ascii_lower(output);
  if (contains(lowered, "protocol:") &&
      (contains(lowered, "pci-express") || contains(lowered, "apple fabric") ||
       contains(lowered, "nvme")))
    return DiskKind::SolidState;
  return std::nullopt;
}

HardwareProfile probe(const fs::path& path_hint) {
  const unsigned parallelism = platform::available_parallelism();
  const std::uint32_t cores = parallelism == 0 ? 1 : parallelism;
  const DiskKind kind = disk_kind_of(probe_target(path_hint));
  HardwareProfile profile = profile_for(cores, kind);
  LOG_INFO("velora_lib::media::hardware", "hardware probe cores={} disk={} concurrency={} path={}",
           profile.cpu_logical_cores, disk_kind_name(profile.disk_kind),
           profile.recommended_concurrency, platform::display(path_hint));
  return profile;
}

}  // namespace velora::media
