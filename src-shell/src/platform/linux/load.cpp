/*
 * Samples processor and disk counters from /proc. Each sampler reads one file whole and passes the
 * text to a parser that touches no file, so the parsers also work on recorded text. Missing or
 * malformed input gives nothing instead of a partial result. The counters are running totals, so a
 * load figure needs the difference between two samples.
 */
#include "platform/load.hpp"

#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>

namespace velora::platform {

namespace {

// Reads to the end of the stream without asking for a size first, since /proc files report a size
// of 0.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The unsigned decimal number at the start of `text` after blanks; `text` moves past it.
std::optional<std::uint64_t> next_number(std::string_view& text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A number too large for 64 bits is refused too, since from_chars reports it as out of range. On
  // success "12 34" gives 12 and leaves " 34" for the next call.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

}  // namespace

std::optional<CpuTimes> parse_cpu_times(std::string_view proc_stat) {
  // The blank matters: it selects the line for the whole machine and not "cpu0".
  constexpr std::string_view kPrefix = "cpu ";
  if (!proc_stat.starts_with(kPrefix)) return std::nullopt;
  std::string_view line = proc_stat.substr(kPrefix.size());
  line = line.substr(0, line.find('\n'));
  // user nice system idle iowait irq softirq steal [guest guest_nice]
  std::uint64_t fields[8] = {};
  // All eight fields are required. The guest times are left out because the kernel already counts
  // them in user and nice. For "cpu  10 0 5 80 5 0 0 0" the total is 100, with idle 80 and iowait
  // 5.
  for (auto& field : fields) {
    auto value = next_number(line);
    if (!value) return std::nullopt;
    field = *value;
  }
  CpuTimes times;
  for (auto field : fields) times.total += field;
  times.idle = fields[3];
  times.iowait = fields[4];
  return times;
}

std::optional<std::uint64_t> parse_read_bytes(std::string_view proc_pid_io) {
  constexpr std::string_view kKey = "read_bytes:";
  std::size_t at = 0;
  while (at < proc_pid_io.size()) {
    std::string_view line = proc_pid_io.substr(at);
    const std::size_t end = line.find('\n');
    line = line.substr(0, end);
    if (line.starts_with(kKey)) {
      line.remove_prefix(kKey.size());
      auto value = next_number(line);
      while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
      // Only blanks may follow the number: "read_bytes: 4096" gives 4096, while "read_bytes: 4096
      // kB" gives nothing.
      if (!value || !line.empty()) return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) break;
    at += end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> parse_process_cpu_ticks(std::string_view proc_pid_stat) {
  // "pid (comm) state ppid ...": the command name may hold blanks and parentheses, so the fields
  // are counted from the last ')'. utime and stime are the 12th and 13th fields after it.
  const std::size_t close = proc_pid_stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = proc_pid_stat.substr(close + 1);
  // Skips the 11 fields from state to cmajflt, leaving `rest` at the blank before utime.
  for (int skipped = 0; skipped < 11; ++skipped) {
    while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
    const std::size_t end = rest.find_first_of(" \t");
    if (end == std::string_view::npos || end == 0) return std::nullopt;
    rest.remove_prefix(end);
  }
  const auto utime = next_number(rest);
  const auto stime = utime ? next_number(rest) : std::nullopt;
  // stime is only read when utime was, so this one check covers both.
  if (!stime) return std::nullopt;
  // The sum is in clock ticks, whose rate is sysconf(_SC_CLK_TCK), not in seconds.
  return *utime + *stime;
}

std::optional<CpuTimes> machine_cpu_times() {
  auto text = read_text("/proc/stat");
  return text ? parse_cpu_times(*text) : std::nullopt;
}

// The kernel restricts the io file, so another user's process may give nothing even while it runs.
std::optional<std::uint64_t> process_read_bytes(int pid) {
  if (pid <= 0) return std::nullopt;
  auto text = read_text(fmt::format("/proc/{}/io", pid));
  return text ? parse_read_bytes(*text) : std::nullopt;
}

std::optional<std::uint64_t> process_cpu_ticks(int pid) {
  if (pid <= 0) return std::nullopt;
  auto text = read_text(fmt::format("/proc/{}/stat", pid));
  return text ? parse_process_cpu_ticks(*text) : std::nullopt;
}

}  // namespace velora::platform
