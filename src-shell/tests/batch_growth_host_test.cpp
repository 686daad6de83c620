// A batch that starts more encodes while it runs, driven through velora-host as the page drives
// it: the sources on a tmpfs (reading them costs the disk nothing) and an FFmpeg that first waits
// without using the processor, so the one encode the batch starts with leaves the processor idle.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/host_session.hpp"
#include "support/measure.hpp"
#include "support/media.hpp"
#include "support/recording_events.hpp"

namespace velora::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRaised =
    "batch concurrency raised encodes=2 why=the processor had time to spare and the disk kept up";

// A folder of its own on the tmpfs at /dev/shm, removed with the object; none when there is no
// such tmpfs.
class ShmDir {
 public:
  ShmDir() {
    std::string pattern = "/dev/shm/velora-test-XXXXXX";
    if (fs::is_directory("/dev/shm") && ::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ShmDir() {
    std::error_code ec;
    if (path_) fs::remove_all(*path_, ec);
  }
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  const std::optional<fs::path>& path() const { return path_; }

 private:
  std::optional<fs::path> path_;
};

// velora-host in a folder of its own beside the real FFprobe and an FFmpeg that, for an encode,
// notes its process id and start time (nanoseconds) as a line of `starts`, sleeps `seconds` in
// one process that uses no processor time and can be killed, then becomes the real FFmpeg.
class SlowFfmpegHost {
 public:
  SlowFfmpegHost(int seconds, const fs::path& starts) {
    const fs::path built = fs::path(VELORA_HOST_PATH).parent_path();
    std::error_code ec;
    fs::create_hard_link(VELORA_HOST_PATH, host(), ec);
    if (ec) fs::copy_file(VELORA_HOST_PATH, host());
    fs::copy_file(built / "ffprobe", dir_ / "ffprobe");
    const std::string real = (built / "ffmpeg").string();
    write_script(dir_ / "ffmpeg",
                 fmt::format("[ \"$1\" = -version ] && exec '{0}' \"$@\"\n"
                             "echo \"$$ $(date +%s%N)\" >> '{1}'\n"
                             "exec perl -e 'sleep shift; exec {{$ARGV[0]}} @ARGV or exit 127' "
                             "{2} '{0}' \"$@\"",
                             real, starts.string(), seconds));
  }
  fs::path host() const { return dir_ / "velora-host"; }

 private:
  TempDir dir_;
};

struct Start {
  int pid = 0;
  long long ns = 0;
};

std::vector<Start> starts_in(const fs::path& file) {
  std::vector<Start> out;
  std::ifstream in(file);
  Start start;
  while (in >> start.pid >> start.ns) out.push_back(start);
  return out;
}

Json batch_request(int id, const std::vector<fs::path>& inputs, const fs::path& output_dir) {
  Json jobs = Json::array();
  for (const auto& input : inputs) {
    jobs.push_back({{"inputPath", input.string()},
                    {"speed", 2.0},
                    {"preservePitch", true},
                    {"outputDir", output_dir.string()}});
  }
  return request(id, "process_batch", {{"request", {{"jobs", jobs}}}});
}

bool is_log_with(const Json& line, const std::string& text) {
  return line.value("event", "") == "log://log" &&
         line["payload"]["message"].get<std::string>().find(text) != std::string::npos;
}

// `count` copies of a one-second clip in `dir`/in.
std::vector<fs::path> sources_in(const fs::path& dir, int count) {
  std::vector<fs::path> sources;
  for (int i = 0; i < count; ++i) {
    sources.push_back(copy_as(clip({.ext = "mp4"}), dir / "in" / fmt::format("clip{}.mp4", i)));
  }
  fs::create_directories(dir / "out");
  return sources;
}

TEST(BatchGrowthHost, ASecondEncodeStartsWhileTheFirstLeavesTheProcessorIdle) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core never runs two encodes";
  ShmDir shm;
  if (!shm.path()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const fs::path dir = *shm.path();
  const std::vector<fs::path> sources = sources_in(dir, 4);
  TempDir notes;
  const fs::path starts = notes / "starts";
  SlowFfmpegHost folder(3, starts);

  HostSession host({folder.host().string(), "--log-events"});
  host.send(batch_request(1, sources, dir / "out"));
  const auto answer = host.answer(1, 300s);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->contains("ok")) << answer->dump();
  const Json& result = (*answer)["ok"];

  // A tmpfs is no disk whose kind is known: the profile recommends one encode, and the batch
  // starts with one...
  EXPECT_EQ(result["hardware"]["diskKind"], "unknown");
  EXPECT_EQ(result["hardware"]["recommendedConcurrency"], 1);
  EXPECT_TRUE(host.wait_for(
      [](const Json& line) { return is_log_with(line, "process_batch jobs=4 concurrency=1 "); },
      0s));
  // ...then starts a second one, and says so.
  const int most = result["concurrency"].get<int>();
  EXPECT_GE(most, 2);
  EXPECT_LE(most, 4);
  EXPECT_EQ(result["hardware"]["reason"],
            fmt::format("{} encodes at a time: the processor had time to spare and the disk "
                        "kept up.",
                        most));
  EXPECT_TRUE(host.wait_for([](const Json& line) { return is_log_with(line, kRaised); }, 0s));
  EXPECT_TRUE(host.wait_for(
      [](const Json& line) { return is_log_with(line, "batch worker=1 starting job_index="); },
      0s));
  // Two encodes ran at once: one started while another still waited out its sleep.
  const std::vector<Start> started = starts_in(starts);
  ASSERT_EQ(started.size(), 4u);
  long long closest = started[1].ns - started[0].ns;
  for (std::size_t i = 1; i < started.size(); ++i) {
    closest = std::min(closest, started[i].ns - started[i - 1].ns);
  }
  EXPECT_LT(closest, 3'000'000'000LL);

  // Every output is whole and the items keep the request's order.
  ASSERT_EQ(result["items"].size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Json& item = result["items"][i];
    EXPECT_EQ(item["inputPath"], sources[i].string());
    ASSERT_EQ(item["ok"], true) << item.dump();
    const fs::path output = item["result"]["outputPath"].get<std::string>();
    EXPECT_EQ(output, dir / "out" / fmt::format("clip{}-2x.mp4", i));
    EXPECT_NEAR(container_duration(output).value_or(0), 0.5, 0.1) << output;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 4);
  EXPECT_EQ(host.finish(), 0);
}

TEST(BatchGrowthHost, CancelStopsEveryEncodeOfAGrownBatch) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core never runs two encodes";
  ShmDir shm;
  if (!shm.path()) GTEST_SKIP() << "no tmpfs at /dev/shm";
  const fs::path dir = *shm.path();
  const std::vector<fs::path> sources = sources_in(dir, 5);
  TempDir notes;
  const fs::path starts = notes / "starts";
  // Encodes that would outlast the test by far.
  SlowFfmpegHost folder(600, starts);

  HostSession host({folder.host().string(), "--log-events"});
  host.send(batch_request(1, sources, dir / "out"));
  ASSERT_TRUE(host.wait_for([](const Json& line) { return is_log_with(line, kRaised); }, 120s));
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (starts_in(starts).size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(starts_in(starts).size(), 2u);
  host.send(request(2, "cancel_processing"));
  const auto cancel = host.answer(2, 30s);
  const auto batch = host.answer(1, 60s);
  ASSERT_TRUE(cancel.has_value());
  ASSERT_TRUE(batch.has_value());
  ASSERT_TRUE(batch->contains("ok")) << batch->dump();

  // The running encodes and the queued jobs all end cancelled, nothing is left behind, and every
  // FFmpeg started is gone.
  const Json& items = (*batch)["ok"]["items"];
  ASSERT_EQ(items.size(), sources.size());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    EXPECT_EQ(items[i]["inputPath"], sources[i].string());
    EXPECT_EQ(
        items[i]["error"],
        Json::parse(R"({"code":"cancelled","message":"Export cancelled.","technical":null})"));
  }
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  for (const Start& start : starts_in(starts)) {
    EXPECT_NE(::kill(start.pid, 0), 0) << start.pid;
  }
  EXPECT_EQ(host.finish(), 0);
}

}  // namespace
}  // namespace velora::test
