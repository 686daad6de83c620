// velora-cli driven as a person or a script drives it: the real program on generated clips.
#include <csignal>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/host_session.hpp"
#include "support/measure.hpp"
#include "support/media.hpp"

namespace velora::test {
namespace {

using namespace std::chrono_literals;

// The arguments come by value, so putting the program path in front leaves the caller's list as it
// was; the dry-run test reuses one option list for three runs.
ProcessResult run_cli(std::vector<std::string> args) {
  args.insert(args.begin(), VELORA_CLI_PATH);
  return run_process(args);
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory_iterator gives entries in no fixed order, so the exact list comparisons in the
  // tests need this sort.
  std::sort(names.begin(), names.end());
  return names;
}

// std::getline drops the line ends, and a final newline adds no empty line. Empty text gives an
// empty list, so back() may be called on the result only when there was output.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CliRun, TwoFilesIntoAFolderAtOneAndAHalf) {
  TempDir dir;
  const fs::path a = copy_as(clip({.ext = "mp4", .duration_secs = 2}), dir / "src" / "a.mp4");
  const fs::path b = copy_as(clip({.ext = "mkv", .duration_secs = 1}), dir / "src" / "b.mkv");
  fs::create_directories(dir / "out");

  // A decimal comma is accepted: "1,5" is read as 1.5, and the output names carry it with a dot.
  const auto run = run_cli({"--speed", "1,5", "-o", (dir / "out").string(), a, b});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"a-1.5x.mp4", "b-1.5x.mkv"}));
  // Two seconds at 1.5x last about 1.33 s. A file that is absent or cannot be read counts as 0 s,
  // which falls outside the tolerance and fails the check.
  EXPECT_NEAR(container_duration(dir / "out" / "a-1.5x.mp4").value_or(0), 2 / 1.5, 0.1);
  EXPECT_NEAR(container_duration(dir / "out" / "b-1.5x.mkv").value_or(0), 1 / 1.5, 0.1);
  // Without a terminal: one line per finished file, then the totals.
  const auto lines = lines_of(run.out);
  // Two finished files and one line of totals make three. This is an ASSERT because back() is
  // called on the list further down.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // The line is counted wherever it stands, so the check holds whichever of the two files finishes
  // first.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [&](const std::string& l) {
                            return l == fmt::format("{} -> {}", a.string(),
                                                    (dir / "out" / "a-1.5x.mp4").string());
                          }),
            1);
  EXPECT_EQ(lines.back(), "2 saved");
  // With -o given, nothing is written next to the sources.
  EXPECT_EQ(names_in(dir / "src"), (std::vector<std::string>{"a.mp4", "b.mkv"}));
}

TEST(CliRun, FolderArgumentTakesItsVideosAndSkipsTheRest) {
  TempDir dir;
  copy_as(clip(), dir / "in" / "talk.mp4");
  write_file(dir / "in" / "notes.txt", "not a video");
  copy_as(clip(), dir / "in" / "deeper" / "not-searched.mp4");

  // No -o here, so the output has to land beside its source, inside the folder that was given.
  const auto run = run_cli({"-s", "2", (dir / "in").string()});
  // A file skipped for its type does not count as a failure: the exit code stays 0 although stderr
  // has a line.
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // "talk-2x.mp4" sorts before "talk.mp4" because '-' comes before '.' in ASCII.
  EXPECT_EQ(names_in(dir / "in"),
            (std::vector<std::string>{"deeper", "notes.txt", "talk-2x.mp4", "talk.mp4"}));
  // Only the top level of a folder argument is taken; a video one level down gets no output.
  EXPECT_EQ(names_in(dir / "in" / "deeper"), (std::vector<std::string>{"not-searched.mp4"}));
  const auto errors = lines_of(run.err);
  // Just the text file is reported. The subfolder is passed over without a line of its own.
  ASSERT_EQ(errors.size(), 1u) << run.err;
  EXPECT_EQ(errors[0], fmt::format("{}: skipped: {}", (dir / "in" / "notes.txt").string(),
                                   "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in "
                                   "this version."));
}

TEST(CliRun, UnreadableFileFailsTheRunAndTheOthersAreSaved) {
  TempDir dir;
  const fs::path good = copy_as(clip(), dir / "good.mp4");
  const fs::path junk = dir / "junk.mp4";
  // The name ends in .mp4, so it is the content, 4096 letters, that has to make this file fail.
  write_file(junk, std::string(4096, 'x'));
  const fs::path other = copy_as(clip({.ext = "mov"}), dir / "other.mov");

  // The bad file stands between two good ones, so other.mov being saved shows that a failure does
  // not stop the files after it.
  const auto run = run_cli({"-s", "1.5", "-j", "1", good, junk, other});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_TRUE(fs::exists(dir / "good-1.5x.mp4"));
  EXPECT_TRUE(fs::exists(dir / "other-1.5x.mov"));
  EXPECT_FALSE(fs::exists(dir / "junk-1.5x.mp4"));
  // Three sources and two outputs. A partial file left behind by the failed job would make it six.
  EXPECT_EQ(names_in(dir.path()).size(), 5u);
  // The core's own message, after the file's name.
  const auto errors = lines_of(run.err);
  ASSERT_EQ(errors.size(), 1u) << run.err;
  // Only the frame of the message is checked, the path in front and the full stop at the end, so
  // its wording may change freely.
  EXPECT_TRUE(errors[0].starts_with(junk.string() + ": ")) << errors[0];
  EXPECT_TRUE(errors[0].ends_with(".")) << errors[0];
  EXPECT_EQ(lines_of(run.out).back(), "2 saved, 1 failed");
}

TEST(CliRun, BadUsageExitsWithTwoAndTheUsageLine) {
  TempDir dir;
  const std::string video = copy_as(clip(), dir / "clip.mp4").string();
  struct Case {
    std::vector<std::string> args;
    // Compared as a prefix of stderr, so a row may hold just the start of a message, as the preset
    // row does.
    std::string reason;
  };
  // "0" is a number outside the range and "fast" is no number at all; each has its own message.
  // The row without a FILE shows that options alone are not enough.
  const Case cases[] = {
      {{"--bogus", video}, "velora-cli: unknown option --bogus"},
      {{"-s", "0", video}, "velora-cli: Speed must be between 0.1x and 100x."},
      {{"-s", "fast", video}, "velora-cli: \u201cfast\u201d is not a speed."},
      {{"-a", "loud", video}, "velora-cli: --audio takes keep-pitch, follow-speed or remove"},
      {{"-s", "2"}, "velora-cli: no FILE given."},
      {{"-p", "No such preset", video}, "velora-cli: no preset is named"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    const auto run = run_cli(c.args);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.starts_with(c.reason)) << run.err;
    // The leading newline in the search text means that the usage line starts a line of its own,
    // after the reason.
    EXPECT_NE(run.err.find("\nUsage: velora-cli [OPTIONS] FILE...\n"), std::string::npos)
        << run.err;
    // Nothing goes to stdout on bad usage, so a script that reads it does not take an error for a
    // result.
    EXPECT_EQ(run.out, "");
  }
  // Checked once after the loop: none of the cases may have left a file behind.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"clip.mp4"}));
}

TEST(CliRun, NeverOverwritesAnExistingOutput) {
  TempDir dir;
  const fs::path source = copy_as(clip(), dir / "clip.mp4");
  // This takes the very name the run would pick first. Its content is plain text, so an overwrite
  // would show when it is read back.
  write_file(dir / "clip-1.5x.mp4", "someone's earlier file");

  // A percentage is another way to write the speed: 150% is 1.5x and gives the same name suffix.
  const auto run = run_cli({"-s", "150%", source});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(read_file(dir / "clip-1.5x.mp4"), "someone's earlier file");
  // The taken name is avoided by adding "-1" after the speed, before the extension.
  EXPECT_NEAR(container_duration(dir / "clip-1.5x-1.mp4").value_or(0), 1 / 1.5, 0.1);
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"clip-1.5x-1.mp4", "clip-1.5x.mp4", "clip.mp4"}));
}

// A line that does not parse is recorded as a test failure and left out, so the caller still gets
// the other lines but may then see a lower count as well.
std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> parsed;
  for (const auto& line : lines_of(out)) {
    try {
      parsed.push_back(json::parse_strict(line));
    } catch (const std::exception& ex) {
      ADD_FAILURE() << "not a JSON line: " << line << " (" << ex.what() << ")";
    }
  }
  return parsed;
}

TEST(CliDryRun, EncodesNothingAndShowsTheArgumentsARunUses) {
  TempDir dir;
  const fs::path source = copy_as(clip({.duration_secs = 2}), dir / "in" / "clip.mp4");
  fs::create_directories(dir / "out");
  // Shared by the dry run, the real run and the text run, so the three differ only in the flags
  // each one adds.
  const std::vector<std::string> options{
      "-s", "0.5", "-a", "follow-speed", "--smooth", "-o", (dir / "out").string()};

  auto args = options;
  args.insert(args.end(), {"--dry-run", "--json", source.string()});
  const auto planned = run_cli(args);
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
  EXPECT_TRUE(fs::is_empty(dir / "out"));
  EXPECT_EQ(names_in(dir / "in"), (std::vector<std::string>{"clip.mp4"}));
  const auto lines = json_lines(planned.out);
  // One plan for the single file, then the summary.
  ASSERT_EQ(lines.size(), 2u) << planned.out;
  const Json& plan = lines[0];
  EXPECT_EQ(plan["type"], "plan");
  EXPECT_EQ(plan["outputPath"], (dir / "out" / "clip-0.5x.mp4").string());
  // Two seconds at 0.5x become four.
  EXPECT_NEAR(plan["outputDurationSecs"].get<double>(), 4, 0.1);
  // Half of 25 fps would be 12.5, too low to use, so the output stays at 25 fps and --smooth fills
  // the gaps with interpolated frames instead of repeats.
  EXPECT_EQ(plan["framePlan"], "25 fps \u2192 25 fps: frames interpolated");
  EXPECT_EQ(plan["audio"], "follow-speed");
  // The summary of a dry run counts "planned" files where a real run has "saved". The whole object
  // is compared, so an extra key would fail too.
  EXPECT_EQ(lines[1], Json::parse(R"({"type":"summary","planned":1,"failed":0,"exitCode":0})"));

  // The very arguments the run then starts FFmpeg with (its log says them).
  args = options;
  args.push_back(source.string());
  const auto encoded = run_cli(args);
  ASSERT_EQ(encoded.exit_code, 0) << encoded.err;
  // The text runs from the log's "] " to the line end, so an argument added at either end of the
  // real command would break the match.
  const std::string started = fmt::format(
      "] ffmpeg {}\n", fmt::join(plan["ffmpegArgs"].get<std::vector<std::string>>(), " "));
  EXPECT_NE(read_file(log_file()).find(started), std::string::npos) << started;
  EXPECT_NEAR(container_duration(dir / "out" / "clip-0.5x.mp4").value_or(0), 4, 0.15);

  // For people: the same plan as text, the command ready to paste.
  args = options;
  args.insert(args.end(), {"-n", source.string()});
  const auto text = run_cli(args);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // The real run above has saved clip-0.5x.mp4, so a new plan has to move on to the next free
  // name.
  EXPECT_NE(text.out.find("  output:  " + (dir / "out" / "clip-0.5x-1.mp4").string() + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  ffmpeg:  "), std::string::npos) << text.out;
  // Still only the real run's file: planning the "-1" name does not create it.
  EXPECT_EQ(names_in(dir / "out"), (std::vector<std::string>{"clip-0.5x.mp4"}));
}

TEST(CliJson, OneObjectPerLineEndingWithTheSummary) {
  TempDir dir;
  const fs::path a = copy_as(clip(), dir / "a.mp4");
  const fs::path bad = dir / "bad.mp4";
  write_file(bad, "no video here");

  const auto run = run_cli({"--json", "-s", "2", a, bad});
  // One failed file is enough for exit code 1, even though the other was saved.
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            Json::parse(R"({"type":"summary","saved":1,"failed":1,"cancelled":0,"skipped":0,)"
                        R"("exitCode":1})"));
  std::vector<Json> results;
  bool completed = false;
  for (const auto& line : lines) {
    if (line["type"] == "result") results.push_back(line);
    if (line["type"] == "progress" && line["status"] == "completed") {
      // Assigned for each completed line, so the last one decides: a completed line for bad.mp4
      // after that of a.mp4 would turn this false.
      completed = line["inputPath"] == a.string() && line["percent"] == 100;
    }
  }
  EXPECT_TRUE(completed);
  ASSERT_EQ(results.size(), 2u);
  // Results may arrive in either order; sorted by path, a.mp4 is at index 0 and bad.mp4 at index
  // 1.
  std::sort(results.begin(), results.end(),
            [](const Json& x, const Json& y) { return x["inputPath"] < y["inputPath"]; });
  EXPECT_EQ(results[0]["ok"], true);
  EXPECT_EQ(results[0]["result"]["outputPath"], (dir / "a-2x.mp4").string());
  EXPECT_EQ(results[1]["ok"], false);
  EXPECT_EQ(results[1]["error"]["code"], "failed");
  // With --json the failure is still told on stderr, in the same words as in the result object and
  // with nothing else around it.
  EXPECT_EQ(run.err, fmt::format("{}: {}\n", bad.string(),
                                 results[1]["error"]["message"].get<std::string>()));
}

// --lossless: a file that allows it is copied (25 fps at 2x plays at 50 fps), an AVI is
// re-encoded and says why; the plan of a dry run says the same.
TEST(CliRun, LosslessCopiesWhereTheFileAllowsItAndSaysWhyNotElsewhere) {
  TempDir dir;
  const fs::path mp4 = copy_as(clip(), dir / "a.mp4");
  const fs::path avi = copy_as(clip({.ext = "avi"}), dir / "b.avi");

  const auto planned = run_cli({"--lossless", "--dry-run", "-s", "2", mp4, avi});
  ASSERT_EQ(planned.exit_code, 0) << planned.err;
  // The two lines are searched as one text, so they must follow each other. Re-encoded at 2x, 25
  // fps would stay 25 fps and lose every second frame; copying keeps them all at 50 fps.
  EXPECT_NE(planned.out.find("  frames:  25 fps \u2192 50 fps: every frame kept\n  video:   copied "
                             "losslessly\n"),
            std::string::npos)
      << planned.out;
  EXPECT_NE(planned.out.find("  video:   re-encoded: AVI files have no timestamps to scale.\n"),
            std::string::npos)
      << planned.out;

  const auto run = run_cli({"--lossless", "--json", "-s", "2", mp4, avi});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Keyed by input path, so the order in which the two files finish does not matter.
  std::map<std::string, Json> results;
  for (const auto& line : json_lines(run.out)) {
    if (line["type"] == "result") results[line["inputPath"].get<std::string>()] = line["result"];
  }
  // This has to come before the lookups: operator[] on a map quietly adds a null entry for a path
  // that has no result.
  ASSERT_EQ(results.size(), 2u) << run.out;
  EXPECT_EQ(results[mp4.string()]["losslessApplied"], true);
  EXPECT_EQ(results[mp4.string()]["framePlan"], "25 fps \u2192 50 fps: every frame kept");
  // The reason is null when the copy was made and a sentence when it was not, so a reader can rely
  // on either field.
  EXPECT_TRUE(results[mp4.string()]["losslessReason"].is_null());
  EXPECT_EQ(results[avi.string()]["losslessApplied"], false);
  EXPECT_EQ(results[avi.string()]["losslessReason"], "AVI files have no timestamps to scale.");
}

// Ctrl+C while FFmpeg encodes the first of two files: once, the run winds down as the window's
// Cancel does and reports every file; twice, it stops at once. Either way it exits with 130 and
// leaves nothing in the output folder.
TEST(CliInterrupt, CtrlCCancelsRemovesThePartialFileAndExits130) {
  // Slowed to half speed this gives 40 s of 720p video to encode, which leaves time for the signal
  // to arrive while FFmpeg is at work.
  const fs::path long_clip = clip({.duration_secs = 20, .width = 1280, .height = 720});
  for (const int interrupts : {1, 2}) {
    SCOPED_TRACE(fmt::format("{} interrupt(s)", interrupts));
    // A new folder for each round, so files left by the first cannot hide or cause a failure in
    // the second.
    TempDir dir;
    const fs::path first = copy_as(long_clip, dir / "in" / "first.mp4");
    const fs::path queued = copy_as(clip(), dir / "in" / "queued.mp4");
    fs::create_directories(dir / "out");
    HostSession cli({VELORA_CLI_PATH, "--json", "-j", "1", "-s", "0.5", "-o",
                     (dir / "out").string(), first.string(), queued.string()});
    // Waiting for more than 1 percent makes sure that encoding has begun. The is_number() test
    // comes first because get<double>() throws on a value that is not a number.
    ASSERT_TRUE(cli.wait_for(
        [](const Json& line) {
          return line["type"] == "progress" && line["percent"].is_number() &&
                 line["percent"].get<double>() > 1;
        },
        300s));
    // The signal goes to this one process, not to a process group as from a terminal, so the
    // program itself has to see to its FFmpeg child.
    for (int i = 0; i < interrupts; ++i) ::kill(cli.pid(), SIGINT);
    // 130 is 128 plus 2, the number of SIGINT, as shells report it.
    EXPECT_EQ(cli.finish(), 130);
    // The text after << is evaluated only when the check fails, that is when the folder has an
    // entry, so front() is not called on an empty list.
    EXPECT_TRUE(fs::is_empty(dir / "out")) << names_in(dir / "out").front();
    // After a second interrupt the program stops without winding down, so its output lines are not
    // checked.
    if (interrupts == 2) continue;

    std::map<std::string, Json> results;
    for (const auto& line : cli.lines()) {
      if (line["type"] == "result") results[line["inputPath"]] = line;
    }
    ASSERT_EQ(results.size(), 2u);
    // The queued file, which had not started, gets the same cancelled result as the one being
    // encoded.
    for (const auto& path : {first, queued}) {
      EXPECT_EQ(
          results[path.string()]["error"],
          Json::parse(R"({"code":"cancelled","message":"Export cancelled.","technical":null})"))
          << path;
    }
    EXPECT_EQ(cli.lines().back(),
              Json::parse(R"({"type":"summary","saved":0,"failed":0,"cancelled":2,"skipped":0,)"
                          R"("exitCode":130})"));
  }
}

// A preset saved and an export folder chosen in the window are the command line's too.
TEST(CliRun, SharesPresetsAndTheExportFolderWithTheWindow) {
  TempDir dir;
  // Given to all three programs, this makes them share one private settings folder and keeps the
  // user's own out of the test.
  const std::vector<std::string> env{"XDG_CONFIG_HOME=" + (dir / "config").string()};
  const fs::path source = copy_as(clip({.duration_secs = 2}), dir / "in" / "talk.mp4");
  fs::create_directories(dir / "exports");
  const auto window =
      run_host({request(1, "save_preset",
                        {{"name", "Lecture 1.6x"}, {"speed", 1.6}, {"preservePitch", false}}),
                request(2, "save_export_dir", {{"exportDir", (dir / "exports").string()}})},
               {}, env);
  // Both settings must be stored before the command line is tried, or a failure there would point
  // at the wrong program.
  ASSERT_TRUE(window.answer(1).contains("ok"));
  ASSERT_TRUE(window.answer(2).contains("ok"));

  const auto listed = run_process({VELORA_CLI_PATH, "--list-presets"}, {}, env);
  EXPECT_NE(listed.out.find("Lecture 1.6x"), std::string::npos) << listed.out;
  // The preset is asked for in other upper and lower case than it was saved in, and has to be
  // found all the same.
  const auto run = run_process(
      {VELORA_CLI_PATH, "--json", "-p", "lecture 1.6X", "--use-export-folder", source.string()}, {},
      env);
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const auto lines = json_lines(run.out);
  ASSERT_GE(lines.size(), 2u);
  // The result comes just before the summary, behind any progress lines. The size check above
  // keeps this index from wrapping below zero.
  const Json& result = lines[lines.size() - 2];
  EXPECT_EQ(result["type"], "result");
  EXPECT_EQ(result["result"]["outputPath"], (dir / "exports" / "talk-1.6x.mp4").string());
  // The window stores preservePitch as a boolean; false comes out here as follow-speed.
  EXPECT_EQ(result["result"]["audio"], "follow-speed");
  EXPECT_NEAR(container_duration(dir / "exports" / "talk-1.6x.mp4").value_or(0), 2 / 1.6, 0.1);
}

// On a terminal (a pseudo-terminal made by script(1)) the live lines are redrawn in place, in
// colour unless NO_COLOR is set; the plain-text runs above show that a pipe gets neither.
TEST(CliTerminal, RedrawsInPlaceWithColoursUnlessNoColor) {
  TempDir dir;
  const fs::path source = copy_as(clip(), dir / "clip.mp4");
  // The order matters: the round with colour saves clip-2x.mp4, so the NO_COLOR round finds that
  // name taken and saves clip-2x-1.mp4.
  for (const bool no_color : {false, true}) {
    SCOPED_TRACE(no_color ? "NO_COLOR=1" : "NO_COLOR unset");
    // With -e script(1) passes on the exit code of the command, which the check below needs; its
    // own recording goes to /dev/null. An empty NO_COLOR has to count as not set.
    const auto run =
        run_process({"script", "-qec", fmt::format("{} -s 2 {}", VELORA_CLI_PATH, source.string()),
                     "/dev/null"},
                    {}, {no_color ? "NO_COLOR=1" : "NO_COLOR="});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    // The job's line and the overall line, taken away before the finished file's line.
    EXPECT_NE(run.out.find("\x1b[2F\x1b[J"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("0/1 done"), std::string::npos) << run.out;
    const std::string saved =
        fmt::format("{} \u2192 {}", source.string(),
                    (dir / (no_color ? "clip-2x-1.mp4" : "clip-2x.mp4")).string());
    if (no_color) {
      // Without colour the tick is followed directly by the path, and no reset sequence appears.
      // The cursor sequences checked above stay, since they are for redrawing, not colour.
      EXPECT_NE(run.out.find("\u2713 " + saved), std::string::npos) << run.out;
      EXPECT_EQ(run.out.find("\x1b[0m"), std::string::npos) << run.out;
    } else {
      EXPECT_NE(run.out.find("\x1b[32m\u2713\x1b[0m " + saved), std::string::npos) << run.out;
    }
    EXPECT_NE(run.out.find("1 saved"), std::string::npos) << run.out;
  }
}

}  // namespace
}  // namespace velora::test
