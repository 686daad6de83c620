// While a batch runs: whether one more encode would make it faster. The hardware profile's
// recommendation is where a batch starts; from there one more encode starts whenever the running
// ones leave processor time idle and the disk keeps up, as measured on the running machine.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "media/hardware.hpp"
#include "platform/load.hpp"

namespace velora::media {

// No batch runs more encodes at once than the job registry holds.
inline constexpr std::uint32_t kMaxEncodes = 8;

// What the machine did over the last stretch of a batch, and where the batch stands.
struct ConcurrencyInputs {
  std::uint32_t cores = 1;
  DiskKind disk = DiskKind::Unknown;
  std::uint32_t running = 1;  // encodes the batch runs at once now
  std::size_t waiting = 0;    // videos not started yet
  // Share of the machine's processor time (all cores) that the running encodes left unused, 0 to
  // 1: what they did not use themselves, whatever else ran, so that it tells whether the encoder
  // limits the speed.
  double idle_share = 0;
  double stall_share = 0;  // share the machine spent idle with reads outstanding (I/O wait), 0 to 1
  double read_rate = 0;    // bytes per second the running encodes had the disk deliver
  double peak_read_rate = 0;  // the most it delivered in one stretch of this batch so far

  bool operator==(const ConcurrencyInputs&) const = default;
};

struct ConcurrencyDecision {
  bool start_another = false;
  // Why, in words that finish a sentence such as "One encode at a time: ...": "the processor had
  // time to spare and the disk kept up", "the processor was busy", "the hard disk could not keep
  // up", ...
  std::string why;

  bool operator==(const ConcurrencyDecision&) const = default;
};

// The rule, in order: nothing more starts when no video waits, when every core (at most
// kMaxEncodes) has an encode, or when reads stall (I/O wait at 5 % of the machine or more: the
// disk limits the speed, so a spinning disk never gets a second encode then). It starts one more
// when the running encodes left at least a third of a core unused and, on a disk that is rotational
// or of unknown kind, the reads that one more encode adds stay within half of the most the disk has
// delivered in this batch (reads served from memory cost the disk nothing).
ConcurrencyDecision decide_concurrency(const ConcurrencyInputs& inputs);

// The sentence a batch reports about its concurrency: "One encode at a time: the processor was
// busy." or "2 encodes at a time: the processor had time to spare and the disk kept up."
std::string concurrency_reason(std::uint32_t encodes, const std::string& why);

// The counters of one running encode: its processor time (clock ticks) and the bytes it had the
// disk deliver.
struct EncodeCounters {
  int pid = 0;
  std::uint64_t cpu_ticks = 0;
  std::uint64_t read_bytes = 0;
};

// The machine's figures over a stretch of time: the processor counters of the machine and of the
// running encodes, and the encodes' read bytes, taken at its start and at its end. Fills the
// measured fields of ConcurrencyInputs (idle, stall, read rates); the caller adds the rest.
class LoadWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the counters now for `encoder_pids`. The figures of the stretch since the previous
  // call, nothing on the first call or when the counters cannot be read. An encode that started
  // within the stretch counts with all its processor time but adds nothing to the read rate (its
  // first reads are the container's header and index, not its pace); one that ended within it
  // adds nothing (its counters are gone).
  std::optional<ConcurrencyInputs> next(const std::vector<int>& encoder_pids);
  // The same with the counters given.
  std::optional<ConcurrencyInputs> next(Clock::time_point now,
                                        std::optional<platform::CpuTimes> cpu,
                                        const std::vector<EncodeCounters>& encodes);

 private:
  std::optional<Clock::time_point> at_;
  std::optional<platform::CpuTimes> cpu_;
  std::vector<EncodeCounters> encodes_;
  double peak_read_rate_ = 0;
};

}  // namespace velora::media
