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
  double idle_share = 0;      // share of the machine's processor time that was idle, 0 to 1
  double stall_share = 0;     // share spent idle with reads outstanding (I/O wait), 0 to 1
  double read_rate = 0;       // bytes per second the running encodes had the disk deliver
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
// when at least a third of a core stood idle and, on a disk that is rotational or of unknown kind,
// the reads that one more encode adds stay within half of the most the disk has delivered in this
// batch (reads served from memory cost the disk nothing).
ConcurrencyDecision decide_concurrency(const ConcurrencyInputs& inputs);

// The sentence a batch reports about its concurrency: "One encode at a time: the processor was
// busy." or "2 encodes at a time: the processor had time to spare and the disk kept up."
std::string concurrency_reason(std::uint32_t encodes, const std::string& why);

// The machine's figures over a stretch of time: the processor counters and the read bytes of the
// running encodes, taken at its start and at its end.
class LoadWindow {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes the counters now for `encoder_pids`. The figures of the stretch since the previous
  // call, nothing on the first call or when the counters cannot be read. An encode that started
  // or ended within the stretch adds nothing to the read rate.
  std::optional<ConcurrencyInputs> next(const std::vector<int>& encoder_pids);
  // The same with the counters given.
  std::optional<ConcurrencyInputs> next(Clock::time_point now,
                                        std::optional<platform::CpuTimes> cpu,
                                        const std::vector<std::pair<int, std::uint64_t>>& reads);

 private:
  std::optional<Clock::time_point> at_;
  std::optional<platform::CpuTimes> cpu_;
  std::vector<std::pair<int, std::uint64_t>> reads_;
  double peak_read_rate_ = 0;
};

}  // namespace velora::media
