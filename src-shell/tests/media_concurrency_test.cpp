// Whether a running batch starts one more encode, from the machine's figures; and the readers of
// the kernel's counters those figures come from.
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "media/concurrency.hpp"
#include "platform/load.hpp"

namespace velora::media {
namespace {

using platform::CpuTimes;

constexpr double kMiB = 1024.0 * 1024.0;

TEST(MediaConcurrency, OneMoreEncodeOnlyWhenTheProcessorIdlesAndTheDiskKeepsUp) {
  const std::string grow = "the processor had time to spare and the disk kept up";
  const std::string busy = "the processor was busy";
  const std::string hdd = "the hard disk could not keep up";
  const std::string disk = "the disk could not keep up";
  const std::string no_room = "the disk had no room for one more";
  const std::string cores = "every processor core had an encode";
  const std::string none = "no other video was waiting";
  struct Case {
    const char* name;
    ConcurrencyInputs in;
    bool start;
    std::string why;
  };
  using enum DiskKind;
  // cores, disk, running, waiting, idle, stall, read rate, peak read rate
  const Case cases[] = {
      {"2 cores, 1 encode, a quarter idle, reads from memory",
       {2, Rotational, 1, 7, 0.25, 0, 0, 0},
       true,
       grow},
      {"the same on a solid-state disk", {2, SolidState, 1, 7, 0.25, 0, 0, 0}, true, grow},
      {"a third of a core idle is enough", {2, SolidState, 1, 7, 0.17, 0, 0, 0}, true, grow},
      {"less is not", {2, SolidState, 1, 7, 0.16, 0, 0, 0}, false, busy},
      {"fully busy", {8, SolidState, 1, 7, 0.0, 0, 0, 0}, false, busy},
      {"2 cores, 2 encodes: every core has one", {2, SolidState, 2, 6, 0.5, 0, 0, 0}, false, cores},
      {"8 cores, 3 encodes, half idle", {8, SolidState, 3, 5, 0.5, 0, 0, 0}, true, grow},
      {"32 cores stop at the registry's 8",
       {32, SolidState, 8, 5, 0.7, 0, 0, 0},
       false,
       "eight encodes is the most Velora runs at once"},
      {"32 cores, 7 encodes: the eighth", {32, SolidState, 7, 5, 0.7, 0, 0, 0}, true, grow},
      {"1 core never runs two", {1, SolidState, 1, 5, 0.9, 0, 0, 0}, false, cores},
      {"nothing waiting", {4, SolidState, 1, 0, 0.9, 0, 0, 0}, false, none},
      {"a spinning disk whose reads stall keeps one encode",
       {4, Rotational, 1, 7, 0.6, 0.05, 8 * kMiB, 9 * kMiB},
       false,
       hdd},
      {"a solid-state disk whose reads stall", {4, SolidState, 1, 7, 0.6, 0.2, 0, 0}, false, disk},
      {"a spinning disk that delivered 4x what two encodes read",
       {4, Rotational, 1, 7, 0.6, 0.01, 2 * kMiB, 8 * kMiB},
       true,
       grow},
      {"a spinning disk with less headroom",
       {4, Rotational, 1, 7, 0.6, 0.01, 2 * kMiB, 7 * kMiB},
       false,
       no_room},
      {"an unknown disk is held to the same measure",
       {4, Unknown, 2, 7, 0.6, 0.0, 4 * kMiB, 10 * kMiB},
       false,
       no_room},
      {"an unknown disk with room", {4, Unknown, 2, 7, 0.6, 0.0, 4 * kMiB, 12 * kMiB}, true, grow},
      {"a solid-state disk is not held to it",
       {4, SolidState, 1, 7, 0.6, 0.0, 50 * kMiB, 50 * kMiB},
       true,
       grow},
  };
  for (const auto& c : cases) {
    const ConcurrencyDecision decision = decide_concurrency(c.in);
    EXPECT_EQ(decision.start_another, c.start) << c.name;
    EXPECT_EQ(decision.why, c.why) << c.name;
  }
  EXPECT_EQ(concurrency_reason(1, busy), "One encode at a time: the processor was busy.");
  EXPECT_EQ(concurrency_reason(2, grow),
            "2 encodes at a time: the processor had time to spare and the disk kept up.");
}

TEST(MediaConcurrency, KernelCountersAreRead) {
  EXPECT_EQ(platform::parse_cpu_times("cpu  13695 0 5120 48561 467 0 127 318 0 0\n"
                                      "cpu0 6000 0 2500 24000 200 0 60 150 0 0\n"),
            (CpuTimes{13695 + 5120 + 48561 + 467 + 127 + 318, 48561, 467}));
  // Old kernels write eight fields only.
  EXPECT_EQ(platform::parse_cpu_times("cpu 1 2 3 4 5 6 7 8\n"), (CpuTimes{36, 4, 5}));
  for (const char* bad : {"", "cpu0 1 2 3 4 5 6 7 8\n", "cpu 1 2 3\n", "cpu 1 2 x 4 5 6 7 8\n",
                          "intr 1 2 3 4 5 6 7 8\n"}) {
    EXPECT_EQ(platform::parse_cpu_times(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(platform::parse_read_bytes("rchar: 6976\nwchar: 0\nsyscr: 10\nsyscw: 0\n"
                                       "read_bytes: 1048576\nwrite_bytes: 0\n"),
            1048576u);
  for (const char* bad : {"", "rchar: 6976\n", "read_bytes: many\n", "read_bytes: 12 13\n"}) {
    EXPECT_EQ(platform::parse_read_bytes(bad), std::nullopt) << bad;
  }
  // utime and stime counted from the end of the command name, which may hold ") ".
  EXPECT_EQ(platform::parse_process_cpu_ticks(
                "4242 (ff) mpeg) R 1 4242 4242 0 -1 4194304 128 0 0 0 310 42 0 0 20 0 3 0\n"),
            352u);
  for (const char* bad : {"", "4242 (ffmpeg) R 1 4242", "4242 ffmpeg R 1 2 3 4 5 6 7 8 9 10 11 12",
                          "4242 (ffmpeg) R 1 4242 4242 0 -1 4194304 128 0 0 0 x 42 0\n"}) {
    EXPECT_EQ(platform::parse_process_cpu_ticks(bad), std::nullopt) << bad;
  }
  // This process's own counters read too.
  EXPECT_TRUE(platform::machine_cpu_times().has_value());
  EXPECT_TRUE(platform::process_cpu_ticks(static_cast<int>(::getpid())).has_value());
  EXPECT_EQ(platform::process_read_bytes(0), std::nullopt);
  EXPECT_EQ(platform::process_cpu_ticks(0), std::nullopt);
}

TEST(MediaConcurrency, AWindowsFiguresComeFromTheCountersAtItsEnds) {
  using Clock = LoadWindow::Clock;
  LoadWindow window;
  const Clock::time_point t0{};
  const auto later = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  // The first look only sets the start.
  EXPECT_EQ(window.next(t0, CpuTimes{1000, 400, 10}, {{41, 70, 0}, {42, 300, 1000}}), std::nullopt);
  // 200 ticks of the machine, 10 of them waiting for reads. Process 42 used 100 ticks and read
  // 1 MiB in half a second; 41 ended (nothing of it counts) and 43 started: its 50 ticks count,
  // its reads do not. The encodes left a quarter of the machine unused.
  auto first = window.next(later(500), CpuTimes{1200, 450, 20},
                           {{42, 400, 1000 + 1024 * 1024}, {43, 50, 5'000'000}});
  ASSERT_TRUE(first.has_value());
  EXPECT_DOUBLE_EQ(first->idle_share, 0.25);
  EXPECT_DOUBLE_EQ(first->stall_share, 0.05);
  EXPECT_DOUBLE_EQ(first->read_rate, 2 * kMiB);
  EXPECT_DOUBLE_EQ(first->peak_read_rate, 2 * kMiB);
  // A slower stretch keeps the peak; the machine's own idle time (none here) is not what counts,
  // the encode's unused share is: 43 used 150 of 200 ticks.
  auto second =
      window.next(later(1500), CpuTimes{1400, 450, 20}, {{43, 200, 5'000'000 + 1024 * 1024}});
  ASSERT_TRUE(second.has_value());
  EXPECT_DOUBLE_EQ(second->idle_share, 0.25);
  EXPECT_DOUBLE_EQ(second->read_rate, kMiB);
  EXPECT_DOUBLE_EQ(second->peak_read_rate, 2 * kMiB);
  // No encode across the stretch: all of it unused.
  auto third = window.next(later(2000), CpuTimes{1500, 460, 20}, {});
  ASSERT_TRUE(third.has_value());
  EXPECT_DOUBLE_EQ(third->idle_share, 1.0);
  EXPECT_DOUBLE_EQ(third->read_rate, 0.0);
  // Counters that could not be read, or did not move, give nothing.
  EXPECT_EQ(window.next(later(2500), std::nullopt, {}), std::nullopt);
  EXPECT_EQ(window.next(later(3000), CpuTimes{1500, 460, 20}, {}), std::nullopt);
  EXPECT_EQ(window.next(later(3500), CpuTimes{1500, 460, 20}, {}), std::nullopt);
}

}  // namespace
}  // namespace velora::media
