// The batch pool and the processing commands, with the real single-video run behind fake FFmpeg
// programs where timing has to be controlled.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "commands/process.hpp"
#include "error.hpp"
#include "media/batch.hpp"
#include "media/ffmpeg.hpp"
#include "support/fixtures.hpp"
#include "support/measure.hpp"
#include "support/media.hpp"
#include "support/recording_events.hpp"

namespace velora::commands {
namespace {

namespace fs = std::filesystem;
using json::Json;
using media::ProcessManager;
using media::ProcessRequest;
using test::RecordingEvents;
using test::TempDir;

ProcessRequest job(const fs::path& input, double speed = 2.0) {
  ProcessRequest request;
  request.input_path = input.string();
  request.speed = speed;
  request.preserve_pitch = true;
  return request;
}

// One item per job, in job order, every one of them cancelled.
void expect_all_cancelled(const std::vector<media::BatchItemResult>& items,
                          const std::vector<ProcessRequest>& jobs) {
  ASSERT_EQ(items.size(), jobs.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].input_path, jobs[i].input_path);
    EXPECT_FALSE(items[i].ok);
    EXPECT_EQ(json::dump(items[i].error->to_json()),
              R"({"code":"cancelled","message":"Export cancelled.","technical":null})");
  }
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> out;
  std::string text = test::read_file(file);
  std::size_t start = 0, end;
  while ((end = text.find('\n', start)) != std::string::npos) {
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// A fake FFmpeg that notes its input in `log`, waits when the input's name says so ("slow"
// 1.5 s, "mid" 0.5 s), writes `output` (a real clip, so the finished file passes the output
// check) and reports the end.
fs::path finishing_ffmpeg(const fs::path& dir, const fs::path& log, const fs::path& output) {
  return test::write_script(dir / "bin" / "ffmpeg", fmt::format(R"(for last; do :; done
case "$4" in *slow*) sleep 1.5 ;; *mid*) sleep 0.5 ;; esac
echo "$4" >> '{}'
cp '{}' "$last"
echo progress=end)",
                                                                log.string(), output.string()));
}

TEST(BatchPool, ItemsComeBackInRequestOrderWhateverOrderJobsFinish) {
  TempDir dir;
  const fs::path log = dir / "finished.txt";
  const fs::path clip = test::clip({.ext = "mp4"});
  // The jobs run at 2x: the clip at half the length is what a real run would write.
  const fs::path fake =
      finishing_ffmpeg(dir.path(), log, test::clip({.ext = "mp4", .duration_secs = 0.5}));
  std::vector<ProcessRequest> jobs;
  for (const char* name : {"slow.mp4", "fast.mp4", "mid.mp4"}) {
    jobs.push_back(job(test::copy_as(clip, dir / "in" / name)));
  }
  jobs.push_back(job(dir / "in" / "missing.mp4"));

  RecordingEvents events;
  ProcessManager manager;
  auto progress = events.progress();
  auto items = media::run_batch_pool(progress, manager, jobs, 4, [&](const ProcessRequest& r) {
    return media::process_video(progress, manager, r, fake);
  });

  // They finished in another order than requested...
  const auto finished = lines_of(log);
  ASSERT_EQ(finished.size(), 3u);
  EXPECT_EQ(fs::path(finished.back()).filename(), "slow.mp4");
  // ...but the items follow the request.
  ASSERT_EQ(items.size(), 4u);
  const char* outputs[] = {"slow-2x.mp4", "fast-2x.mp4", "mid-2x.mp4"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].input_path, jobs[i].input_path);
    ASSERT_TRUE(items[i].ok) << items[i].error->message;
    EXPECT_EQ(items[i].result->output_path, (dir / "in" / outputs[i]).string());
    EXPECT_FALSE(items[i].error.has_value());
  }
  EXPECT_FALSE(items[3].ok);
  EXPECT_EQ(items[3].input_path, jobs[3].input_path);
  EXPECT_EQ(items[3].error->message, "That file does not exist.");
  EXPECT_EQ(items[3].error->code, "failed");
  EXPECT_FALSE(items[3].result.has_value());
}

TEST(BatchCancel, RunningJobsEndCancelledAndQueuedOnesNeverStart) {
  TempDir dir;
  const fs::path started = dir / "started.txt";
  // Notes its start, fills the partial file and runs until it is stopped.
  const fs::path fake = test::write_script(
      dir / "bin" / "ffmpeg",
      fmt::format("for last; do :; done\necho \"$4\" >> '{}'\necho data > \"$last\"\n"
                  "exec sleep 3600",
                  started.string()));
  const fs::path clip = test::clip({.ext = "mp4"});
  std::vector<ProcessRequest> jobs;
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(job(test::copy_as(clip, dir / "in" / fmt::format("clip{}.mp4", i))));
    jobs.back().output_dir = (dir / "out").string();
  }
  fs::create_directories(dir / "out");

  RecordingEvents events;
  ProcessManager manager;
  auto progress = events.progress();
  std::vector<media::BatchItemResult> items;
  std::thread batch([&] {
    items = media::run_batch_pool(progress, manager, jobs, 2, [&](const ProcessRequest& r) {
      return media::process_video(progress, manager, r, fake);
    });
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (manager.active_jobs() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(manager.active_jobs(), 2u);
  // The batch ends at all only because the cancel stops both FFmpeg processes.
  EXPECT_TRUE(manager.request_cancel_all());
  batch.join();

  expect_all_cancelled(items, jobs);
  // Only the two running jobs ever started FFmpeg; nothing is left in the output folder.
  EXPECT_EQ(lines_of(started).size(), 2u);
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_EQ(manager.active_jobs(), 0u);
  std::size_t cancelled_events = 0;
  for (const auto& event : events.payloads()) cancelled_events += event["status"] == "cancelled";
  EXPECT_EQ(cancelled_events, 2u);
  // The flag stays set until the next processing command clears it.
  EXPECT_TRUE(manager.cancel_requested());
}

TEST(BatchPool, AJobThatFaultsIsReportedAsNotCompleted) {
  RecordingEvents events;
  ProcessManager manager;
  std::vector<ProcessRequest> jobs{job("/v/a.mp4"), job("/v/b.mp4"), job("/v/c.mp4")};
  std::atomic<int> runs{0};
  auto items =
      media::run_batch_pool(events.progress(), manager, jobs, 1, [&](const ProcessRequest& r) {
        ++runs;
        if (r.input_path == "/v/b.mp4") throw std::runtime_error("worker fault");
        return media::ProcessResult{r.input_path + ".out", r.speed, r.preserve_pitch, 1.0};
      });
  // The one worker died with the second job; the third job was never taken.
  EXPECT_EQ(runs.load(), 2);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].ok);
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(items[i].input_path, fmt::format("job-{}", i));
    EXPECT_EQ(json::dump(items[i].error->to_json()),
              R"({"code":"failed","message":"Export did not complete.","technical":null})");
  }
}

TEST(BatchPool, AtMostConcurrencyJobsRunAtOnce) {
  RecordingEvents events;
  ProcessManager manager;
  std::vector<ProcessRequest> jobs(10, job("/v/a.mp4"));
  std::atomic<int> running{0}, most{0};
  auto items =
      media::run_batch_pool(events.progress(), manager, jobs, 4, [&](const ProcessRequest& r) {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --running;
        return media::ProcessResult{r.input_path, r.speed, r.preserve_pitch, std::nullopt};
      });
  EXPECT_EQ(items.size(), 10u);
  EXPECT_EQ(most.load(), 4);
}

// ---- The pipelined run: the next job prepared and the last one checked while FFmpeg encodes ----

// Files directly in `dir`, by name.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The statuses of the events sent for one input, in order.
std::vector<std::string> statuses_for(const RecordingEvents& events, const fs::path& input) {
  std::vector<std::string> out;
  for (const auto& event : events.payloads()) {
    if (event["inputPath"] == input.string()) out.push_back(event["status"].get<std::string>());
  }
  return out;
}

// Waits (up to a minute) until `file` exists.
bool appears(const fs::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TEST(BatchPipeline, SameInputTwiceAndAFailedPreparationAmongGoodJobs) {
  TempDir dir;
  const fs::path a = test::copy_as(test::clip({.ext = "mp4"}), dir / "in" / "a.mp4");
  const fs::path b = test::copy_as(test::clip({.ext = "mov"}), dir / "in" / "b.mov");
  const fs::path junk = dir / "in" / "junk.mp4";
  test::write_file(junk, "not a video");
  fs::create_directories(dir / "out");
  std::vector<ProcessRequest> jobs{job(a), job(a), job(junk), job(b)};
  for (std::uint32_t i = 0; i < jobs.size(); ++i) {
    jobs[i].output_dir = (dir / "out").string();
    jobs[i].job_index = i + 1;
    jobs[i].job_total = 4;
  }

  RecordingEvents events;
  ProcessManager manager;
  auto items = media::run_batch_pool(events.progress(), manager, jobs, 1, media::RunPrograms{});

  ASSERT_EQ(items.size(), 4u);
  const fs::path out = dir / "out";
  const std::optional<std::string> outputs[] = {(out / "a-2x.mp4").string(),
                                                (out / "a-2x-1.mp4").string(), std::nullopt,
                                                (out / "b-2x.mov").string()};
  for (std::size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].input_path, jobs[i].input_path);
    if (!outputs[i]) continue;
    ASSERT_TRUE(items[i].ok) << i << ": " << items[i].error->message;
    EXPECT_EQ(items[i].result->output_path, *outputs[i]);
    EXPECT_NEAR(test::container_duration(*outputs[i]).value_or(0), 0.5, 0.1) << *outputs[i];
  }
  // The file that is no video fails on its own; the job after it still runs.
  EXPECT_FALSE(items[2].ok);
  EXPECT_EQ(items[2].error->message,
            "Could not read this video. The file may be damaged or use an unsupported codec.");
  EXPECT_EQ(names_in(out), (std::vector<std::string>{"a-2x-1.mp4", "a-2x.mp4", "b-2x.mov"}));

  // The page still sees the jobs start one after another, in request order, each one's events
  // in their own order; the refused file says "starting" and nothing more.
  std::vector<int> starts;
  for (const auto& event : events.payloads()) {
    if (event["status"] == "starting") starts.push_back(event["jobIndex"].get<int>());
  }
  EXPECT_EQ(starts, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(statuses_for(events, junk), (std::vector<std::string>{"starting"}));
  const auto for_b = statuses_for(events, b);
  ASSERT_GE(for_b.size(), 3u);
  EXPECT_EQ(for_b.front(), "starting");
  EXPECT_EQ(for_b.back(), "completed");
  EXPECT_EQ(manager.active_jobs(), 0u);
}

TEST(BatchPipeline, CancelWhileTheNextJobIsPreparedAndTheLastIsCheckedLeavesNothing) {
  TempDir dir;
  const fs::path gate = dir / "go";
  const fs::path preparing = dir / "preparing";
  const fs::path checking = dir / "checking";
  // FFprobe held at a gate while it inspects b.mp4 and while it checks a finished output; the
  // measure of a source's audio passes.
  const fs::path ffprobe = test::write_script(
      dir / "bin" / "ffprobe",
      fmt::format(R"(case "$*" in
  *format=duration*) touch '{}' ;;
  *frame=*) exec '{}' "$@" ;;
  */b.mp4) touch '{}' ;;
  *) exec '{}' "$@" ;;
esac
while [ ! -e '{}' ]; do sleep 0.02; done
exec '{}' "$@")",
                  checking.string(), media::expected_sidecar_path(media::kFfprobe).string(),
                  preparing.string(), media::expected_sidecar_path(media::kFfprobe).string(),
                  gate.string(), media::expected_sidecar_path(media::kFfprobe).string()));
  // FFmpeg without its report, so that the finished output is read back with FFprobe.
  const fs::path ffmpeg = test::write_script(
      dir / "bin" / "ffmpeg", fmt::format("unset FFREPORT\nexec '{}' \"$@\"",
                                          media::expected_sidecar_path(media::kFfmpeg).string()));
  const fs::path clip = test::clip({.ext = "mp4"});
  std::vector<ProcessRequest> jobs;
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) {
    jobs.push_back(job(test::copy_as(clip, dir / "in" / name)));
    jobs.back().output_dir = (dir / "out").string();
  }
  fs::create_directories(dir / "out");

  RecordingEvents events;
  ProcessManager manager;
  std::vector<media::BatchItemResult> items;
  std::thread batch([&] {
    items = media::run_batch_pool(events.progress(), manager, jobs, 1,
                                  media::RunPrograms{ffmpeg, ffprobe});
  });
  // a has been encoded and its output is being checked; b, prepared meanwhile, waits for its
  // inspection.
  const bool both = appears(checking) && appears(preparing);
  EXPECT_TRUE(both);
  EXPECT_TRUE(cancel_processing_command(manager));
  test::write_file(gate, "");
  batch.join();
  ASSERT_TRUE(both);

  expect_all_cancelled(items, jobs);
  // a's finished file was never put in place; b's reserved name was given up; c never started.
  EXPECT_TRUE(fs::is_empty(dir / "out"))
      << fmt::format("{}", fmt::join(names_in(dir / "out"), " "));
  const auto for_a = statuses_for(events, jobs[0].input_path);
  ASSERT_FALSE(for_a.empty());
  EXPECT_EQ(for_a.front(), "starting");
  EXPECT_EQ(for_a.back(), "cancelled");
  EXPECT_EQ(std::count(for_a.begin(), for_a.end(), "completed"), 0);
  EXPECT_TRUE(statuses_for(events, jobs[1].input_path).empty());
  EXPECT_TRUE(statuses_for(events, jobs[2].input_path).empty());
  EXPECT_EQ(manager.active_jobs(), 0u);
}

TEST(BatchCommand, RefusesEmptyBatchesAndInvalidJobsBeforeAnyWork) {
  RecordingEvents events;
  ProcessManager manager;
  auto message_of = [&](media::BatchProcessRequest request) {
    try {
      process_batch_command(events.app(), manager, std::move(request));
    } catch (const AppError& e) {
      return e.user_message();
    }
    return std::string("(accepted)");
  };
  EXPECT_EQ(message_of({}), "No videos are ready to process.");
  media::BatchProcessRequest five;
  for (int i = 0; i < 5; ++i)
    five.jobs.push_back(job(fmt::format("/v/{}.mp4", i), i == 2 ? 101 : 2));
  EXPECT_EQ(message_of(five), "Speed must be between 0.1x and 100x.");
  EXPECT_TRUE(events.payloads().empty());
}

TEST(BatchCommand, PathHintIsTheFirstOutputFolderElseTheFirstInput) {
  auto with_dir = [](const char* input, std::optional<std::string> dir) {
    ProcessRequest r = job(input);
    r.output_dir = std::move(dir);
    return r;
  };
  EXPECT_EQ(media::path_hint_for_probe({}), ".");
  EXPECT_EQ(media::path_hint_for_probe({with_dir("/v/a.mp4", std::nullopt)}), "/v/a.mp4");
  EXPECT_EQ(media::path_hint_for_probe(
                {with_dir("/v/a.mp4", std::nullopt), with_dir("/v/b.mp4", "/out")}),
            "/out");
  EXPECT_EQ(media::path_hint_for_probe({with_dir("/v/a.mp4", ""), with_dir("/v/b.mp4", "/out")}),
            "");
}

}  // namespace
}  // namespace velora::commands
