// How busy the machine is: its processor time counters, and the processor time a process used and
// the bytes it had the disks deliver. Read from the kernel's counters; the parsers take their text
// so that tests can feed recorded figures.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace velora::platform {

// The machine's processor time since boot, summed over all processors, in clock ticks.
struct CpuTimes {
  std::uint64_t total = 0;   // every kind of time
  std::uint64_t idle = 0;    // nothing to run
  std::uint64_t iowait = 0;  // nothing to run while reads or writes were outstanding

  bool operator==(const CpuTimes&) const = default;
};

// The summary line ("cpu  user nice system idle iowait irq softirq steal ...") of /proc/stat's
// text. Guest time is already inside user and nice and is not counted twice. Nothing when the
// line is missing or malformed.
std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat);

// The "read_bytes:" figure of /proc/<pid>/io's text: what the process had the storage layer
// fetch (reads served from the page cache do not count). Nothing when it is not there.
std::optional<std::uint64_t> parse_read_bytes(std::string_view proc_pid_io);

// The processor time a process used so far, user and system ("utime" and "stime", fields 14 and
// 15 of /proc/<pid>/stat's text, the same clock ticks as /proc/stat's), its threads included.
// Nothing when the text is malformed.
std::optional<std::uint64_t> parse_process_cpu_ticks(std::string_view proc_pid_stat);

// The running machine's counters; nothing when they cannot be read.
std::optional<CpuTimes> machine_cpu_times();

// read_bytes of a process of ours; nothing when it has ended or cannot be looked at.
std::optional<std::uint64_t> process_read_bytes(int pid);

// The processor time of a process of ours; nothing when it has ended or cannot be looked at.
std::optional<std::uint64_t> process_cpu_ticks(int pid);

}  // namespace velora::platform
