#include "platform/hardware.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/disk_tools.hpp"
#include "platform/process.hpp"
#include "text/unicode.hpp"

namespace velora::platform {

namespace fs = std::filesystem;

namespace {

// Slaves of stacked devices (dm on md on disks...) are followed this deep at most.
constexpr int kMaxStackDepth = 8;

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool can_report_on(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  return !ec;
}

// The path `df` is asked about: the given one, else its parent, else "/". Always absolute, so a
// name starting with "-" never reads as an option.
fs::path probe_target(const fs::path& path) {
  fs::path target = "/";
  if (can_report_on(path)) {
    target = path;
  } else if (path.has_parent_path() && can_report_on(path.parent_path())) {
    target = path.parent_path();
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(target, ec);
  return ec ? fs::path("/") : absolute;
}

// Runs a system program and answers its standard output when it exits with status 0.
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  try {
    auto run = run_capture(argv, {Stdio::Pipe, Stdio::Discard, {}});
    if (!run.status.success()) return std::nullopt;
    return text::lossy_utf8(run.out);
  } catch (const ChildProcessError&) {
    return std::nullopt;
  }
}

// The name under /sys/class/block of the device that `df` printed.
std::optional<std::string> block_name(std::string_view device, const BlockDeviceRoots& roots) {
  constexpr std::string_view kDev = "/dev/";
  if (device.substr(0, kDev.size()) != kDev) {
    // Not a device node (tmpfs, overlay, server:/share ...): only a bare block name counts.
    if (device.empty() || device.find('/') != std::string_view::npos) return std::nullopt;
    return std::string(device);
  }
  const fs::path node = roots.dev / fs::path(std::string(device.substr(kDev.size())));

  // A real block node: its device number names it exactly.
  struct stat st {};
  if (::stat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
    std::error_code ec;
    const fs::path entry = fs::canonical(
        roots.sys_dev_block / fmt::format("{}:{}", major(st.st_rdev), minor(st.st_rdev)), ec);
    if (!ec) return entry.filename().string();
  }
  // Otherwise follow links such as /dev/mapper/vg-root -> ../dm-0, or take the node's own name.
  std::error_code ec;
  const fs::path resolved = fs::canonical(node, ec);
  return (ec ? node : resolved).filename().string();
}

std::optional<bool> read_rotational(const fs::path& disk_dir) {
  std::ifstream in(disk_dir / "queue" / "rotational");
  std::string value;
  if (!(in >> value)) return std::nullopt;
  if (value == "0") return false;
  if (value == "1") return true;
  return std::nullopt;
}

std::optional<bool> rotational_of(const std::string& name, const BlockDeviceRoots& roots,
                                  int depth) {
  if (depth > kMaxStackDepth || name.empty() || name == "." || name == "..") return std::nullopt;
  std::error_code ec;
  fs::path dir = fs::canonical(roots.sys_class_block / name, ec);
  if (ec) return std::nullopt;
  // A partition's folder sits inside its disk's folder.
  if (path_exists(dir / "partition")) dir = dir.parent_path();

  std::vector<std::string> slaves;
  for (fs::directory_iterator it(dir / "slaves", ec), end; !ec && it != end; it.increment(ec))
    slaves.push_back(it->path().filename().string());
  if (!slaves.empty()) {
    bool all_known = true;
    for (const auto& slave : slaves) {
      auto rotational = rotational_of(slave, roots, depth + 1);
      if (rotational == true) return true;
      if (!rotational) all_known = false;
    }
    return all_known ? std::optional<bool>(false) : std::nullopt;
  }
  return read_rotational(dir);
}

}  // namespace

unsigned available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 0;
}

std::optional<bool> device_is_rotational(std::string_view device, const BlockDeviceRoots& roots) {
  auto name = block_name(device, roots);
  if (!name) return std::nullopt;
  return rotational_of(*name, roots, 0);
}

DiskKind disk_kind(const fs::path& path) {
  auto df = output_of({"df", "-P", probe_target(path).string()});
  if (!df) return DiskKind::Unknown;
  auto device = df_device(*df);
  if (!device) return DiskKind::Unknown;

  // Linux describes its disks under /sys; `diskutil` is macOS's and is never asked here.
  if (auto rotational = device_is_rotational(*device)) {
    return *rotational ? DiskKind::Rotational : DiskKind::SolidState;
  }
  return DiskKind::Unknown;
}

}  // namespace velora::platform
