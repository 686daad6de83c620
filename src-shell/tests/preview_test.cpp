// Previews and samples in the cache folder, made by the real FFmpeg from generated clips.
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "media/ffmpeg.hpp"
#include "media/ffprobe.hpp"
#include "media/job.hpp"
#include "media/preview.hpp"
#include "platform/paths.hpp"
#include "support/fixtures.hpp"
#include "support/measure.hpp"
#include "support/media.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Describes where a test's clips go. Each test gives it a folder inside its own temporary
// directory, so clips are not shared between tests and what a test finds there came from its own
// calls.
ClipPlace place_in(const fs::path& folder, std::uint64_t cap = kPreviewCacheCap) {
  return ClipPlace{folder, std::nullopt, cap};
}

// Sorts the names because a directory iterator gives them in no set order, and the tests compare
// whole lists. Errors go into `ec` instead of being thrown, so a folder that does not exist gives
// an empty list. A check for emptiness therefore also passes when the folder was never created.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Only the size matters; the content is filler. The stream is a temporary that closes at the end
// of the statement, so the bytes are on disk before a caller sets the write time or has the file
// measured.
void write_bytes(const fs::path& path, std::size_t size) {
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// The start is the position less 5 s, rounded down to a ten and never below 0: 14.9 gives 9.9 and
// so 0, 15 gives 10, 24 gives 19 and so 10. A known duration can move it back: 95 of 100 would
// start at 90 with only 10 s left, so it starts at 80. With 15 s left the start stands, as for 22
// of 25 (10) and 30 of 35 (20).
TEST(PreviewWindow, StartsOnTensAtLeastFiveSecondsBeforeThePosition) {
  struct Case {
    double position;
    std::optional<double> duration;
    double start;
  };
  const Case cases[] = {
      {0, std::nullopt, 0},   {4.9, std::nullopt, 0}, {14.9, std::nullopt, 0},
      {15, std::nullopt, 10}, {24, std::nullopt, 10}, {-3, std::nullopt, 0},
      {95, 100.0, 80},        {99, 100.0, 80},        {12, 25.0, 0},
      {22, 25.0, 10},         {12, 8.0, 0},           {30, 35.0, 20},
  };
  for (const auto& c : cases) {
    // Exact comparison of doubles works here because the expected starts are whole tens. In a
    // failure message, -1 stands for an unknown duration.
    EXPECT_EQ(preview_start(c.position, c.duration), c.start)
        << c.position << " in " << c.duration.value_or(-1);
  }
}

TEST(PreviewClip, IsA480pH264AacMp4OfTwentySecondsReusedWhileTheSourceIsUnchanged) {
  TempDir dir;
  // A copy under the test's own folder, because its write time is changed further down.
  const fs::path source =
      test::copy_as(test::clip({.ext = "mkv", .duration_secs = 26, .width = 960, .height = 720}),
                    dir / "wide.mkv");
  PreviewJobs jobs;
  const ClipPlace place = place_in(dir / "cache");

  // Position 12 less 5 is 7, which rounds down to 0, and the 26 s source has a full 20 s from
  // there.
  const PreviewClip first = make_preview(jobs, source, 12, place);
  EXPECT_FALSE(first.reused);
  EXPECT_EQ(first.start_secs, 0);
  EXPECT_EQ(first.duration_secs, 20);
  EXPECT_EQ(fs::path(first.path).parent_path(), dir / "cache");
  EXPECT_EQ(fs::path(first.path).extension(), ".mp4");
  // 960x720 scaled to 480 lines keeps its 4:3 shape: 720 to 480 is two thirds, and two thirds of
  // 960 is 640.
  EXPECT_EQ(test::picture_size(first.path), "640x480");
  EXPECT_EQ(test::stream_count(first.path, "video"), 1);
  EXPECT_EQ(test::stream_count(first.path, "audio"), 1);
  // The reported length above is exact, while the file's own length depends on whole frames and
  // audio packets, hence the tolerance.
  EXPECT_NEAR(test::container_duration(first.path).value_or(0), 20, 0.1);

  // Another position in the same window, the source unchanged: the same file.
  const PreviewClip again = make_preview(jobs, source, 3, place);
  EXPECT_TRUE(again.reused);
  EXPECT_EQ(again.path, first.path);

  // A later window is a preview of its own, ending where the source does.
  const PreviewClip later = make_preview(jobs, source, 22, place);
  EXPECT_FALSE(later.reused);
  // 22 less 5 is 17, so the window starts at 10 and has 16 of the source's 26 s left, less than
  // the usual 20.
  EXPECT_EQ(later.start_secs, 10);
  EXPECT_NEAR(later.duration_secs, 16, 0.1);
  EXPECT_NEAR(test::container_duration(later.path).value_or(0), 16, 0.2);

  // The source changes: its preview is made again, under another name.
  fs::last_write_time(source, fs::last_write_time(source) + std::chrono::seconds(5));
  // The position is the same as in the first call, so only the new write time can account for a
  // new file.
  const PreviewClip changed = make_preview(jobs, source, 12, place);
  EXPECT_FALSE(changed.reused);
  EXPECT_NE(changed.path, first.path);
  // Made or reused, no call may leave its job registered, and no temporary name may remain once
  // the clips are finished.
  EXPECT_EQ(jobs.active(), 0u);
  for (const auto& name : names_in(dir / "cache"))
    EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

// 640 lines brought down to 480 is a factor of 0.75, so the width of 360 becomes 270. The source
// is shorter than a window, so the clip is as long as the source.
TEST(PreviewClip, APortraitSourceIs480LinesHighAndOneWithoutAudioHasNoAudio) {
  TempDir dir;
  const fs::path source = test::copy_as(
      test::clip({.ext = "mp4", .audio = false, .duration_secs = 2, .width = 360, .height = 640}),
      dir / "tall.mp4");
  PreviewJobs jobs;
  const PreviewClip clip = make_preview(jobs, source, 0, place_in(dir / "cache"));
  EXPECT_EQ(test::picture_size(clip.path), "270x480");
  EXPECT_EQ(test::stream_count(clip.path, "audio"), 0);
  EXPECT_NEAR(clip.duration_secs, 2, 0.05);
}

TEST(PreviewClip, CancelledLeavesNothingBehind) {
  TempDir dir;
  const fs::path source =
      test::copy_as(test::clip({.ext = "mp4", .duration_secs = 26, .width = 960, .height = 720}),
                    dir / "long.mp4");
  PreviewJobs jobs;
  const ClipPlace place = place_in(dir / "cache");
  // The worker uses `jobs`, `source` and `place` by reference. They are declared before the
  // future, whose destructor waits for the thread, so they outlive it even if the test stops
  // early.
  auto made = std::async(std::launch::async, [&] { return make_preview(jobs, source, 0, place); });
  while (jobs.active() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above waits until the job is registered. Cancelling sooner would find nothing to
  // cancel, return 0 and let the preview be made.
  EXPECT_EQ(jobs.cancel_all(), 1u);
  try {
    // `get` rethrows in this thread what the worker threw, so the failure on the next line is
    // reached only when a preview was returned.
    made.get();
    ADD_FAILURE() << "the preview was made although cancelled";
  } catch (const AppError& error) {
    EXPECT_EQ(error.kind(), AppError::Kind::Cancelled);
  }
  // A zero wait is enough: `get` has returned, so the job must already have ended.
  EXPECT_TRUE(jobs.wait_idle(std::chrono::milliseconds(0)));
  EXPECT_TRUE(names_in(dir / "cache").empty());
}

TEST(PreviewJobsTest, ANewClipOfAKindCancelsTheEarlierOneOfThatKindOnly) {
  PreviewJobs jobs;
  const auto preview = jobs.begin(ClipKind::Preview);
  const auto sample = jobs.begin(ClipKind::Sample);
  const auto next = jobs.begin(ClipKind::Preview);
  // The second preview has cancelled the first, while the sample, being of another kind, goes on.
  EXPECT_TRUE(jobs.cancelled(preview));
  EXPECT_FALSE(jobs.cancelled(sample));
  EXPECT_FALSE(jobs.cancelled(next));
  jobs.end(preview);
  // A cancelled job counts as active until its own `end`. Three were begun and one has ended,
  // which leaves the sample and the second preview.
  EXPECT_EQ(jobs.active(), 2u);
  EXPECT_EQ(jobs.cancel_all(), 2u);
  EXPECT_TRUE(jobs.cancelled(sample));
  jobs.end(sample);
  jobs.end(next);
  EXPECT_TRUE(jobs.wait_idle(std::chrono::milliseconds(0)));
}

// The four clips come to 1600 bytes against a cap of 900. Removing preview-a leaves 1200 and
// removing sample-b leaves 800, which fits, so preview-c stays.
TEST(PreviewCache, TrimmingRemovesTheLeastRecentlyUsedClipsDownToTheCap) {
  TempDir dir;
  const auto now = fs::file_time_type::clock::now();
  const char* names[] = {"preview-a.mp4", "sample-b.mkv", "preview-c.mp4", "preview-d.mp4"};
  for (int i = 0; i < 4; ++i) {
    write_bytes(dir / names[i], 400);
    // The write time serves as the time of last use: the clips are 10, 9, 8 and 7 minutes old in
    // the order of `names`.
    fs::last_write_time(dir / names[i], now - std::chrono::minutes(10 - i));
  }
  write_bytes(dir / "notes.txt", 5000);  // not Velora's clip: never counted nor removed
  // The oldest is the one just made: it stays, the next oldest go.
  fs::last_write_time(dir / "preview-d.mp4", now - std::chrono::minutes(20));
  // The last argument names the clip to keep. By age alone preview-d would be the first to go.
  trim_clips(dir.path(), 900, dir / "preview-d.mp4");
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"notes.txt", "preview-c.mp4", "preview-d.mp4"}));
}

// `keep.mp4` has the same extension as a preview, so a clip has to be recognised by the start of
// its name. A folder that does not exist counts as nothing removed, not as an error.
TEST(PreviewCache, RemovingClipsAtQuitTakesPreviewsSamplesAndPartialsOnly) {
  TempDir dir;
  for (const char* name : {"preview-a.mp4", "sample-b.webm", "preview-c.partial.mp4", "keep.mp4"})
    write_bytes(dir / name, 10);
  EXPECT_EQ(remove_clips(dir.path()), 3u);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"keep.mp4"});
  EXPECT_EQ(remove_clips(dir / "absent"), 0u);
}

TEST(PreviewCache, TheCacheFolderIsTheUsersCacheRootAndTheIdentifier) {
  EXPECT_EQ(ClipPlace::cache().folder, test::sandbox_root() / "cache" / "com.velora.desktop");
  // A decimal figure in bytes, not 500 MiB, which would be 524,288,000.
  EXPECT_EQ(ClipPlace::cache().cap, 500'000'000u);
}

// Five seconds of source last 2.5 s at speed 2, 10 s at 0.5 and about 3.33 s at 1.5. The cases
// also cover the three containers and the three audio choices, and the sample keeps the source's
// extension.
TEST(SampleClip, FiveSecondsFromThePositionLastFiveDividedByTheSpeed) {
  TempDir dir;
  struct Case {
    std::string ext;
    double speed;
    AudioChoice audio;
    double position;
    double source_secs;
    std::string video_filter;
  };
  const Case cases[] = {
      {"mp4", 2.0, AudioChoice::KeepPitch, 3, 5, "setpts=PTS/2,fps=25/1"},
      {"mkv", 0.5, AudioChoice::FollowSpeed, 0, 5, "setpts=PTS/0.5,fps=25/1"},
      // 4 s left in a 13 s source: the sample starts 5 s before the end.
      {"webm", 1.5, AudioChoice::Remove, 9, 5, "setpts=PTS/1.5,fps=25/1"},
  };
  PreviewJobs jobs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const fs::path source =
        test::copy_as(test::clip({.ext = c.ext, .duration_secs = 13}), dir / ("clip." + c.ext));
    ProcessRequest request;
    request.input_path = source.string();
    request.speed = c.speed;
    request.audio = c.audio;
    const SampleClip sample = make_sample(jobs, request, c.position, place_in(dir / "cache"));
    EXPECT_EQ(fs::path(sample.path).parent_path(), dir / "cache");
    EXPECT_EQ(fs::path(sample.path).extension(), "." + c.ext);
    // The length is measured instead of taken as 13, since a container's real length can differ
    // slightly and the start is compared to within 1e-9. In the webm case the start is about 8,
    // not the 9 asked for.
    const double duration = inspect_video(source).duration_secs.value_or(0);
    EXPECT_NEAR(sample.start_secs, std::min(c.position, duration - 5.0), 1e-9);
    EXPECT_NEAR(sample.source_secs, c.source_secs, 1e-9);
    EXPECT_NEAR(sample.duration_secs, c.source_secs / c.speed, 1e-9);
    EXPECT_NEAR(test::container_duration(sample.path).value_or(0), c.source_secs / c.speed, 0.1);
    EXPECT_EQ(test::stream_count(sample.path, "audio"), c.audio == AudioChoice::Remove ? 0 : 1);
    // The run's own arguments, sought to the part taken.
    const auto& args = sample.args;
    const auto input = std::find(args.begin(), args.end(), "-i");
    // Four arguments must stand before `-i`: `-ss`, its value, `-t` and its value. The assertion
    // also keeps `input - 4` from pointing before the list. Options placed before `-i` apply to
    // the input, so only the wanted part of the source is read.
    ASSERT_GE(input - args.begin(), 4);
    EXPECT_EQ(*(input - 4), "-ss");
    EXPECT_EQ(*(input - 2), "-t");
    EXPECT_NE(std::find(args.begin(), args.end(), c.video_filter), args.end())
        << fmt::format("{}", fmt::join(args, " "));
  }
  EXPECT_EQ(jobs.active(), 0u);
}

TEST(SizeEstimate, AShortVideoIsMadeWholeAndTheAnswerIsRememberedWhileTheSourceIsUnchanged) {
  TempDir dir;
  const fs::path source =
      test::copy_as(test::clip({.ext = "mp4", .duration_secs = 3}), dir / "short.mp4");
  ProcessRequest request;
  request.input_path = source.string();
  request.speed = 1.5;
  PreviewJobs jobs;
  const SizeEstimate first = estimate_output_size(jobs, request, place_in(dir / "cache"));
  EXPECT_TRUE(first.whole);
  EXPECT_GT(first.bytes, 1000u);
  // Remembered: no FFmpeg is started again (this one would fail).
  ClipPlace broken = place_in(dir / "cache");
  // With a program that does not exist, an answer can only come from memory.
  broken.ffmpeg = dir / "no-such-ffmpeg";
  EXPECT_EQ(estimate_output_size(jobs, request, broken).bytes, first.bytes);
  // Other settings are estimated afresh; the stretches leave nothing behind.
  request.audio = AudioChoice::Remove;
  // The throw shows that changed settings do not get the remembered answer, and also that the
  // broken place really fails when FFmpeg is needed.
  EXPECT_THROW(estimate_output_size(jobs, request, broken), AppError);
  // The same video without its audio track has to come out smaller.
  EXPECT_LT(estimate_output_size(jobs, request, place_in(dir / "cache")).bytes, first.bytes);
  EXPECT_TRUE(names_in(dir / "cache").empty());
}

}  // namespace
}  // namespace velora::media
