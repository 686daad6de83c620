// The processing commands driven through velora-host, as the page drives them.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/host_session.hpp"
#include "support/measure.hpp"
#include "support/media.hpp"

namespace velora::test {
namespace {

using namespace std::chrono_literals;

// Builds one `process_batch` request in which all jobs share speed, pitch choice and output
// folder. Without a folder the `outputDir` key is left out altogether, and the outputs are then
// expected beside their sources.
Json batch_request(int id, const std::vector<fs::path>& inputs, double speed, bool pitch,
                   const std::optional<fs::path>& output_dir = std::nullopt) {
  Json jobs = Json::array();
  for (const auto& input : inputs) {
    // Job 9 of 9 matches no batch sent here, so a host that merely repeated these two numbers in
    // its events would be noticed.
    Json job = {{"inputPath", input.string()},
                {"speed", speed},
                {"preservePitch", pitch},
                {"jobIndex", 9},
                {"jobTotal", 9}};
    if (output_dir) job["outputDir"] = output_dir->string();
    jobs.push_back(job);
  }
  return request(id, "process_batch", {{"request", {{"jobs", jobs}}}});
}

// A progress event with a percentage FFmpeg itself reported (above the start's 0 and 1 %).
bool ffmpeg_reported_progress(const Json& line) {
  // The order of the tests matters: answers also pass through here and have no `payload`, so the
  // event name is checked before anything inside it is read. The percentage must be a number
  // before it is converted.
  return line.value("event", "") == "process-progress" && line["payload"]["percent"].is_number() &&
         line["payload"]["percent"].get<double>() > 1.0;
}

// One host handles three batches in a row. The second repeats the first, so its outputs meet
// existing files and get `-1` added to their names. With pitch kept the 440 Hz tone stays; without
// it the tone rises with the speed, 440 x 1.5 = 660.
TEST(ProcessHost, BatchOfThreeFamiliesKeepsOrderLengthSyncAndTone) {
  TempDir dir;
  const std::vector<fs::path> sources{
      copy_as(clip({.ext = "mp4", .sample_rate = 48000, .duration_secs = 2}), dir / "clip.mp4"),
      copy_as(clip({.ext = "mov", .sample_rate = 44100, .duration_secs = 2}), dir / "clip.mov"),
      copy_as(clip({.ext = "mkv", .sample_rate = 44100, .duration_secs = 2}), dir / "clip.mkv")};
  // The sources' bytes are kept from before the first run, to prove at the end that no run wrote
  // to them.
  std::vector<std::string> original;
  for (const auto& source : sources) original.push_back(read_file(source));

  HostSession host;
  struct Run {
    double speed;
    bool pitch;
    std::string suffix;
    double tone;
  };
  const Run runs[] = {
      {2.0, true, "-2x", 440}, {2.0, true, "-2x-1", 440}, {1.5, false, "-1.5x", 660}};
  int id = 0;
  for (const auto& r : runs) {
    SCOPED_TRACE(r.suffix);
    host.send(batch_request(++id, sources, r.speed, r.pitch));
    auto answer = host.answer(id, 300s);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->contains("ok")) << answer->dump();
    const Json& result = (*answer)["ok"];
    ASSERT_EQ(result["items"].size(), 3u);
    // At least one worker, and never more than the three jobs there are.
    EXPECT_GE(result["concurrency"].get<int>(), 1);
    EXPECT_LE(result["concurrency"].get<int>(), 3);
    EXPECT_TRUE(result["hardware"].contains("reason"));
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const Json& item = result["items"][i];
      // Items come back in the order of the request, not in the order in which the jobs finished.
      EXPECT_EQ(item["inputPath"], sources[i].string());
      ASSERT_EQ(item["ok"], true) << item.dump();
      EXPECT_TRUE(item["error"].is_null());
      const fs::path output = item["result"]["outputPath"].get<std::string>();
      const std::string ext = sources[i].extension().string();
      EXPECT_EQ(output, dir / ("clip" + r.suffix + ext));
      // The reported length is the source's length divided by the speed, so it is compared almost
      // exactly. The file itself is measured on the next line with room for whole frames and audio
      // packets.
      EXPECT_NEAR(item["result"]["durationSecs"].get<double>(),
                  *container_duration(sources[i]) / r.speed, 1e-9);
      EXPECT_NEAR(*container_duration(output), *container_duration(sources[i]) / r.speed, 0.15)
          << output;
      // Audio and video each have to cover the same time; a speed applied to only one of them
      // would show here.
      EXPECT_NEAR(*stream_span(output, "a"), *stream_span(output, "v"), 0.12) << output;
      // One percent is 4.4 Hz at 440. If no tone is found, the 0 put in its place fails the check.
      EXPECT_NEAR(tone_frequency(output).value_or(0), r.tone, r.tone * 0.01) << output;
    }
  }
  // The host has to finish before its events and log are examined, so that both are complete.
  EXPECT_EQ(host.finish(), 0);

  // Every event numbers its job within the batch, whatever the request said.
  for (const auto& event : host.events("process-progress")) {
    EXPECT_EQ(event["jobTotal"], 3);
    // An index counted from 0, while jobs are numbered from 1. A path that is not among the
    // sources gives 3, so job number 4 would be expected, which a batch of three cannot have.
    const auto position =
        std::find(sources.begin(), sources.end(), fs::path(event["inputPath"].get<std::string>())) -
        sources.begin();
    EXPECT_EQ(event["jobIndex"], position + 1);
  }
  for (std::size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(read_file(sources[i]), original[i]);
  const std::string log = read_file(log_file());
  EXPECT_NE(log.find("[velora_lib::commands::process] process_batch jobs=3 concurrency="),
            std::string::npos);
  // The first worker has to take the first job, whatever the number of workers.
  EXPECT_NE(log.find("batch worker=0 starting job_index=Some(1) input=" + sources[0].string()),
            std::string::npos);
  EXPECT_NE(log.find("[velora_lib::media::ffmpeg] ffmpeg -hide_banner -y -i " +
                     sources[0].string() + " -progress pipe:1"),
            std::string::npos);
}

// Each 60 s clip at half speed makes 120 s of output, which keeps the jobs busy long enough for
// the cancel to arrive in the middle.
TEST(ProcessHost, CancellingABatchOfLongJobsLeavesNothingBehind) {
  TempDir dir;
  const fs::path long_clip = clip({.ext = "mp4", .duration_secs = 60, .width = 320, .height = 240});
  std::vector<fs::path> sources;
  for (const char* name : {"one.mp4", "two.mp4", "three.mp4"}) {
    sources.push_back(copy_as(long_clip, dir / "in" / name));
  }
  // Outputs go to a folder of their own, so that it can simply be checked for emptiness without
  // the sources in the way.
  fs::create_directories(dir / "out");

  HostSession host;
  host.send(batch_request(1, sources, 0.5, true, dir / "out"));
  // Cancel once FFmpeg reports progress of its own.
  ASSERT_TRUE(host.wait_for(ffmpeg_reported_progress, 120s));
  host.send(request(2, "cancel_processing"));
  auto cancel = host.answer(2, 30s);
  auto batch = host.answer(1, 60s);
  ASSERT_TRUE(cancel.has_value());
  ASSERT_TRUE(batch.has_value());
  // Cancelling does not make the batch itself fail. It is answered with `ok` and one item per job,
  // and each item carries the cancelled error, whether or not its job had started.
  EXPECT_EQ((*cancel)["ok"], true);
  ASSERT_TRUE(batch->contains("ok")) << batch->dump();
  const Json& items = (*batch)["ok"]["items"];
  ASSERT_EQ(items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i]["inputPath"], sources[i].string());
    EXPECT_EQ(items[i]["ok"], false);
    EXPECT_TRUE(items[i]["result"].is_null());
    EXPECT_EQ(
        items[i]["error"],
        Json::parse(R"({"code":"cancelled","message":"Export cancelled.","technical":null})"));
  }
  // Partly written outputs must be gone by the time the batch is answered.
  EXPECT_TRUE(fs::is_empty(dir / "out"));

  // The next processing command clears the cancel and runs normally.
  const fs::path small = copy_as(clip({.ext = "mp4"}), dir / "small.mp4");
  // Sent to the same host, since a cancel that stayed set would stop this run too. No output
  // folder is given, so the result is expected beside the source.
  host.send(request(
      3, "process_video",
      {{"request", {{"inputPath", small.string()}, {"speed", 2}, {"preservePitch", true}}}}));
  auto single = host.answer(3, 120s);
  ASSERT_TRUE(single.has_value());
  EXPECT_EQ((*single)["ok"]["outputPath"], (dir / "small-2x.mp4").string()) << single->dump();
  EXPECT_EQ(host.finish(), 0);

  const std::string log = read_file(log_file());
  EXPECT_NE(log.find("cancel_processing requested active_or_flag=true"), std::string::npos);
  // The text stops at `pid=` because the process number differs from run to run.
  EXPECT_NE(log.find("[velora_lib::media::job] cancel requested job_id=1 pid="), std::string::npos);
  EXPECT_NE(log.find("process_video speed=2 pitch=true input=" + small.string()),
            std::string::npos);
}

// FFmpeg reads commands from its standard input unless told otherwise. A child sharing the host's
// input could therefore swallow part of a request, which is what this test would show as a broken
// or missing answer.
TEST(ProcessHost, RequestsSentWhileFfmpegRunsAreAllAnsweredIntact) {
  TempDir dir;
  const fs::path long_clip = clip({.ext = "mp4", .duration_secs = 60, .width = 320, .height = 240});
  fs::create_directories(dir / "out");
  HostSession host;
  host.send(batch_request(1, {long_clip}, 0.5, true, dir / "out"));
  ASSERT_TRUE(host.wait_for(ffmpeg_reported_progress, 120s));
  // While FFmpeg runs, requests arrive one by one, each long enough that a stolen byte would
  // break it; every one must come back answered with its own id.
  const std::string padding(3000, 'p');
  constexpr int kRequests = 40;
  for (int id = 100; id < 100 + kRequests; ++id) {
    // The id at the end of the padding makes each request different and over 3000 characters long.
    // The next one is sent only after this one is answered, which spreads them over FFmpeg's run.
    host.send(request(id, "get_app_status", {{"padding", padding + std::to_string(id)}}));
    auto answer = host.answer(id, 30s);
    ASSERT_TRUE(answer.has_value()) << "no answer to request " << id;
    EXPECT_EQ((*answer)["ok"]["name"], "Velora") << answer->dump();
  }
  host.send(request(2, "cancel_processing"));
  ASSERT_TRUE(host.answer(2, 30s).has_value());
  auto batch = host.answer(1, 60s);
  ASSERT_TRUE(batch.has_value());
  // The job must still have been running at the end; had it finished early, the requests would not
  // have been tested against a live FFmpeg.
  EXPECT_EQ((*batch)["ok"]["items"][0]["error"]["code"], "cancelled") << batch->dump();
  EXPECT_EQ(host.finish(), 0);
  // Nothing was answered that was not asked.
  for (const auto& line : host.lines()) {
    if (line.contains("id") && line["id"].is_null()) ADD_FAILURE() << line.dump();
  }
}

// The FFmpeg children of a process, found through /proc.
std::vector<pid_t> ffmpeg_children(pid_t parent) {
  std::vector<pid_t> out;
  std::error_code ec;
  // Linux lists children under the thread that started them, so all threads of the parent are
  // searched, not just the main one. If the parent is already gone, `ec` takes the error and the
  // result is empty.
  for (const auto& task :
       fs::directory_iterator(fs::path("/proc") / std::to_string(parent) / "task", ec)) {
    std::istringstream ids(read_file(task.path() / "children"));
    for (pid_t pid; ids >> pid;) {
      // `comm` ends with a line break, so the name is compared by its beginning. `rfind` with
      // position 0 looks only there.
      if (read_file(fs::path("/proc") / std::to_string(pid) / "comm").rfind("ffmpeg", 0) == 0)
        out.push_back(pid);
    }
  }
  return out;
}

// Whether a process has ended (gone, or a zombie waiting for its new parent to reap it).
bool ended(pid_t pid) {
  std::ifstream stat(fs::path("/proc") / std::to_string(pid) / "stat");
  std::string text;
  // No readable line means that the process has no entry in /proc any more.
  if (!std::getline(stat, text)) return true;
  // The line reads like `123 (ffmpeg) Z 1`, and the name in brackets may itself hold spaces or
  // brackets. The state letter is therefore found from the last closing bracket, two characters
  // further on.
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// SIGKILL cannot be caught, so there the host has no chance to stop FFmpeg itself, while the other
// three signals let it clean up. Each signal gets a new host and a new folder.
TEST(ProcessHost, FfmpegEndsWithTheHostWhateverEndsIt) {
  const fs::path long_clip = clip({.ext = "mp4", .duration_secs = 60, .width = 320, .height = 240});
  for (int sig : {SIGKILL, SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(sig));
    TempDir dir;
    const fs::path source = copy_as(long_clip, dir / "in.mp4");
    fs::create_directories(dir / "out");
    HostSession host;
    host.send(batch_request(1, {source}, 0.5, true, dir / "out"));
    ASSERT_TRUE(host.wait_for(
        [](const Json& line) {
          return line.value("event", "") == "process-progress" &&
                 line["payload"]["status"] == "processing";
        },
        120s));
    std::vector<pid_t> children;
    // Waits up to 5 s (500 times 10 ms). A newly forked child carries the host's name until it
    // becomes FFmpeg, so it may not be found at the first look.
    for (int i = 0; i < 500 && children.empty(); ++i) {
      children = ffmpeg_children(host.pid());
      std::this_thread::sleep_for(10ms);
    }
    // One job means one child, and the checks below rely on `children[0]`.
    ASSERT_EQ(children.size(), 1u);

    ASSERT_EQ(::kill(host.pid(), sig), 0);
    const int code = host.finish();
    // FFmpeg may end a little after the host, so it is given up to 10 s.
    for (int i = 0; i < 1000 && !ended(children[0]); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended(children[0]));
    if (sig == SIGKILL) {
      // The shell's way of reporting death by a signal: 128 + 9 = 137. The output folder is not
      // checked here, because a killed host cannot remove the partial file.
      EXPECT_EQ(code, 128 + SIGKILL);
    } else {
      // Cancelled, partial file removed, clean exit.
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(fs::is_empty(dir / "out"));
      EXPECT_NE(read_file(log_file()).find("stopping on signal " + std::to_string(sig)),
                std::string::npos);
    }
  }
}

TEST(ProcessHost, CancelIsAnsweredAheadOfQueuedInspections) {
  const fs::path source = clip({.ext = "mp4"});
  HostSession host;
  // All twenty are sent without waiting for answers, so that inspections are still queued when the
  // cancel arrives.
  for (int id = 1; id <= 20; ++id) {
    host.send(request(id, "inspect_video", {{"path", source.string()}}));
  }
  host.send(request(21, "cancel_processing"));
  auto cancel = host.answer(21, 60s);
  ASSERT_TRUE(cancel.has_value());
  EXPECT_EQ((*cancel)["ok"], true);
  ASSERT_TRUE(host.answer(20, 120s).has_value());
  // Answers in the order they were written: the cancel did not wait for the inspections.
  std::vector<int> order;
  for (const auto& line : host.lines()) {
    // Events have no id and are left out, so the list holds answers only.
    if (line.contains("id")) order.push_back(line["id"].get<int>());
  }
  auto position = [&](int id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  // Compared with the last inspection alone, since some of the earlier ones may rightly be
  // answered before the cancel is even read.
  EXPECT_LT(position(21), position(20));
  EXPECT_EQ(host.finish(), 0);
}

TEST(ProcessHost, RefusalsReachThePageInTheirForms) {
  TempDir dir;
  Json five = Json::array();
  // Only the third job has a speed out of range, yet the whole batch is refused. The files do not
  // exist either, so the speed has to be checked first for this message to appear.
  for (int i = 0; i < 5; ++i) {
    five.push_back({{"inputPath", fmt::format("/v/{}.mp4", i)},
                    {"speed", i == 2 ? 101 : 2},
                    {"preservePitch", true}});
  }
  auto run = run_host({
      request(1, "cancel_processing"),
      request(2, "process_batch", {{"request", {{"jobs", Json::array()}}}}),
      request(3, "process_batch", {{"request", {{"jobs", five}}}}),
      request(4, "process_video"),
      request(5, "process_video", {{"request", {{"inputPath", "/v/a.mp4"}, {"speed", 2}}}}),
      request(
          6, "process_video",
          {{"request",
            {{"inputPath", (dir / "none.mp4").string()}, {"speed", 2}, {"preservePitch", false}}}}),
  });
  // Cancelling with nothing running is still a success.
  EXPECT_EQ(run.answer(1)["ok"], true);
  EXPECT_EQ(
      run.answer(2)["err"],
      Json::parse(
          R"({"code":"failed","message":"No videos are ready to process.","technical":null})"));
  EXPECT_EQ(run.answer(3)["err"]["message"], "Speed must be between 0.1x and 100x.");
  // Two forms of refusal: arguments that do not fit the command give a plain string, while a
  // refusal by the processing itself gives an object with `code`, `message` and `technical`.
  EXPECT_EQ(run.answer(4)["err"],
            "invalid args `request` for command `process_video`: command process_video missing "
            "required key request");
  EXPECT_EQ(run.answer(5)["err"],
            "invalid args `request` for command `process_video`: missing field `preservePitch`");
  EXPECT_EQ(
      run.answer(6)["err"],
      Json::parse(R"({"code":"failed","message":"That file does not exist.","technical":null})"));
  // Only the run that got as far as inspection said "starting".
  const auto events = run.events("process-progress");
  // Requests 2 to 5 are refused before any job starts, so the single event belongs to request 6,
  // whose missing file is discovered only after "starting" was sent.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["status"], "starting");
  EXPECT_EQ(events[0]["inputPath"], (dir / "none.mp4").string());
}

}  // namespace
}  // namespace velora::test
