/*
 * Decides whether a running batch should start one more encode, from counters sampled at
 * intervals. LoadWindow turns two successive samples into shares and rates, and decide_concurrency
 * weighs them together with the cores, disk, running and waiting figures. The window keeps the
 * last sample and the highest read rate between calls, so one window has to serve one batch from
 * start to end.
 */
#include "media/concurrency.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace velora::media {

namespace {

// I/O wait from this share of the machine on means reads stall.
constexpr double kStallShare = 0.05;
// One more encode needs at least this much of a core standing idle.
constexpr double kSpareCores = 1.0 / 3.0;

}  // namespace

ConcurrencyDecision decide_concurrency(const ConcurrencyInputs& in) {
  if (in.waiting == 0) return {false, "no other video was waiting"};
  // A core count of 0 is treated as 1.
  const std::uint32_t limit = std::clamp<std::uint32_t>(in.cores, 1, kMaxEncodes);
  if (in.running >= limit) {
    return {false, in.cores > kMaxEncodes ? "eight encodes is the most Velora runs at once"
                                          : "every processor core had an encode"};
  }
  // Tested before idle time, because encodes stuck on reads leave the processor idle and would
  // otherwise look like room for more.
  if (in.stall_share >= kStallShare) {
    return {false, in.disk == DiskKind::Rotational ? "the hard disk could not keep up"
                                                   : "the disk could not keep up"};
  }
  if (in.idle_share * in.cores < kSpareCores) return {false, "the processor was busy"};
  // With 2 encodes reading 40 MB/s together, a third brings the need to 60 MB/s, so the peak must
  // be at least 120 MB/s. Zero running encodes would divide by zero.
  if (in.disk != DiskKind::SolidState && in.running > 0) {
    const double needed = in.read_rate / in.running * (in.running + 1);
    if (needed > in.peak_read_rate / 2) return {false, "the disk had no room for one more"};
  }
  return {true, "the processor had time to spare and the disk kept up"};
}

std::string concurrency_reason(std::uint32_t encodes, const std::string& why) {
  if (encodes <= 1) return fmt::format("One encode at a time: {}.", why);
  return fmt::format("{} encodes at a time: {}.", encodes, why);
}

std::optional<ConcurrencyInputs> LoadWindow::next(const std::vector<int>& encoder_pids) {
  std::vector<EncodeCounters> encodes;
  for (int pid : encoder_pids) {
    const auto ticks = platform::process_cpu_ticks(pid);
    const auto bytes = platform::process_read_bytes(pid);
    if (ticks && bytes) encodes.push_back({pid, *ticks, *bytes});
  }
  return next(Clock::now(), platform::machine_cpu_times(), encodes);
}

std::optional<ConcurrencyInputs> LoadWindow::next(Clock::time_point now,
                                                  std::optional<platform::CpuTimes> cpu,
                                                  const std::vector<EncodeCounters>& encodes) {
  // The new sample replaces the old one before any early return, so an unreadable processor
  // counter also costs the following call its result.
  const auto before_at = std::exchange(at_, now);
  const auto before_cpu = std::exchange(cpu_, cpu);
  const auto before_encodes = std::exchange(encodes_, encodes);
  if (!before_at || !before_cpu || !cpu || cpu->total <= before_cpu->total) return std::nullopt;
  const double seconds = std::chrono::duration<double>(now - *before_at).count();
  if (seconds <= 0) return std::nullopt;

  ConcurrencyInputs out;
  const auto total = static_cast<double>(cpu->total - before_cpu->total);
  const auto delta = [](std::uint64_t after, std::uint64_t before) {
    // The counters are unsigned: one that went backwards counts as 0 instead of wrapping to a huge
    // number.
    return after > before ? static_cast<double>(after - before) : 0.0;
  };
  double ticks = 0;
  double bytes = 0;
  for (const auto& encode : encodes) {
    const auto before = std::find_if(before_encodes.begin(), before_encodes.end(),
                                     [&](const EncodeCounters& b) { return b.pid == encode.pid; });
    if (before == before_encodes.end()) {
      ticks += static_cast<double>(encode.cpu_ticks);
    } else {
      ticks += delta(encode.cpu_ticks, before->cpu_ticks);
      bytes += delta(encode.read_bytes, before->read_bytes);
    }
  }
  // With 300 of 400 ticks used, the idle share is 0.25, one whole core on a 4-core machine.
  out.idle_share = std::clamp(1.0 - ticks / total, 0.0, 1.0);
  out.stall_share = std::clamp(delta(cpu->iowait, before_cpu->iowait) / total, 0.0, 1.0);
  out.read_rate = bytes / seconds;
  // Raised first, so the reported peak is never below the current rate.
  peak_read_rate_ = std::max(peak_read_rate_, out.read_rate);
  out.peak_read_rate = peak_read_rate_;
  return out;
}

}  // namespace velora::media
