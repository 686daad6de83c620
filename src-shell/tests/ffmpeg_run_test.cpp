// The single-video run against the real FFmpeg on generated clips, and against fake FFmpeg
// scripts for the failures the real one cannot produce on demand.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/ffmpeg.hpp"
#include "media/ffmpeg_progress.hpp"
#include "media/ffprobe.hpp"
#include "media/output.hpp"
#include "media/verify.hpp"
#include "support/fixtures.hpp"
#include "support/measure.hpp"
#include "support/media.hpp"
#include "support/recording_events.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::RecordingEvents;
using test::TempDir;

using Outcome = std::variant<ProcessResult, AppError>;

// Turns a thrown AppError into a value, so a test can inspect success and failure the same way.
// Other exception types are not caught here and fail the test. Tests that use the real FFmpeg
// leave out program; the others pass the path of a script.
Outcome run(RecordingEvents& events, ProcessManager& manager, const ProcessRequest& request,
            const std::optional<fs::path>& program = std::nullopt) {
  try {
    return process_video(events.progress(), manager, request, program);
  } catch (const AppError& error) {
    return error;
  }
}

// Leaves output_dir unset, which makes the output land beside the source. Tests that need another
// folder set it on the returned request.
ProcessRequest request_for(const fs::path& input, double speed, bool preserve_pitch) {
  ProcessRequest request;
  request.input_path = input.string();
  request.speed = speed;
  request.preserve_pitch = preserve_pitch;
  // expect_completed_events and the mid-run cancel test spell out the same 2 and 5 in the events
  // they expect, so the values must change together.
  request.job_index = 2;
  request.job_total = 5;
  return request;
}

// Returns a reference into the outcome, so it lasts only as long as the outcome does. Callers that
// pass the temporary from run() copy the error in the same statement.
const AppError& error_of(const Outcome& outcome) {
  // Static, so the returned reference stays valid after the call. When a run succeeds where a
  // failure was expected, this text shows up in the mismatch instead of std::get throwing.
  static const AppError none = AppError::message("(the run succeeded)");
  return std::holds_alternative<AppError>(outcome) ? std::get<AppError>(outcome) : none;
}

// Counts the direct entries only: a subfolder such as bin/ counts as one, whatever it holds. A
// leftover partial file therefore raises the count.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

// The events of a run that completed: "starting" 0, "processing" 1, progress never above 99,
// "completed" 100 last; every event carries the request's job fields.
void expect_completed_events(const std::vector<Json>& events, const ProcessRequest& request) {
  // The checks below index the first, second and last event, so a shorter list must stop here.
  // ASSERT returns from this helper alone; the calling test carries on.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front()["status"], "starting");
  EXPECT_EQ(events.front()["percent"], 0.0);
  EXPECT_EQ(events.front()["message"], "Preparing export\u2026");
  EXPECT_EQ(events[1]["status"], "processing");
  EXPECT_EQ(events[1]["percent"], 1.0);
  EXPECT_EQ(events[1]["message"], "Encoding video\u2026");
  // Covers what lies between the two fixed opening events and the last one. With exactly three
  // events, i starts at 2 and 2 + 1 < 3 is false, so nothing is checked here.
  for (std::size_t i = 2; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["status"], "processing");
    EXPECT_LE(events[i]["percent"].get<double>(), 99.0);
    EXPECT_GE(events[i]["percent"].get<double>(), 0.0);
  }
  // Compares the whole object, so an extra or a missing field fails too. The path goes through
  // Json's dump so that it is quoted and escaped like any JSON string.
  EXPECT_EQ(events.back(), Json::parse(R"({"status":"completed","percent":100.0,)"
                                       R"("message":"Export complete.","etaSecs":0,)"
                                       R"("jobIndex":2,"jobTotal":5,"inputPath":)" +
                                       Json(request.input_path).dump() + "}"));
  for (const auto& event : events) {
    EXPECT_EQ(event["jobIndex"], 2);
    EXPECT_EQ(event["jobTotal"], 5);
    EXPECT_EQ(event["inputPath"], request.input_path);
  }
}

// The output lasts the source's length divided by the speed, with audio and video in step.
void expect_retimed(const fs::path& source, const fs::path& output, double speed) {
  // Needs a source whose duration is known, since the optional is dereferenced unchecked. The test
  // with a source of unknown duration does not call this helper for that reason.
  const double expected = *test::container_duration(source) / speed;
  auto length = test::container_duration(output);
  ASSERT_TRUE(length.has_value()) << output;
  // The margin is absolute, not a share of the length: a 2 s source at 4x should give 0.5 s and
  // may measure from 0.35 to 0.65 s.
  EXPECT_NEAR(*length, expected, 0.15) << output;
  auto video = test::stream_span(output, "v");
  auto audio = test::stream_span(output, "a");
  ASSERT_TRUE(video.has_value()) << output;
  // The source decides what the output must have. A silent source must give an output without any
  // audio stream, not one with an added silent track.
  if (test::stream_count(source, "audio") > 0) {
    ASSERT_TRUE(audio.has_value()) << output;
    EXPECT_NEAR(*audio, *video, 0.12) << output;
  } else {
    EXPECT_FALSE(audio.has_value()) << output;
  }
}

// Runs the real FFmpeg once per container family, with speeds on both sides of 1x, pitch kept and
// not kept, several sample rates and one silent clip.
TEST(ProcessRun, EveryFamilyComesOutRetimedAndInSync) {
  struct Case {
    std::string ext;
    bool audio;
    int sample_rate;
    double speed;
    bool preserve_pitch;
    std::string output_name;
  };
  const Case cases[] = {
      {"mp4", true, 48000, 2.0, true, "clip-2x.mp4"},
      {"m4v", true, 44100, 1.5, false, "clip-1.5x.m4v"},
      {"mov", true, 44100, 0.5, true, "clip-0.5x.mov"},
      {"mkv", true, 22050, 3.0, false, "clip-3x.mkv"},
      {"webm", true, 48000, 1.25, true, "clip-1.25x.webm"},
      {"avi", true, 44100, 2.0, false, "clip-2x.avi"},
      {"webm", false, 48000, 4.0, true, "clip-4x.webm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output_name);
    // A new folder for each case keeps the entry count below at exactly two and stops an earlier
    // output from pushing this one to a numbered name.
    TempDir dir;
    // The copy is named "clip" because the expected output names are built from the source's name,
    // as in clip.mp4 at 2x giving clip-2x.mp4.
    const fs::path source = test::copy_as(
        test::clip(
            {.ext = c.ext, .audio = c.audio, .sample_rate = c.sample_rate, .duration_secs = 2.0}),
        dir / ("clip." + c.ext));
    // Read before the run, to be compared byte for byte with the source afterwards.
    const std::string source_bytes = test::read_file(source);
    RecordingEvents events;
    ProcessManager manager;
    auto request = request_for(source, c.speed, c.preserve_pitch);
    Outcome outcome = run(events, manager, request);
    // Stops the whole test, later cases included, because the std::get below would throw on a
    // failed run. Both error texts are printed, as the technical one holds FFmpeg's own words.
    ASSERT_TRUE(std::holds_alternative<ProcessResult>(outcome))
        << error_of(outcome).user_message() << error_of(outcome).technical().value_or("");
    const auto& result = std::get<ProcessResult>(outcome);
    EXPECT_EQ(result.output_path, (dir / c.output_name).string());
    EXPECT_EQ(result.speed, c.speed);
    EXPECT_EQ(result.preserve_pitch, c.preserve_pitch);
    ASSERT_TRUE(result.duration_secs.has_value());
    // The tolerance allows for rounding alone: the reported duration has to equal the source's
    // length divided by the speed. The length of the file itself is measured separately, with a
    // wider margin, in expect_retimed.
    EXPECT_NEAR(*result.duration_secs, *test::container_duration(source) / c.speed, 1e-9);

    expect_completed_events(events.payloads(), request);
    expect_retimed(source, result.output_path, c.speed);
    if (c.audio) {
      // The 440 Hz tone stays put with pitch kept and follows the speed otherwise.
      const double tone = c.preserve_pitch ? 440.0 : 440.0 * c.speed;
      auto measured = test::tone_frequency(result.output_path);
      ASSERT_TRUE(measured.has_value());
      // One percent of the expected tone. The M4V case at 1.5x without pitch kept expects 660 Hz,
      // give or take 6.6 Hz, so a tone left at 440 Hz fails.
      EXPECT_NEAR(*measured, tone, tone * 0.01);
    }
    // Only the source and the output remain; the source is untouched.
    EXPECT_EQ(entries(dir.path()), 2u);
    EXPECT_EQ(test::read_file(source), source_bytes);
    // The job must be released by the time the run returns, or finished runs would go on using up
    // the manager's limited places.
    EXPECT_EQ(manager.active_jobs(), 0u);
  }
}

// Encoders such as libx264 refuse 4:2:0 pictures with an odd width or height, so a source of
// 161x121 could not be encoded at its own size.
TEST(ProcessRun, OddPictureSizesAreEncodedAtTheEvenSizeBelow) {
  TempDir dir;
  const fs::path source =
      test::copy_as(test::clip({.ext = "mkv", .width = 161, .height = 121}), dir / "odd.mkv");
  RecordingEvents events;
  ProcessManager manager;
  Outcome outcome = run(events, manager, request_for(source, 2.0, true));
  ASSERT_TRUE(std::holds_alternative<ProcessResult>(outcome))
      << error_of(outcome).technical().value_or("");
  // Each side is rounded down on its own: 161 becomes 160 and 121 becomes 120. The picture loses
  // at most one column and one row.
  EXPECT_EQ(test::picture_size(std::get<ProcessResult>(outcome).output_path), "160x120");
}

TEST(ProcessRun, SubtitlesAndChaptersAreKept) {
  TempDir dir;
  // A 1-second MKV with a subtitle track and a chapter that spans it.
  test::write_file(dir / "subs.srt", "1\n00:00:00,200 --> 00:00:00,900\nHello\n");
  test::write_file(dir / "chapters.txt",
                   ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n");
  const fs::path source = dir / "clip.mkv";
  // Input 0 is the clip, 1 the subtitles and 2 the chapter file. Both -map options take every
  // stream of the first two, -map_chapters 2 takes the chapters from the third, and -c copy avoids
  // encoding anything again.
  auto made = test::run_process(
      {"ffmpeg", "-nostdin", "-v", "error", "-i", test::clip({.ext = "mkv"}).string(), "-i",
       (dir / "subs.srt").string(), "-i", (dir / "chapters.txt").string(), "-map", "0", "-map", "1",
       "-map_chapters", "2", "-c", "copy", source.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // Checks the prepared source first, so that a missing track or chapter further down can be
  // blamed on the run and not on the preparation.
  ASSERT_EQ(test::stream_count(source, "subtitle"), 1);
  ASSERT_EQ(test::chapter_count(source), 1);
  // The page is told what the run will keep.
  const VideoMetadata meta = inspect_video(source);
  EXPECT_EQ(meta.subtitle_tracks, 1u);
  EXPECT_EQ(meta.subtitles_kept, 1u);
  EXPECT_EQ(meta.chapters, 1u);

  RecordingEvents events;
  ProcessManager manager;
  Outcome outcome = run(events, manager, request_for(source, 2.0, true));
  ASSERT_TRUE(std::holds_alternative<ProcessResult>(outcome))
      << error_of(outcome).technical().value_or("");
  const fs::path output = std::get<ProcessResult>(outcome).output_path;
  EXPECT_EQ(test::stream_count(output, "subtitle"), 1);
  EXPECT_EQ(test::chapter_count(output), 1);
  expect_retimed(source, output, 2.0);
}

// Without a source duration there is nothing to measure progress against, so the run may send only
// its fixed events and must report its own duration as unknown.
TEST(ProcessRun, UnknownSourceDurationSendsNoPercentEvents) {
  TempDir dir;
  // Matroska written to a pipe carries no duration.
  const fs::path source = dir / "stream.mkv";
  // Writing to standard output keeps the Matroska muxer from going back to fill in the duration in
  // the header. The shell is needed for the redirection, and -map_metadata -1 drops the global
  // tags.
  auto made = test::run_process(
      {"sh", "-c",
       fmt::format("ffmpeg -nostdin -v error -i '{}' -map_metadata -1 -c copy -f matroska - > '{}'",
                   test::clip({.ext = "mkv"}).string(), source.string())});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The rest of the test means nothing if the source does carry a duration, so this is settled
  // before the run.
  ASSERT_FALSE(test::container_duration(source).has_value());

  RecordingEvents events;
  ProcessManager manager;
  auto request = request_for(source, 2.0, true);
  Outcome outcome = run(events, manager, request);
  ASSERT_TRUE(std::holds_alternative<ProcessResult>(outcome))
      << error_of(outcome).technical().value_or("");
  EXPECT_FALSE(std::get<ProcessResult>(outcome).duration_secs.has_value());
  const auto progress = events.payloads();
  // Exactly four events: "starting" at 0, "processing" at 1, the finishing event at 99 and
  // "completed" at 100. Any percentage sent while encoding would raise the count.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[2]["percent"], 99.0);
  EXPECT_EQ(progress[2]["message"], "Finishing export\u2026");
  EXPECT_EQ(progress[2]["etaSecs"], 0);
  expect_completed_events(progress, request);
}

// The two runs go one after the other, so the second finds clip-2x.mp4 in place. It must pick a
// new name with -1 added and must not overwrite the first result.
TEST(ProcessRun, SecondRunAtTheSameSpeedGetsTheNextName) {
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  RecordingEvents events;
  ProcessManager manager;
  auto first = run(events, manager, request_for(source, 2.0, true));
  auto second = run(events, manager, request_for(source, 2.0, true));
  ASSERT_TRUE(std::holds_alternative<ProcessResult>(first));
  ASSERT_TRUE(std::holds_alternative<ProcessResult>(second));
  EXPECT_EQ(std::get<ProcessResult>(first).output_path, (dir / "clip-2x.mp4").string());
  EXPECT_EQ(std::get<ProcessResult>(second).output_path, (dir / "clip-2x-1.mp4").string());
}

// FFmpeg reads text before a colon as a protocol, so "clip:1.mp4" would ask for one called "clip",
// and it takes a leading dash as an option. The names are passed relative, because an absolute
// path would hide both problems.
TEST(ProcessRun, RelativeNamesAreNeverReadAsProtocolsOrOptions) {
  TempDir dir;
  test::copy_as(test::clip({.ext = "mp4"}), dir / "clip:1.mp4");
  test::copy_as(test::clip({.ext = "mp4"}), dir / "-i.mp4");
  // The working folder belongs to the whole process, so the old one is kept to be restored.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  RecordingEvents events;
  ProcessManager manager;
  Outcome protocol_like = run(events, manager, request_for("clip:1.mp4", 2.0, true));
  Outcome option_like = run(events, manager, request_for("-i.mp4", 2.0, true));
  // Restored before the assertions, because a failing ASSERT leaves the test at once and would
  // keep the process in a folder that TempDir is about to remove.
  fs::current_path(previous);
  ASSERT_TRUE(std::holds_alternative<ProcessResult>(protocol_like))
      << error_of(protocol_like).technical().value_or("");
  ASSERT_TRUE(std::holds_alternative<ProcessResult>(option_like))
      << error_of(option_like).technical().value_or("");
  EXPECT_EQ(std::get<ProcessResult>(protocol_like).output_path,
            "./clip:1-2x.mp4");  // the working folder
  EXPECT_EQ(std::get<ProcessResult>(option_like).output_path, "./-i-2x.mp4");
  // Checked through the full path, since the working folder is no longer the one the relative
  // output names refer to.
  EXPECT_GT(fs::file_size(dir / "clip:1-2x.mp4"), 0u);
  EXPECT_GT(fs::file_size(dir / "-i-2x.mp4"), 0u);
}

// Pins both the message and how far each run got. A speed out of range is refused before any
// event, while a bad source or folder is noticed after "starting".
TEST(ProcessRun, RefusalsBeforeFfmpegStarts) {
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  struct Case {
    std::string name;
    ProcessRequest request;
    std::string message;
    std::size_t events;  // "starting" is sent once the tools are ready
  };
  // Just above the upper limit of 100.
  ProcessRequest bad_speed = request_for(source, 101, true);
  ProcessRequest missing = request_for(dir / "none.mp4", 2, true);
  ProcessRequest bad_folder = request_for(source, 2, true);
  // An empty folder is not the same as an unset one: unset means beside the source, empty is
  // refused as a folder that does not exist.
  bad_folder.output_dir = "";
  ProcessRequest folder_is_file = request_for(source, 2, true);
  folder_is_file.output_dir = source.string();
  const Case cases[] = {
      {"speed", bad_speed, "Speed must be between 0.1x and 100x.", 0},
      {"missing source", missing, "That file does not exist.", 1},
      {"empty folder", bad_folder, "The output folder does not exist.", 1},
      {"folder is a file", folder_is_file, "The output path is not a folder.", 1},
  };
  for (const auto& c : cases) {
    RecordingEvents events;
    ProcessManager manager;
    EXPECT_EQ(error_of(run(events, manager, c.request)).user_message(), c.message) << c.name;
    EXPECT_EQ(events.payloads().size(), c.events) << c.name;
  }
  // The source alone is left: none of the refused runs created an output or left a partial file
  // behind.
  EXPECT_EQ(entries(dir.path()), 1u);

  // A cancel-all in force refuses before anything is sent.
  RecordingEvents events;
  ProcessManager manager;
  manager.request_cancel_all();
  EXPECT_TRUE(error_of(run(events, manager, request_for(source, 2, true))).is_cancelled());
  EXPECT_TRUE(events.payloads().empty());
}

// ---- Fake FFmpeg programs ----

// The last argument FFmpeg is given is the file it writes.
constexpr const char* kLastArg = R"(for last; do :; done)";

const std::string kPermission =
    "Permission denied when writing the output file. Choose another folder.";
// Also the answer for text that no row recognises, empty text included, so it appears wherever
// FFmpeg's output gives no clearer reason.
const std::string kDamaged =
    "Could not process this video. The file may be damaged or use an unsupported codec.";

// The rows are tried in order and the first match decides, so moving a row can change the message
// for text that fits two of them. The upper-case "PERMISSION DENIED" case shows that letter case
// is ignored.
TEST(ClassifyFfmpegFailure, FirstMatchingRowGivesTheMessage) {
  const std::string encoder =
      "This device is missing an encoder needed for this video format. Reinstall Velora media "
      "tools or export as MP4.";
  const std::string output_file =
      "Could not create the output video file. Check the output folder and try again.";
  const std::string space = "Not enough disk space to save the exported video.";
  const std::string tools = "Media tools failed to start on this device. Reinstall Velora.";
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"Unknown encoder 'libx265'", encoder},
      {"Encoder not found", encoder},
      {"Unknown encoder 'x'\nNo space left on device", encoder},  // the first row wins
      {"Unable to choose an output format for 'x'", output_file},
      {"Error initializing the muxer for out.mp4", output_file},
      {"[NULL @ 0x5] Requested output format 'mp4' is not a suitable output format", output_file},
      {"Could not write header for output file #0 (incorrect codec parameters ?)", output_file},
      {"av_interleaved_write_frame(): No space left on device", space},
      {"Disk quota exceeded", space},
      {"/v/out.partial.mp4: PERMISSION DENIED", kPermission},
      {"/v/out.partial.mp4: Read-only file system", kPermission},
      {"ffmpeg: error while loading shared libraries: libavdevice.so.59", tools},
      {"dyld: Library not loaded: libx264.dylib", tools},
      {"Invalid data found when processing input", kDamaged},
      {"", kDamaged},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_ffmpeg_failure(c.text), c.message) << c.text;
}

// Takes the classification through a whole run: the fake's error output must come back as the user
// message and, without its line break, as the technical detail, and the run must clean up after
// itself.
TEST(ProcessRunFailure, FfmpegErrorOutputIsClassified) {
  struct Case {
    std::string stderr_text;
    std::string message;
  };
  const Case cases[] = {
      {"/v/clip-2x.partial.mp4: Permission denied", kPermission},
      {"/v/clip-2x.partial.mp4: Read-only file system", kPermission},
      {"Invalid data found when processing input", kDamaged},
  };
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  for (const auto& c : cases) {
    // The text reaches the script through a file, so no character in it has to be quoted for the
    // shell.
    test::write_file(dir / "stderr.txt", c.stderr_text + "\n");
    // Writes some data to the output before failing, so there is a partial file with content for
    // the run to remove.
    const fs::path fake = test::write_script(
        dir / "bin" / "ffmpeg", fmt::format("{}\necho data > \"$last\"\ncat '{}' >&2\nexit 1",
                                            kLastArg, (dir / "stderr.txt").string()));
    RecordingEvents events;
    ProcessManager manager;
    Outcome outcome = run(events, manager, request_for(source, 2, true), fake);
    const AppError& error = error_of(outcome);
    EXPECT_EQ(error.user_message(), c.message) << c.stderr_text;
    EXPECT_EQ(error.technical().value_or("<none>"), c.stderr_text) << c.stderr_text;
    const auto progress = events.payloads();
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back()["status"], "failed");
    EXPECT_EQ(progress.back()["message"], "Export failed.");
    EXPECT_TRUE(progress.back()["percent"].is_null());
    // The partial file FFmpeg wrote is removed; no output appears.
    EXPECT_FALSE(fs::exists(dir / "clip-2x.partial.mp4"));
    EXPECT_FALSE(fs::exists(dir / "clip-2x.mp4"));
    EXPECT_EQ(manager.active_jobs(), 0u);
  }
}

// What FFmpeg 5.1 writes when the disk fills as it finishes the file (it still exits with 0): the
// description of the input with its tags first, the failure last.
std::string full_disk_stderr(const fs::path& output) {
  // The path goes in three times through {0}. The title and the location are there as markers: the
  // test searches the error detail for the title, and the log for both.
  return fmt::format(
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
      "  Metadata:\n"
      "    title           : Secret Title\n"
      "    location        : +48.8500+002.3500/\n"
      "  Duration: 00:00:01.00, start: 0.000000, bitrate: 28 kb/s\n"
      "  Stream #0:0[0x1](und): Video: h264 (avc1 / 0x31637661), yuv420p, 160x120, 25 fps\n"
      "    Metadata:\n"
      "      handler_name    : VideoHandler\n"
      "Stream mapping:\n"
      "  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))\n"
      "Press [q] to stop, [?] for help\n"
      "Output #0, mp4, to '{0}':\n"
      "  Metadata:\n"
      "    title           : Secret Title\n"
      "Error writing trailer of {0}: No space left on device\n"
      "video:58kB audio:34kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: "
      "unknown\n"
      "Error closing file {0}: No space left on device\n",
      output.string());
}

// Exit status 0 does not prove a finished file. The run has to find the failure in FFmpeg's error
// output, report it as such and keep the tags of the user's video out of both the detail and the
// log.
TEST(ProcessRunFailure, AFileFfmpegCouldNotFinishIsAFailureAndIsRemoved) {
  TempDir dir;
  TempDir logs;
  log::Options options;
  options.console = log::Console::None;
  // Logs go to a folder of their own, so the test can read what was logged without adding files to
  // the one the run works in.
  options.file = log::FileOptions{logs.path(), "velora", 5'000'000, 5};
  log::install(std::make_shared<log::Logger>(std::move(options)));
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  const std::string disk = "Not enough disk space to save the exported video.";

  // A fake FFmpeg that fails the way FFmpeg does on a full disk: output written, status 0.
  test::write_file(dir / "stderr.txt", full_disk_stderr(dir / "clip-2x.partial.mp4"));
  // The script has no exit line, so its status is that of cat, which is 0. The 4096 zero bytes
  // make the output non-empty, so the run cannot fail merely because the file is empty.
  const fs::path fake = test::write_script(
      dir / "bin" / "ffmpeg", fmt::format("{}\nhead -c 4096 /dev/zero > \"$last\"\ncat '{}' >&2",
                                          kLastArg, (dir / "stderr.txt").string()));
  RecordingEvents events;
  ProcessManager manager;
  const AppError error = error_of(run(events, manager, request_for(source, 2, true), fake));
  EXPECT_EQ(error.user_message(), disk);
  // The detail is FFmpeg's own failure, never the description of the files and their tags.
  const std::string detail = error.technical().value_or("");
  EXPECT_NE(detail.find("Error writing trailer of"), std::string::npos) << detail;
  EXPECT_NE(detail.find("Error closing file"), std::string::npos) << detail;
  EXPECT_EQ(detail.find("Secret Title"), std::string::npos) << detail;
  EXPECT_EQ(events.payloads().back()["status"], "failed");
  EXPECT_FALSE(fs::exists(dir / "clip-2x.partial.mp4"));
  EXPECT_FALSE(fs::exists(dir / "clip-2x.mp4"));
  // Shut down before the log is read, so that the logger has finished with the file.
  log::shutdown();
  const std::string log = test::read_file(logs / "velora.log");
  EXPECT_NE(log.find("ffmpeg failed: Error writing trailer"), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret Title"), std::string::npos) << log;
  EXPECT_EQ(log.find("+48.8500"), std::string::npos) << log;

  // The real thing, where the test may mount a tiny filesystem: real FFmpeg fills it.
  test::TinyFilesystem full(dir / "full");
  // Where no filesystem can be mounted the test ends here as passed, with the fake run already
  // checked.
  if (!full.mounted()) return;
  // 4 s of source at 0.5x makes about 8 s of output, which is meant to be more than the tiny
  // filesystem can hold. The source stays outside it, so the space is used by the output alone.
  ProcessRequest request = request_for(
      test::clip({.ext = "mp4", .duration_secs = 4, .width = 320, .height = 240}), 0.5, true);
  request.output_dir = (dir / "full").string();
  const AppError real = error_of(run(events, manager, request));
  EXPECT_EQ(real.user_message(), disk) << real.technical().value_or("");
  EXPECT_NE(real.technical().value_or("").find("No space left on device"), std::string::npos)
      << real.technical().value_or("");
  EXPECT_TRUE(fs::is_empty(dir / "full"));
}

TEST(ProcessRunFailure, LongErrorOutputIsShortenedInTheDetail) {
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  // Prints 2000 letters "e" to standard error as one line without a line break, then fails. The
  // doubled backslash in the C++ string gives tr the \0 it needs to match the zero bytes.
  const fs::path fake =
      test::write_script(dir / "ffmpeg", "head -c 2000 /dev/zero | tr '\\0' 'e' >&2; exit 1");
  RecordingEvents events;
  ProcessManager manager;
  const AppError error = error_of(run(events, manager, request_for(source, 2, true), fake));
  // The first 800 of the 2000 characters are kept and an ellipsis marks the cut, so the detail is
  // 801 characters long.
  EXPECT_EQ(error.technical(), std::string(800, 'e') + "\u2026");
}

// Covers runs where FFmpeg reports no failure of its own but leaves nothing usable, and one where
// it never starts.
TEST(ProcessRunFailure, MissingOrEmptyOutputAndUnstartableFfmpeg) {
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  struct Case {
    std::string name;
    std::string script;  // empty: no program at all
    std::string message;
  };
  // Writing nothing gives "empty file" and not "not created", because the reserved output name
  // already exists as an empty file when FFmpeg starts. Only a script that deletes it gets the
  // second message.
  const Case cases[] = {
      {"exits 0 without writing", "exit 0",
       "Processing produced an empty file. Nothing was saved."},
      {"removes its output", fmt::format("{}\nrm -f \"$last\"\nexit 0", kLastArg),
       "Processing finished but the output file was not created."},
      {"cannot start", "", "Could not start FFmpeg on this device."},
  };
  for (const auto& c : cases) {
    const fs::path program = dir / "bin" / "ffmpeg";
    // Removes the script of the case before, so "cannot start" really finds no program. In the
    // first round there is nothing to remove, which fs::remove reports by returning false.
    fs::remove(program);
    if (!c.script.empty()) test::write_script(program, c.script);
    RecordingEvents events;
    ProcessManager manager;
    const AppError error = error_of(run(events, manager, request_for(source, 2, true), program));
    EXPECT_EQ(error.user_message(), c.message) << c.name;
    if (c.script.empty()) {
      EXPECT_NE(error.technical().value_or("").find("No such file"), std::string::npos);
    }
    // No "failed" event: FFmpeg did not fail, the output did.
    EXPECT_EQ(events.payloads().back()["status"], "processing") << c.name;
    // No partial file may remain. The last case writes no script and counts bin/ only because the
    // earlier cases created it, so the order of the cases matters.
    EXPECT_EQ(entries(dir.path()), 2u) << c.name;  // the source and bin/
  }
}

TEST(ProcessRunFailure, AnOutputFolderRemovedMidRunIsSaidToBeGone) {
  // The folder goes after the output name was reserved: before the real FFmpeg opens its output,
  // and after it finished the file.
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  // The scripts wrap the real program, so FFmpeg itself meets the missing folder in the first case
  // and finishes a real file in the second.
  const std::string ffmpeg = expected_sidecar_path(kFfmpeg).string();
  struct Case {
    std::string name;
    std::string script;
  };
  // The first script deletes the folder and then becomes FFmpeg, which cannot open its output. The
  // second lets FFmpeg finish, passes on its status if it failed, and deletes the folder
  // afterwards, ending with status 0.
  const Case cases[] = {
      {"before FFmpeg opens it",
       fmt::format("{}\nrm -rf \"$(dirname \"$last\")\"\nexec '{}' \"$@\"", kLastArg, ffmpeg)},
      {"after FFmpeg finished",
       fmt::format("{}\n'{}' \"$@\" || exit\nrm -rf \"$(dirname \"$last\")\"", kLastArg, ffmpeg)},
  };
  for (const auto& c : cases) {
    // Made anew for each case, because the script of the case before deleted it.
    fs::create_directories(dir / "out");
    const fs::path fake = test::write_script(dir / "bin" / "ffmpeg", c.script);
    ProcessRequest request = request_for(source, 2, true);
    request.output_dir = (dir / "out").string();
    RecordingEvents events;
    ProcessManager manager;
    const AppError error = error_of(run(events, manager, request, fake));
    // Both cases must name the folder as the cause, although FFmpeg fails in one and succeeds in
    // the other. The classifier's general message about a damaged file would mislead the user
    // here.
    EXPECT_EQ(error.user_message(), "The output folder does not exist.") << c.name;
    EXPECT_FALSE(fs::exists(dir / "out")) << c.name;
    EXPECT_EQ(manager.active_jobs(), 0u) << c.name;
  }
}

TEST(ProcessRunFailure, RegistrationRefusedStopsFfmpegAndCleansUp) {
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  // With exec the shell becomes the sleep, so killing the started process ends it and no child is
  // left running for an hour.
  const fs::path fake = test::write_script(dir / "bin" / "ffmpeg", "exec sleep 3600");
  RecordingEvents events;
  ProcessManager manager;
  std::vector<JobLease> held;
  // Eight jobs fill the manager, so the run's own registration, the ninth, is refused as busy. The
  // vector keeps the leases alive until the test ends.
  for (int i = 0; i < 8; ++i) held.push_back(manager.begin(0, "p", "o"));
  // Returns at all only because the refused FFmpeg is killed rather than waited for.
  const AppError error = error_of(run(events, manager, request_for(source, 2, true), fake));
  EXPECT_TRUE(error.is_busy());
  EXPECT_FALSE(fs::exists(dir / "clip-2x.partial.mp4"));
  // The last event is still the one that announced encoding at 1 percent: a refused registration
  // sends neither "failed" nor "cancelled".
  EXPECT_EQ(events.payloads().back()["percent"], 1.0);
}

// ---- Output verification ----

TEST(OutputVerification, FaultsOnlyWhenTheOutputIsUnreadableOrEndsShort) {
  TempDir dir;
  const fs::path clip = test::clip({.ext = "mkv", .duration_secs = 2.0});
  const fs::path text = dir / "not-a-video.mkv";
  test::write_file(text, "hello");
  // Audio expected or not, then the video, audio and whole-file durations; one frame is 40 ms.
  const auto expect = [](bool audio, std::optional<double> video, std::optional<double> sound,
                         std::optional<double> total) {
    // A duration left as nullopt is not checked, so each case can test one length without the
    // others getting in the way.
    return ExpectedOutput{.audio = audio,
                          .video_secs = video,
                          .audio_secs = sound,
                          .total_secs = total,
                          .frame_secs = 0.04};
  };
  const std::nullopt_t none = std::nullopt;
  struct Case {
    std::string name;
    fs::path file;
    ExpectedOutput expected;
    std::string fault;  // a piece of the description; empty when the file is sound
  };
  // The clip lasts about 2 s. Asking for 2.04 s leaves it one 40 ms frame short, which is allowed;
  // asking for 2.5 s of audio leaves it half a second short, which is a fault.
  const Case cases[] = {
      {"as long as asked", clip, expect(true, 2.0, 2.0, none), ""},
      {"a frame short is within the rule", clip, expect(true, 2.04, none, none), ""},
      {"nothing known about the source", clip, expect(true, none, none, none), ""},
      {"video ends short", clip, expect(true, 3.0, none, none), "video lasts"},
      {"audio ends short", clip, expect(true, none, 2.5, none), "audio lasts"},
      {"file ends short", clip, expect(true, none, none, 4.0), "file lasts"},
      {"audio missing", test::clip({.ext = "mkv", .audio = false}), expect(true, none, none, none),
       "no audio"},
      {"unreadable", text, expect(false, none, none, none), "cannot be read"},
  };
  for (const auto& c : cases) {
    auto fault = output_fault(c.file, c.expected);
    if (c.fault.empty()) {
      EXPECT_FALSE(fault.has_value()) << c.name << ": " << fault.value_or("");
    } else {
      ASSERT_TRUE(fault.has_value()) << c.name;
      // Only a piece of the description is compared, so the measured numbers in it may vary
      // between FFmpeg builds.
      EXPECT_NE(fault->find(c.fault), std::string::npos) << c.name << ": " << *fault;
    }
  }
}

// written_output_complete judges a file from the byte and frame counts it is handed. False does
// not mean that the file is bad, only that the counts do not prove it complete.
TEST(OutputVerification, FfmpegsOwnAccountSufficesOnlyWhenEveryCountIsThereAndLongEnough) {
  TempDir dir;
  const fs::path file = dir / "out.mp4";
  // A thousand letters are no video, so a true answer can come only from the counts and the file's
  // size, not from reading the streams.
  test::write_file(file, std::string(1000, 'v'));
  // 2 s of video at 25 fps and 2 s of audio at 48 kHz were asked for.
  const ExpectedOutput asked{.audio = true,
                             .video_secs = 2.0,
                             .audio_secs = 2.0,
                             .total_secs = 2.0,
                             .frame_secs = 0.04,
                             .constant_rate = true};
  // 2 s at 25 fps is 50 frames, and 2 s at 48000 samples per second is 96000 samples. The third
  // number is the sample rate, without which the samples cannot be turned into seconds.
  const EncodedCounts full{50, 96000, 48000};
  // Takes the expectation by value, so each case changes its own copy and "asked" stays as it is
  // for the next one.
  const auto with = [](ExpectedOutput expected, auto change) {
    change(expected);
    return expected;
  };
  const auto counts = [&](auto change) {
    EncodedCounts c = full;
    change(c);
    return c;
  };
  struct Case {
    std::string name;
    ExpectedOutput expected;
    WrittenOutput written;
    bool complete;
  };
  // 49 frames last 1.96 s and 95000 samples about 1.98 s, close enough to 2 s. 40 frames last 1.6
  // s and 80000 samples about 1.67 s, which is too short. With a variable frame rate the frame
  // count says nothing certain about the length, so the answer is false even with full counts.
  const Case cases[] = {
      {"every count there", asked, {1000, full}, true},
      {"a frame and a few samples short",
       asked,
       {1000, counts([](auto& c) { c.video_frames = 49, c.audio_samples = 95000; })},
       true},
      {"file on disk differs from what was written", asked, {999, full}, false},
      {"no byte count", asked, {std::nullopt, full}, false},
      {"variable frame rate",
       with(asked, [](auto& e) { e.constant_rate = false; }),
       {1000, full},
       false},
      {"video short", asked, {1000, counts([](auto& c) { c.video_frames = 40; })}, false},
      {"audio short", asked, {1000, counts([](auto& c) { c.audio_samples = 80000; })}, false},
      {"audio expected, not counted",
       asked,
       {1000, counts([](auto& c) { c.audio_samples.reset(); })},
       false},
      {"audio without its rate",
       asked,
       {1000, counts([](auto& c) { c.audio_rate.reset(); })},
       false},
      {"no audio expected",
       with(asked, [](auto& e) { e.audio = false, e.audio_secs.reset(); }),
       {1000, counts([](auto& c) { c.audio_samples.reset(); })},
       true},
      {"only the whole file's length known, reached",
       with(asked, [](auto& e) { e.video_secs.reset(), e.audio_secs.reset(); }),
       {1000, full},
       true},
      {"only the whole file's length known, short",
       with(asked, [](auto& e) { e.video_secs.reset(), e.audio_secs.reset(), e.total_secs = 3.0; }),
       {1000, full},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(written_output_complete(file, c.expected, c.written), c.complete) << c.name;
  }
  // A file that is not there gives false, as its size cannot match the bytes written; it must not
  // throw.
  EXPECT_FALSE(written_output_complete(dir / "missing.mp4", asked, {1000, full}));
}

TEST(OutputVerification, SourceReadOnlyInPartFailsAndLeavesNothing) {
  TempDir dir;
  // The first half of a Matroska file: FFprobe still reads its full duration, FFmpeg reads what
  // is there and exits 0.
  const std::string whole = test::read_file(test::clip({.ext = "mkv", .duration_secs = 2.0}));
  const fs::path source = dir / "cut.mkv";
  // Cutting by bytes leaves the header intact, so the duration written there still promises the
  // full 2 s while the data ends early.
  test::write_file(source, whole.substr(0, whole.size() / 2));
  RecordingEvents events;
  ProcessManager manager;
  const AppError error = error_of(run(events, manager, request_for(source, 2, true)));
  EXPECT_EQ(error.user_message(), kDamaged);
  EXPECT_NE(error.technical().value_or("").find("where"), std::string::npos)
      << error.technical().value_or("");
  // Unlike an empty or missing output, an output that is too short ends with a "failed" event,
  // even though FFmpeg exited with 0.
  EXPECT_EQ(events.payloads().back()["status"], "failed");
  EXPECT_EQ(events.payloads().back()["message"], "Export failed.");
  EXPECT_EQ(entries(dir.path()), 1u);  // the source alone
  EXPECT_EQ(manager.active_jobs(), 0u);
}

// ---- Cancellation ----

TEST(ProcessRunCancel, MidRunKillsFfmpegAndRemovesThePartial) {
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  // Real FFmpeg held to the source's own pace (-re), so the run is still going when cancelled.
  const fs::path slow = test::write_script(dir / "bin" / "ffmpeg", "exec ffmpeg -re \"$@\"");
  // At 0.5x and read at its own pace, a 10 s source keeps FFmpeg busy for about ten seconds, ample
  // time for the cancel to arrive in the middle.
  const fs::path long_source =
      test::copy_as(test::clip({.ext = "mp4", .duration_secs = 10.0}), dir / "long.mp4");
  RecordingEvents events;
  ProcessManager manager;
  // Makes sure the cancel is sent once. Several events can meet the condition, and assigning to a
  // std::thread that is still joinable ends the program.
  std::atomic<bool> cancelled{false};
  std::thread canceller;
  // The status is tested first because the percent can be null in other events, and reading null
  // as a double throws. Asking for more than 1.0 skips the fixed event sent when encoding begins.
  events.on_event([&](const Json& event) {
    // Cancel once FFmpeg reports real progress.
    if (event["status"] == "processing" && event["percent"].get<double>() > 1.0 &&
        !cancelled.exchange(true)) {
      // The request comes from a second thread, independent of the one delivering the event. The
      // next test cancels from inside the handler, so both ways are covered.
      canceller = std::thread([&] { manager.request_cancel_all(); });
    }
  });
  const AppError error = error_of(run(events, manager, request_for(long_source, 0.5, true), slow));
  // The thread exists only if progress was reported. It has to be joined before the checks, since
  // an ASSERT or the end of the test would otherwise destroy a running thread, which ends the
  // program.
  if (canceller.joinable()) canceller.join();
  EXPECT_TRUE(error.is_cancelled());
  EXPECT_EQ(error.user_message(), "Export cancelled.");
  EXPECT_TRUE(cancelled.load());
  const auto progress = events.payloads();
  EXPECT_EQ(progress.back(),
            Json::parse(R"({"status":"cancelled","percent":null,)"
                        R"("message":"Export cancelled. Partial file removed.",)"
                        R"("etaSecs":null,"jobIndex":2,"jobTotal":5,"inputPath":)" +
                        Json(long_source.string()).dump() + "}"));
  EXPECT_FALSE(fs::exists(dir / "long-0.5x.partial.mp4"));
  EXPECT_FALSE(fs::exists(dir / "long-0.5x.mp4"));
  EXPECT_EQ(manager.active_jobs(), 0u);
  // A file in the same folder that the run had nothing to do with must survive the removal of the
  // partial file.
  EXPECT_TRUE(fs::exists(source));
}

// A cancel counts until the output has its final name. FFmpeg is already done here, yet the run
// must report a cancellation and delete the finished partial file instead of publishing it.
TEST(ProcessRunCancel, CancelAfterFfmpegSucceededStillCancels) {
  TempDir dir;
  const fs::path source = test::copy_as(test::clip({.ext = "mp4"}), dir / "clip.mp4");
  // Writes a small output and then prints the line that ends FFmpeg's progress reports, which
  // leads the run to its finishing event without encoding anything.
  const fs::path fake = test::write_script(
      dir / "bin" / "ffmpeg",
      fmt::format("{}\necho finished > \"$last\"\necho progress=end\nexit 0", kLastArg));
  RecordingEvents events;
  ProcessManager manager;
  // Cancels from within the finishing event, so the request is in force before the run goes on to
  // its last steps, with no dependence on timing.
  events.on_event([&](const Json& event) {
    if (event["message"] == "Finishing export\u2026") manager.request_cancel_all();
  });
  const AppError error = error_of(run(events, manager, request_for(source, 2, true), fake));
  EXPECT_TRUE(error.is_cancelled());
  EXPECT_EQ(events.payloads().back()["status"], "cancelled");
  EXPECT_FALSE(fs::exists(dir / "clip-2x.partial.mp4"));
  EXPECT_FALSE(fs::exists(dir / "clip-2x.mp4"));
}

// ---- Real-world files ----

TEST(ProcessRun, SharedRealWorldFilesComeOutRetimedAndInSync) {
  VELORA_REQUIRE_SHARED_MEDIA();
  struct Case {
    std::string file;
    double speed;
    bool preserve_pitch;
  };
  const Case cases[] = {
      {"awesome_widescreen.mov", 2.0, false},  // AAC 22.05 kHz mono
      {"IMG_0034.MOV", 1.5, false},            // AAC 44.1 kHz, rotated
      {"bbb_vp8_vorbis.webm", 0.5, false},     // Vorbis 44.1 kHz
      {"xvid_mp3.avi", 2.0, true},
      {"mkv_h264_aac_2subs.mkv", 4.0, true},  // two subtitle tracks
      {"many_tracks_100subs_noaudio.mp4", 4.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const fs::path source = test::shared_media(c.file);
    ASSERT_TRUE(fs::exists(source));
    RecordingEvents events;
    ProcessManager manager;
    ProcessRequest request = request_for(source, c.speed, c.preserve_pitch);
    // The sources lie in a shared folder, so the outputs are sent to a temporary one that goes
    // away with the case.
    request.output_dir = dir.path().string();
    Outcome outcome = run(events, manager, request);
    ASSERT_TRUE(std::holds_alternative<ProcessResult>(outcome))
        << error_of(outcome).user_message() << " " << error_of(outcome).technical().value_or("");
    const fs::path output = std::get<ProcessResult>(outcome).output_path;
    EXPECT_EQ(output.parent_path(), dir.path());
    // Each stream keeps its own length divided by the speed. These sources do not all start
    // with audio and video of equal length, and FFmpeg keeps a low source frame rate (10 fps
    // here) and drops frames to fit it, which may leave up to three frames more.
    const double frame = 1.0 / 10;
    // The margin comes to 0.15 + 3 x 0.1 = 0.45 s. Video and audio are each compared with their
    // own source stream, because expect_retimed would demand that the two end together.
    EXPECT_NEAR(*test::stream_span(output, "v"), *test::stream_span(source, "v") / c.speed,
                0.15 + 3 * frame);
    // Sources without audio skip this block. For the others the narrower margin of 0.15 s applies,
    // as dropped video frames do not shorten the sound.
    if (auto audio = test::stream_span(source, "a")) {
      ASSERT_TRUE(test::stream_span(output, "a").has_value());
      EXPECT_NEAR(*test::stream_span(output, "a"), *audio / c.speed, 0.15);
    }
    // Subtitle tracks come along, re-timed (their timing is measured in retime_accuracy_test).
    EXPECT_EQ(test::stream_count(output, "subtitle"), test::stream_count(source, "subtitle"));
  }
}

}  // namespace
}  // namespace velora::media
