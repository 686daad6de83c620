/*
 * Checks the text side of running FFmpeg: turning its progress lines into percentages and time
 * left, its log into short failure messages, and its closing report into frame and sample counts.
 * The parsing tests feed literal text in FFmpeg's format to the functions under test, so no
 * encoder runs. Most of them are tables whose failure output names the offending row.
 * ProgressLines is the stateful part, where the order and timing of the lines read decide what is
 * shown. The last test works on real files in a temporary directory and moves a finished output to
 * its final name.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.hpp"
#include "media/ffmpeg.hpp"
#include "media/ffmpeg_progress.hpp"
#include "media/progress.hpp"
#include "support/fixtures.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;

// Both time keys are read as microseconds: 5000000 is 5000 ms, and 5000 of 10000 ms gives 50. The
// result stays within 0 to 99, so a time past the expected length never reads as complete. A
// trailing blank is tolerated, while an unusable value, an unknown length or another key gives no
// percentage.
TEST(ProgressLine, TurnsOutTimeIntoPercentOfExpectedLength) {
  struct Case {
    std::string line;
    std::optional<double> expected_ms;
    std::optional<double> percent;
  };
  const Case cases[] = {
      {"out_time_ms=5000000", 10000, 50},
      {"out_time_us=5000000", 10000, 50},
      {"out_time_us=2500000 ", 10000, 25},
      {"out_time_us=0", 10000, 0},
      {"out_time_us=-64000", 10000, 0},          // clamped below
      {"out_time_us=20000000", 10000, 99},       // clamped above
      {"out_time_us=5000000", 1, 99},            // at least 1 ms expected
      {"out_time_us=N/A", 10000, std::nullopt},  // before the first frame
      {"out_time_us=5000000", std::nullopt, std::nullopt},
      {"out_time=00:00:05.000000", 10000, std::nullopt},
      {"frame=12", 10000, std::nullopt},
      {"out_time_us=", 10000, std::nullopt},
      {"progress=continue", 10000, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing optionals tells "no percentage" from 0: an empty result equals nothing but
    // std::nullopt, so the N/A row would fail if the parser returned 0.
    EXPECT_EQ(progress_percent_from_line(c.line, c.expected_ms), c.percent) << c.line;
  }
}

// One ProgressLines object reads all the blocks in order, because each answer depends on what was
// shown before and when. Reordering the blocks or changing their times changes the expected
// results.
TEST(ProgressLines, ABlockOfFfmpegsProgressShowsOnceAndTheEndAsFinishing) {
  // Two blocks as FFmpeg 5.1 writes them (out_time_us and out_time_ms are both microseconds),
  // read 1 s and 2 s after the start of a 10 s output, then the end.
  const std::string block1 =
      "frame=30\nfps=0.00\ntotal_size=48\nout_time_us=200000\nout_time_ms=200000\n"
      "out_time=00:00:00.200000\nspeed=0.2x\nprogress=continue";
  const std::string block2 =
      "frame=60\ntotal_size=96000\nout_time_us=2000000\nout_time_ms=2000000\n"
      "out_time=00:00:02.000000\nprogress=continue";
  const std::string block3 = "out_time_us=2000000\nout_time_ms=2000000\nprogress=continue";
  // Within 20 %: half a second after the last reading nothing, a second after it the time left.
  const std::string block4 = "out_time_us=2040000\nout_time_ms=2040000\nprogress=continue";
  // 2080 ms is 20.8 %, reached after 3 s. The remaining 79.2 % at that pace takes 3 * 79.2 / 20.8
  // = 11.4 s, expected below as 12, so the time left is rounded up.
  const std::string block5 = "out_time_us=2080000\nout_time_ms=2080000\nprogress=continue";
  // Lines of a block share one elapsed time, in seconds, as if they had arrived together. The
  // pointer refers to the strings above, which outlive the table.
  struct Read {
    const std::string* lines;
    double elapsed;
  };
  const Read reads[] = {
      {&block1, 1.0}, {&block2, 2.0}, {&block3, 2.0}, {&block4, 2.5}, {&block5, 3.0}};
  ProgressLines progress(10000);
  std::vector<ProgressLines::Shown> shown;
  for (const Read& read : reads) {
    std::string_view rest = *read.lines;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      // The last line of a block has no newline, so end is npos there; substr then takes the whole
      // remainder, and the next statement empties rest to end the loop.
      if (auto event = progress.read(rest.substr(0, end), read.elapsed)) shown.push_back(*event);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
  }
  // The end is reported although nothing has moved since the last reading at the same 3.0 s, so it
  // isn't held back like a repeated time.
  ASSERT_TRUE(progress.read("progress=end", 3.0));
  EXPECT_FALSE(progress.read("progress=end", 3.0));  // said once
  // The repeated time, the unchanged third block and the fourth show nothing.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], (ProgressLines::Shown{2, std::nullopt, false}));  // no time left under 3 %
  EXPECT_EQ(shown[1], (ProgressLines::Shown{20, 8, false}));            // 2 s for 20 %: 8 s left
  EXPECT_EQ(shown[2], (ProgressLines::Shown{20.8, 12, false}));

  // Without an expected length a time can't become a percentage and shows nothing, but the end is
  // still announced: 99 %, 0 s left and the finishing flag set.
  ProgressLines unknown_length(std::nullopt);
  EXPECT_FALSE(unknown_length.read("out_time_us=2000000", 1.0));
  EXPECT_EQ(unknown_length.read("progress=end", 1.0), (ProgressLines::Shown{99, 0, true}));
}

// Compares the whole serialized text, so key names, key order and the unescaped ellipsis are all
// part of what is checked.
TEST(ProgressEvent, CopiesJobFieldsAndWritesNullsForUnknowns) {
  ProcessRequest request;
  request.input_path = "/v/a.mp4";
  request.job_index = 2;
  request.job_total = 3;
  EXPECT_EQ(
      json::dump(progress_event(request, "processing", 42.5, "Encoding video\u2026", 7).to_json()),
      "{\"status\":\"processing\",\"percent\":42.5,\"message\":\"Encoding video\u2026\","
      "\"etaSecs\":7,\"jobIndex\":2,\"jobTotal\":3,\"inputPath\":\"/v/a.mp4\"}");
  // With the job numbers cleared, their keys must remain and hold null, as must the unknown
  // percentage and time left, so a reader finds the same set of keys in either case.
  request.job_index.reset();
  request.job_total.reset();
  EXPECT_EQ(
      json::dump(progress_event(request, "failed", std::nullopt, "Export failed.", std::nullopt)
                     .to_json()),
      R"({"status":"failed","percent":null,"message":"Export failed.","etaSecs":null,)"
      R"("jobIndex":null,"jobTotal":null,"inputPath":"/v/a.mp4"})");
}

// n times "x", then `tail`.
std::string xs(std::size_t n, std::string_view tail = {}) {
  // Parentheses matter here: braces would choose the initializer-list constructor instead of the
  // one that repeats a character.
  std::string text(n, 'x');
  text.append(tail);
  return text;
}

TEST(TechnicalDetail, IsTrimmedAndCutAtACharacterBoundary) {
  EXPECT_EQ(technical_detail("  \n short error\n\t"), "short error");
  // The limit is 800 bytes of text, and the ellipsis is added on top of it. Exactly 800 bytes pass
  // unchanged.
  EXPECT_EQ(technical_detail(xs(2000)), xs(800, "\u2026"));
  EXPECT_EQ(technical_detail(xs(800)), xs(800));
  // "é" takes bytes 799 and 800: the cut moves back before it.
  EXPECT_EQ(technical_detail(xs(799, "\u00e9tail")), xs(799, "\u2026"));
}

// Lines are dropped from the front, since the cause of a failure tends to stand at the end of the
// log. A leading ellipsis line marks that something was dropped.
TEST(TechnicalDetail, KeepsTheLastWholeLinesThatFit) {
  const std::string early = xs(500, "\n");
  const std::string late = "Error writing trailer: No space left on device\nConversion failed!";
  // early is 501 bytes and late 65. All three parts make 1067, over the limit of 800, while the
  // last two make 566 and fit, so just the first line goes.
  EXPECT_EQ(last_lines(early + early + late), "\u2026\n" + early + late);
  EXPECT_EQ(last_lines(xs(900, "\n") + late), "\u2026\n" + late);
  EXPECT_EQ(last_lines(early + late), early + late);
  // The last line alone is too long, so it is cut to 800 bytes instead of being dropped; otherwise
  // no text would remain. Both marks appear: one for the lines left out, one for the cut.
  EXPECT_EQ(last_lines(early + xs(2000)), "\u2026\n" + xs(800, "\u2026"));
}

// Lines that read as failures are picked out in their order and joined without a trailing newline,
// wherever the statistics stand. Without this, the encoder's closing lines would crowd out the
// cause.
TEST(TechnicalDetail, ShowsTheFailureLinesBeforeTheEncodersStatistics) {
  const std::string stats = "[libx264 @ 0x55] frame I:1     Avg QP:16.88  size:  3011\n";
  struct Case {
    std::string errors;
    std::string detail;
  };
  const Case cases[] = {
      {"[mp4 @ 0x56] Starting second pass\n"
       "Error writing trailer of b.mp4: No space left on device\n"
       "video:32kB audio:131kB\n"
       "Error closing file b.mp4: No space left on device\n" +
           stats + stats + "[aac @ 0x57] Qavg: 64420.074",
       "Error writing trailer of b.mp4: No space left on device\n"
       "Error closing file b.mp4: No space left on device"},
      {"[h264 @ 0x55] Invalid NAL unit size\nConversion failed!",
       "[h264 @ 0x55] Invalid NAL unit size\nConversion failed!"},
      // Nothing that reads as a failure: the last lines as they are.
      {stats + "[aac @ 0x57] Qavg: 1.5", stats + "[aac @ 0x57] Qavg: 1.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure_detail(c.errors), c.detail) << c.errors;
}

// A heading such as "Input #0" or "Stream mapping:" takes the indented lines below it along, which
// keeps the title and location tags out of the result. An unindented message ends such a block, so
// the h264 line between two of them survives.
TEST(ErrorLines, DropTheDescriptionOfTheFilesAndKeepTheMessages) {
  const std::string text =
      "ffmpeg started on 2026-12-16 at 08:03:21\n"
      "Report written to \"/tmp/velora-ffmpeg-Ab12Cd\"\n"
      "Log level: 40\n"
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'a.mp4':\n"
      "  Metadata:\n"
      "    title           : Secret\n"
      "    comment         : line one\r\n"
      "  Duration: 00:00:01.00, start: 0.000000, bitrate: 28 kb/s\n"
      "[h264 @ 0x55] error while decoding MB 3 4\n"
      "Stream mapping:\n"
      "  Stream #0:0 -> #0:0 (h264 (native) -> h264 (libx264))\n"
      "Press [q] to stop, [?] for help\n"
      "Output #0, mp4, to 'b.mp4':\n"
      "  Metadata:\n"
      "    location        : +48.8500+002.3500/\n"
      "\n"
      "Error writing trailer of b.mp4: No space left on device\n";
  EXPECT_EQ(ffmpeg_error_lines(text),
            "[h264 @ 0x55] error while decoding MB 3 4\n"
            "Error writing trailer of b.mp4: No space left on device");
  // Indentation alone doesn't drop a line; it has to follow a heading.
  EXPECT_EQ(ffmpeg_error_lines("  indented message without a block\n"),
            "  indented message without a block");
  EXPECT_TRUE(reports_write_failure(text));
  // Letter case doesn't matter, and the message need not be the trailer error from the text above.
  for (const char* ended : {"ERROR CLOSING FILE out.mp4: Input/output error",
                            "av_interleaved_write_frame(): No space left on device"}) {
    EXPECT_TRUE(reports_write_failure(ended)) << ended;
  }
  EXPECT_FALSE(reports_write_failure("[libx264 @ 0x55] kb/s:38.70"));
}

// A missing or negative count gives no value rather than 0, so it can't be mistaken for an empty
// output.
TEST(WrittenOutput, TheMuxersByteCountFromTheProgressLines) {
  EXPECT_EQ(written_bytes_from_line("total_size=78624"), 78624u);
  EXPECT_EQ(written_bytes_from_line("total_size=N/A"), std::nullopt);
  EXPECT_EQ(written_bytes_from_line("total_size=-1"), std::nullopt);
  EXPECT_EQ(written_bytes_from_line("out_time_us=1532517"), std::nullopt);
}

// The sample rate comes from the output's stream description and the counts from the closing
// statistics, so both parts are needed for a result. The input's 22050 Hz and 90 decoded frames,
// and the title tag posing as an 8000 Hz stream, are there to be ignored.
TEST(WrittenOutput, CountsComeFromTheOutputsDescriptionAndTheClosingStatistics) {
  // Shaped as FFmpeg 5.1 writes its report at the verbose level (lines in between left out).
  const std::string description =
      "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'in.mp4':\n"
      "  Stream #0:0[0x1](und): Video: h264 (High), yuv420p, 320x240, 30 fps\n"
      "  Stream #0:1[0x2](und): Audio: aac (LC), 22050 Hz, mono, fltp, 69 kb/s\n"
      "Output #0, mp4, to 'out.partial.mp4':\n"
      "  Metadata:\n"
      "    title           : Stream #0:7: Audio: pcm, 8000 Hz\n"
      "  Stream #0:0(und): Video: h264 (avc1 / 0x31637661), yuv420p(progressive), 320x240\n"
      "  Stream #0:1(und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 69 kb/s\n"
      "[libx264 @ 0x55] using cpu capabilities: MMX2 SSE2Fast\n";
  const std::string stats =
      "Input file #0 (in.mp4):\n"
      "  Input stream #0:0 (video): 90 packets read (255620 bytes); 90 frames decoded; \n"
      "  Total: 221 packets (321966 bytes) demuxed\n"
      "Output file #0 (out.partial.mp4):\n"
      "  Output stream #0:0 (video): 45 frames encoded; 45 packets muxed (62268 bytes); \n"
      "  Output stream #0:1 (audio): 66 frames encoded (66774 samples); 67 packets muxed; \n"
      "  Total: 112 packets (75593 bytes) muxed\n";
  // 25 frames were encoded but 24 packets muxed; the expected 24 is what reached the file. With no
  // audio stream, both audio fields stay empty.
  const std::string video_only =
      "Output #0, matroska, to 'out.mkv':\n"
      "  Stream #0:0: Video: h264 (H264 / 0x34363248), yuv420p(progressive), 160x120\n"
      "Output file #0 (out.mkv):\n"
      "  Output stream #0:0 (video): 25 frames encoded; 24 packets muxed (8000 bytes); \n";
  // The video copied, not encoded: packets only.
  const std::string copied =
      "Output #0, mp4, to 'out.mp4':\n"
      "  Stream #0:0: Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), 1920x1080\n"
      "  Stream #0:1: Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 192 kb/s\n"
      "Output file #0 (out.mp4):\n"
      "  Output stream #0:0 (video): 60 packets muxed (3862252 bytes); \n"
      "  Output stream #0:1 (audio): 94 frames encoded (96000 samples); 95 packets muxed; \n";
  // What a name could make look like statistics, before the real ones.
  const std::string forged_early =
      "Output file #0 (x):\n  Output stream #0:0 (video): 99999 frames encoded; \n";
  struct Case {
    std::string name;
    std::string report;
    EncodedCounts counts;
  };
  // When the report is incomplete or has two output descriptions, all fields stay empty instead of
  // giving a partial or doubtful answer. Statistics are different: the last block wins, so the
  // early 99999 frames lose to 45.
  const Case cases[] = {
      {"video and audio", description + stats, {45, 66774, 44100}},
      {"video only, a frame lost on the way", video_only, {24, std::nullopt, std::nullopt}},
      {"video copied", copied, {60, 96000, 48000}},
      {"stopped before its statistics", description, {}},
      {"statistics without a description", stats, {}},
      {"the last statistics count", forged_early + description + stats, {45, 66774, 44100}},
      {"two output descriptions", description + description + stats, {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    const EncodedCounts got = encoded_counts(c.report);
    EXPECT_EQ(got.video_frames, c.counts.video_frames) << c.name;
    EXPECT_EQ(got.audio_samples, c.counts.audio_samples) << c.name;
    EXPECT_EQ(got.audio_rate, c.counts.audio_rate) << c.name;
  }
}

// The three moves share one directory and build on each other: the partial name is free again
// after each success, and the file made by the first move is the obstacle in the third.
TEST(FinishedOutput, RenamesOrCopiesWithoutEverReplacingAFile) {
  test::TempDir dir;
  const fs::path partial = dir / "a-2x.partial.mp4";
  const fs::path final = dir / "a-2x.mp4";

  test::write_file(partial, "video");
  move_finished_output(partial, final);
  EXPECT_EQ(test::read_file(final), "video");
  EXPECT_FALSE(fs::exists(partial));

  // Rename refused (as across file systems): copied, and the partial removed.
  const fs::path final2 = dir / "b-2x.mp4";
  test::write_file(partial, "second");
  int renames = 0;
  move_finished_output(partial, final2, [&](const fs::path&, const fs::path&) {
    ++renames;
    return std::make_error_code(std::errc::cross_device_link);
  });
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(test::read_file(final2), "second");
  EXPECT_FALSE(fs::exists(partial));

  // A file that appeared under the final name meanwhile is neither replaced nor removed.
  test::write_file(partial, "third");
  try {
    move_finished_output(partial, final);
    // Reached if no exception was thrown. ADD_FAILURE doesn't stop the test, so the file contents
    // below are still checked.
    ADD_FAILURE() << "replaced an existing file";
  } catch (const AppError& e) {
    EXPECT_EQ(e.user_message(), "Could not save the finished video to the output folder.");
    EXPECT_TRUE(e.technical().has_value());
  }
  // The existing file still holds the text of the first move, and the partial stays in place, so a
  // refused move loses neither video.
  EXPECT_EQ(test::read_file(final), "video");
  EXPECT_EQ(test::read_file(partial), "third");
}

}  // namespace
}  // namespace velora::media
