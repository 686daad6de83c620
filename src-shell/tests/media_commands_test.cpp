// The media commands through velora-host, as the page calls them.
#include <unistd.h>

#include <chrono>
#include <climits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config.hpp"
#include "media/hardware.hpp"
#include "support/fixtures.hpp"
#include "support/host_session.hpp"
#include "support/media.hpp"

namespace velora::test {
namespace {

// This is the answer when FFprobe runs but rejects the file, while kToolsBroken is the answer when
// the tool itself cannot start. Much of this suite checks that the two are not mixed up.
const std::string kUnreadable =
    "Could not read this video. The file may be damaged or use an unsupported codec.";
const std::string kToolsBroken = "Media tools failed to start on this device. Reinstall Velora.";

// Tests compare the whole error object with this one, so a call with one argument also requires
// `technical` to be null: an unexpected detail in the answer fails the test.
Json failed(const std::string& message, Json technical = nullptr) {
  Json error = Json::object();
  error["code"] = "failed";
  error["message"] = message;
  error["technical"] = std::move(technical);
  return error;
}

// The path goes out as it was given, without being made absolute or looked up, so missing files
// and relative names reach the host unchanged.
Json inspect(const fs::path& path) {
  Json args = Json::object();
  args["path"] = path.string();
  return args;
}

// The log records written since the mark was made.
class LogMark {
 public:
  // Only the log's size at this moment is kept, so the mark must be made before the host runs.
  // Records left by earlier tests lie below the offset and cannot satisfy a check.
  LogMark() : offset_(read_file(log_file()).size()) {}
  std::string since() const {
    std::string text = read_file(log_file());
    // The size test guards substr, which throws when the offset lies beyond the end, as it would
    // if the log had become shorter since the mark.
    return text.size() > offset_ ? text.substr(offset_) : std::string();
  }
  // This is a plain substring search, so callers can leave out the start of a record and whatever
  // varies at its end.
  bool has(const std::string& text) const { return since().find(text) != std::string::npos; }

 private:
  std::size_t offset_;
};

// The body runs under /bin/sh and its last line needs no newline of its own.
fs::path write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n");
  // Without an option, permissions() replaces the mode, so the script ends up as 0700. Without the
  // execute bit the host could not launch it.
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

// velora-host started from a folder of its own, so the sidecars beside it can be chosen: real
// ones, fake ones that fail in a chosen way, or none (then the development folder is used).
class HostFolder {
 public:
  HostFolder() {
    std::error_code ec;
    // A hard link saves copying the executable but cannot cross file systems, so a copy is the
    // fallback. That copy takes no error code and throws if it fails too.
    fs::create_hard_link(VELORA_HOST_PATH, host(), ec);
    if (ec) fs::copy_file(VELORA_HOST_PATH, host());
  }
  fs::path host() const { return dir_ / "velora-host"; }
  fs::path path() const { return dir_.path(); }
  // The tool comes from the folder of the built host. copy_file refuses to overwrite, so a tool of
  // the same name must not have been placed here before.
  void real_tool(const std::string& name) {
    fs::copy_file(fs::path(VELORA_HOST_PATH).parent_path() / name, dir_ / name);
  }
  // The real tool behind a wrapper that first adds its first argument, after `label`, as a line
  // to `launches`, so a test sees which checks started it. `before` runs ahead of that.
  void logged_tool(const std::string& name, const fs::path& launches, const std::string& label = {},
                   const std::string& before = {}) {
    // The label is joined directly to the first argument, so it must bring its own space: "ffmpeg
    // " and -version give the line "ffmpeg -version". In the same way `before` must end with a
    // newline. The exec makes the real tool take over the shell's process, so its output and exit
    // status reach the host unaltered.
    write_script(dir_ / name,
                 before + "echo '" + label + "'\"$1\" >> '" + launches.string() + "'\nexec '" +
                     (fs::path(VELORA_HOST_PATH).parent_path() / name).string() + "' \"$@\"");
  }
  // A fake tool that passes its "-version" probe and otherwise runs `body`.
  void fake_tool(const std::string& name, const std::string& body) {
    // The probe leaves with 0 before `body` is reached, so a body such as "exit 1" stands for a
    // working tool that fails on this file. To break the tool itself, use write_script, which
    // fails the probe as well.
    write_script(dir_ / name, "[ \"$1\" = -version ] && exit 0\n" + body);
  }
  // The whole input is put together before the host starts, and the answers are read after it has
  // ended. Tests that must act between two requests use HostSession instead.
  HostRun run(const std::vector<Json>& requests, const std::vector<std::string>& env = {}) const {
    std::string input;
    for (const auto& r : requests) input += json::dump(r) + "\n";
    HostRun run;
    run.process = run_process({host().string()}, input, env);
    std::istringstream lines(run.process.out);
    std::string line;
    while (std::getline(lines, line)) {
      // Each line that is not empty has to be strict JSON, so stray text on the host's standard
      // output does not go unnoticed.
      if (!line.empty()) run.lines.push_back(json::parse_strict(line));
    }
    return run;
  }

 private:
  TempDir dir_;
};

// --- inspect_video -------------------------------------------------------------------------------

TEST(MediaCommands, InspectAnswersCompleteMetadata) {
  LogMark log;
  const fs::path clip = test::clip({.ext = "mp4", .audio = true});
  auto run = run_host({request(1, "inspect_video", inspect(clip))});
  Json ok = run.answer(1)["ok"];
  ASSERT_TRUE(ok.is_object()) << run.answer(1);
  ASSERT_TRUE(ok["durationSecs"].is_number());
  EXPECT_NEAR(ok["durationSecs"].get<double>(), 1.0, 0.1);
  // The encoded length may differ a little from one second, so it is checked with a tolerance
  // above and then replaced by the same text on both sides. The rest can then be compared as a
  // whole.
  ok["durationSecs"] = "(checked)";
  Json expected = Json::object();
  expected["path"] = clip.string();
  expected["fileName"] = clip.filename().string();
  expected["fileSizeBytes"] = fs::file_size(clip);
  expected["durationSecs"] = "(checked)";
  expected["width"] = 160;
  expected["height"] = 120;
  expected["frameRate"] = 25.0;
  expected["hasVideo"] = true;
  expected["hasAudio"] = true;
  expected["container"] = "mp4";
  expected["videoCodec"] = "h264";
  expected["audioCodec"] = "aac";
  expected["formatName"] = "mov,mp4,m4a,3gp,3g2,mj2";
  // The clip's colour is untagged: only its depth is known.
  expected["bitDepth"] = 8;
  // Comparing the written text and not the values makes the serialized form part of the check, and
  // a field added to the answer fails it too.
  EXPECT_EQ(json::dump(ok), json::dump(expected));
  EXPECT_TRUE(log.has("[INFO][velora_lib::commands::media] inspect_video path=" + clip.string()));
}

TEST(MediaCommands, InspectRefusals) {
  VELORA_REQUIRE_SHARED_MEDIA();
  LogMark log;
  TempDir dir;
  fs::create_directory(dir / "clips");
  write_file(dir / "notes.txt", "hello");
  // AVI content under an mp4 name gets past the check of the extension, so only the format FFprobe
  // reports can give it away.
  copy_as(test::clip({.ext = "avi"}), dir / "disguised.mp4");
  struct Case {
    fs::path path;
    std::string message;
  };
  // The first three cases turn on the path alone: whether it exists, whether it is a file, and its
  // extension. The last three turn on what the file holds.
  const Case cases[] = {
      {dir / "missing.mp4", "That file does not exist."},
      {dir / "clips", "Please choose a video file."},
      {dir / "notes.txt",
       "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."},
      {test::audio_only_clip("mp4"), "This file has no video stream. Velora needs a video track."},
      {shared_media("broken.mp4"), kUnreadable},
      {dir / "disguised.mp4",
       "This file does not look like a mp4 video. Supported: MP4, M4V, MOV, MKV, WebM, AVI."},
  };
  std::vector<Json> requests;
  // The index serves as the request id, so ids start at 0 and each answer can be matched to its
  // case whatever the order of the answers.
  for (std::size_t i = 0; i < std::size(cases); ++i)
    requests.push_back(request(static_cast<int>(i), "inspect_video", inspect(cases[i].path)));
  auto run = run_host(requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(run.answer(static_cast<int>(i))["err"], failed(cases[i].message)) << cases[i].path;
  }
  EXPECT_TRUE(log.has("[ERROR][velora_lib::media::ffprobe] ffprobe failed: "));
  // This record belongs to disguised.mp4. The message shown to the user names only the expected
  // type, and the log keeps the format that was found.
  EXPECT_TRUE(
      log.has("[WARN][velora_lib::media::ffprobe] format_name mismatch ext=mp4 format_name=avi"));
}

TEST(MediaCommands, MislabelledWebmIsOnlyLogged) {
  VELORA_REQUIRE_SHARED_MEDIA();
  LogMark log;
  const fs::path path = shared_media("webm_content_named.mp4");
  auto run = run_host({request(1, "inspect_video", inspect(path))});
  Json ok = run.answer(1)["ok"];
  // The container follows the file's extension while formatName follows its content. Unlike the
  // AVI file in InspectRefusals, this mismatch leaves the answer a success.
  EXPECT_EQ(ok["container"], "mp4");
  EXPECT_EQ(ok["formatName"], "matroska,webm");
  EXPECT_EQ(ok["videoCodec"], "vp9");
  EXPECT_TRUE(log.has(
      "[WARN][velora_lib::media::ffprobe] format_name mismatch ext=mp4 format_name=matroska,webm"));
}

TEST(MediaCommands, InspectWithoutPathIsRejectedUnlogged) {
  LogMark log;
  auto run = run_host({request(1, "inspect_video")});
  // The error is a plain string here, not the object that failed() builds: the arguments are
  // refused before the command runs, which is also why its usual log record must be missing.
  EXPECT_EQ(
      run.answer(1)["err"],
      "invalid args `path` for command `inspect_video`: command inspect_video missing required "
      "key path");
  EXPECT_FALSE(log.has("inspect_video path="));
}

TEST(MediaCommands, PathsLongerThanTheSystemTakesAreSaidToBeTooLong) {
  TempDir dir;
  // An existing video whose path is over 4,274 bytes long, and a folder name over 255 bytes.
  const DeepFile deep(dir.path(), 4274, "clip.mp4", read_file(test::clip()));
  // This guards the test's premise: on a system with a larger PATH_MAX the path would not be too
  // long, and the expectations below would mean nothing.
  ASSERT_GT(deep.path().native().size(), std::size_t{PATH_MAX});
  // Here the whole path stays short but one name of 300 bytes exceeds the limit for a single name,
  // which is a different way to be too long. The folder is never created.
  const fs::path long_name = dir / std::string(300, 'n');
  const fs::path source = copy_as(test::clip(), dir / "clip.mp4");
  // Without a folder the outputDir key is left out altogether. Request 3 therefore fails on its
  // input, while requests 4 and 5 have a good input and fail on the output folder.
  const auto job = [](const fs::path& input, const std::optional<fs::path>& folder) {
    Json job = {{"inputPath", input.string()}, {"speed", 2}, {"preservePitch", true}};
    if (folder) job["outputDir"] = folder->string();
    return Json{{"request", job}};
  };
  auto run = run_host({
      request(1, "inspect_video", inspect(deep.path())),
      request(2, "inspect_video", inspect(long_name / "clip.mp4")),
      request(3, "process_video", job(deep.path(), std::nullopt)),
      request(4, "process_video", job(source, deep.path().parent_path())),
      request(5, "process_video", job(source, long_name)),
  });
  for (int id = 1; id <= 5; ++id)
    EXPECT_EQ(run.answer(id)["err"], failed("The path is too long.")) << id;
  // The two entries are the top of the deep tree and clip.mp4. A third would mean that a refused
  // job had left an output or a temporary file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 2);
}

TEST(MediaCommands, RelativeNamesMeanLocalFiles) {
  HostFolder folder;
  folder.real_tool("ffmpeg");
  folder.real_tool("ffprobe");
  // FFmpeg's tools can take "clip:" for a protocol and a leading dash for an option, so these two
  // names work only if the host marks them as local files.
  copy_as(test::clip(), folder.path() / "clip:1.mp4");
  copy_as(test::clip(), folder.path() / "-v.mp4");
  // The host runs with the folder as its current folder.
  HostRun run;
  {
    std::string input = json::dump(request(1, "inspect_video", inspect("clip:1.mp4"))) + "\n" +
                        json::dump(request(2, "inspect_video", inspect("-v.mp4"))) + "\n";
    // With sh -c, the argument after the script becomes $0, so the folder's path needs no quoting
    // inside the script. HostFolder::run cannot set the current folder, which is why the run is
    // put together by hand here.
    run.process = run_process(
        {"/bin/sh", "-c", "cd \"$0\" && exec ./velora-host", folder.path().string()}, input);
    std::istringstream lines(run.process.out);
    for (std::string line; std::getline(lines, line);)
      run.lines.push_back(json::parse_strict(line));
  }
  EXPECT_EQ(run.answer(1)["ok"]["fileName"], "clip:1.mp4") << run.answer(1);
  // The answer repeats the path as the page sent it, so whatever form is handed to FFprobe must
  // not show up here.
  EXPECT_EQ(run.answer(1)["ok"]["path"], "clip:1.mp4");
  EXPECT_EQ(run.answer(2)["ok"]["fileName"], "-v.mp4") << run.answer(2);
  EXPECT_EQ(run.answer(2)["ok"]["width"], 160);
}

// --- inspect_video with fake FFprobe ------------------------------------------------------------

TEST(MediaCommands, FfprobeThatCannotLoadItsLibraries) {
  LogMark log;
  HostFolder folder;
  folder.real_tool("ffmpeg");
  const std::string message =
      "ffprobe: error while loading shared libraries: libavdevice.so.59: cannot open shared "
      "object file: No such file or directory";
  // The message is wrapped in blank lines and an indent to show two treatments: the answer carries
  // it trimmed, while the log keeps it whole with its line breaks written as \n. It is part of
  // printf's format, so it must hold no percent sign or single quote.
  folder.fake_tool("ffprobe", "printf '\\n  " + message + "\\n\\n' >&2\nexit 127");
  auto run = folder.run({request(1, "inspect_video", inspect(test::clip()))});
  EXPECT_EQ(run.answer(1)["err"], failed(kToolsBroken, message));
  EXPECT_TRUE(
      log.has("[ERROR][velora_lib::media::ffprobe] ffprobe failed: \\n  " + message + "\\n\\n"));

  // A long error text is shortened to 800 bytes and an ellipsis.
  HostFolder verbose;
  // The opening words take 26 bytes, and 26 + 774 = 800. The ellipsis is added after those 800
  // bytes and is not counted in them.
  std::string long_text = "dyld: Library not loaded: " + std::string(774, 'x') + "\u2026";
  // The script writes 26 + 2000 = 2026 bytes, well past the limit. It exits with 1, as for a
  // damaged file, so the loader's text is what marks this as a broken tool.
  verbose.fake_tool(
      "ffprobe",
      "{ printf 'dyld: Library not loaded: '; head -c 2000 /dev/zero | tr '\\0' x; } >&2; "
      "exit 1");
  auto long_run = verbose.run({request(1, "inspect_video", inspect(test::clip()))});
  EXPECT_EQ(long_run.answer(1)["err"], failed(kToolsBroken, long_text));
}

TEST(MediaCommands, FfprobeFailuresAndBadReports) {
  LogMark log;
  struct Case {
    std::string body;
    std::string message;
    std::string log;
  };
  // A failing exit or a kill gives the unreadable message, while exit 0 with a bad report gives
  // the parse message. The last two reports are well-formed but still refused, one for a width
  // given as text and one for a repeated key. `kill -9 $$` ends the script itself, so nothing
  // follows the colon in its log record.
  const Case cases[] = {
      {"echo 'clip.mp4: Invalid data found when processing input' >&2; exit 1", kUnreadable,
       "ffprobe failed: clip.mp4: Invalid data found when processing input"},
      {"kill -9 $$", kUnreadable, "ffprobe failed: "},
      {"echo 'this is not json'", "Could not parse media information from FFprobe.",
       "ffprobe json parse error: "},
      {"exit 0", "Could not parse media information from FFprobe.", "ffprobe json parse error: "},
      {R"(echo '{"streams":[{"codec_type":"video","width":"160"}]}')",
       "Could not parse media information from FFprobe.", "ffprobe json parse error: "},
      {R"(echo '{"format":{"size":"1"},"format":{"size":"2"}}')",
       "Could not parse media information from FFprobe.", "ffprobe json parse error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // A new folder for each case means a new host process too, so nothing remembered from one fake
    // tool can reach the next.
    HostFolder folder;
    folder.fake_tool("ffprobe", c.body);
    auto run = folder.run({request(1, "inspect_video", inspect(test::clip()))});
    EXPECT_EQ(run.answer(1)["err"], failed(c.message));
    EXPECT_TRUE(log.has("[ERROR][velora_lib::media::ffprobe] " + c.log));
  }
}

TEST(MediaCommands, SparseReportFallsBackAndArgumentsAreExact) {
  HostFolder folder;
  const fs::path args_file = folder.path() / "args.txt";
  // avg_frame_rate 0/0 with a base rate, no size, no duration.
  folder.fake_tool("ffprobe",
                   "printf '%s\\n' \"$@\" > '" + args_file.string() + "'\n" +
                       R"(echo '{"streams":[{"codec_type":"video","codec_name":"h264",)"
                       R"("width":160,"height":120,"avg_frame_rate":"0/0","r_frame_rate":"25/1"}],)"
                       R"("format":{"format_name":"mov,mp4,m4a,3gp,3g2,mj2"}}')");
  TempDir dir;
  // The space in the name shows that the path is passed as one argument: the fake prints one
  // argument per line, so a split path would take two lines.
  const fs::path clip = copy_as(test::clip(), dir / "a b.mp4");
  auto run = folder.run({request(1, "inspect_video", inspect(clip))});
  Json ok = run.answer(1)["ok"];
  // 0/0 has no value, so the rate comes from r_frame_rate: 25/1 gives 25.0.
  EXPECT_EQ(ok["frameRate"], 25.0) << run.answer(1);
  // A length that is not reported stays null and does not become 0, so the page can tell unknown
  // from empty.
  EXPECT_EQ(ok["durationSecs"], nullptr);
  // The report has no size, so this number has to come from the file itself.
  EXPECT_EQ(ok["fileSizeBytes"], fs::file_size(clip));
  EXPECT_EQ(ok["hasAudio"], false);
  EXPECT_EQ(ok["audioCodec"], nullptr);
  // A "-version" probe would leave before the body, so this file can only hold the arguments of an
  // inspection. The order is part of the check, with the path last.
  EXPECT_EQ(read_file(args_file),
            "-v\nerror\n-print_format\njson\n-show_format\n-show_streams\n-show_chapters\n" +
                clip.string() + "\n");
}

TEST(MediaCommands, FfprobeThatFailsItsProbe) {
  HostFolder folder;
  folder.real_tool("ffmpeg");
  // fake_tool would let the probe pass, so the script is written directly and fails for any
  // arguments.
  write_script(folder.path() / "ffprobe", "exit 1");
  auto run = folder.run(
      {request(1, "get_media_tools_status"), request(2, "inspect_video", inspect(test::clip()))});
  Json status = run.answer(1)["ok"];
  // Being present and being runnable are separate facts: the file is there but its probe fails.
  // One tool in that state is enough to make `ready` false, although ffmpeg works.
  EXPECT_EQ(status["ffprobe"]["present"], true);
  EXPECT_EQ(status["ffprobe"]["runnable"], false);
  EXPECT_EQ(status["ffmpeg"]["runnable"], true);
  EXPECT_EQ(status["ready"], false);
  // An inspection that fails without a word would otherwise read as a damaged file, as the killed
  // FFprobe does in FfprobeFailuresAndBadReports. The failed probe changes the message.
  EXPECT_EQ(run.answer(2)["err"], failed(kToolsBroken));
}

TEST(MediaCommands, ARunWithABrokenFfprobeAnswersThatWhateverItsInspectionSaid) {
  // A run whose inspection fails has the tools probed: a tool problem is the answer, with the
  // inspection's own outcome (another message, a detail, a missing file) dropped.
  TempDir dir;
  const fs::path clip = copy_as(test::clip(), dir / "a.mp4");
  // When inspected directly, the second body's text would come back as the technical detail. Here
  // both bodies must give the same answer, with none.
  const std::string bodies[] = {
      "exit 1",
      "echo 'ffprobe: error while loading shared libraries: libavdevice.so.59' >&2; exit 127",
  };
  for (const auto& body : bodies) {
    for (const fs::path& input : {clip, dir / "none.mp4"}) {
      HostFolder folder;
      folder.real_tool("ffmpeg");
      write_script(folder.path() / "ffprobe", body);
      auto run = folder.run({request(
          1, "process_video",
          {{"request", {{"inputPath", input.string()}, {"speed", 2}, {"preservePitch", true}}}})});
      EXPECT_EQ(run.answer(1)["err"], failed(kToolsBroken)) << body << " " << input;
      EXPECT_TRUE(run.events("process-progress").empty()) << body << " " << input;
    }
  }
  // After the four runs only a.mp4 may be left, so a refused job leaves neither output nor
  // temporary files beside its input.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), {}), 1);
}

TEST(MediaCommands, ToolsAreProbedOnlyWhenAskedForOrWhenSomethingFails) {
  HostFolder folder;
  TempDir dir;
  const fs::path launches = dir / "launches";
  // Both tools beside the host note every launch.
  folder.logged_tool("ffmpeg", launches, "ffmpeg ");
  folder.logged_tool("ffprobe", launches, "ffprobe ");
  const fs::path a = copy_as(test::clip(), dir / "a.mp4");
  const fs::path b = copy_as(test::clip(), dir / "b.mp4");
  Json jobs = Json::array();
  for (const auto& input : {a, b}) {
    jobs.push_back({{"inputPath", input.string()}, {"speed", 2}, {"preservePitch", true}});
  }
  // One host stays alive for the whole test, because what it remembers between requests is what is
  // being checked.
  HostSession host({folder.host().string()});
  // A timeout gives a null Json, so the expectation that follows fails with a message and there is
  // no empty optional to dereference.
  auto ask = [&](const Json& message) {
    host.send(message);
    auto answer = host.answer(message["id"].get<int>(), std::chrono::seconds(120));
    return answer ? *answer : Json();
  };
  // What was launched since the last look (the two probes, when they run, side by side: in any
  // order).
  using Launches = std::multiset<std::string>;
  // Reading also clears the record, so each call covers only the step before it and must follow
  // that step's answer. If the file is missing, nothing was launched. A multiset ignores order but
  // still counts repeats, which matters for the two jobs of the batch.
  auto launched = [&] {
    std::string text = fs::exists(launches) ? read_file(launches) : "";
    fs::remove(launches);
    Launches seen;
    for (std::istringstream in(text); std::getline(in, text);) seen.insert(text);
    return seen;
  };
  EXPECT_EQ(ask(request(1, "inspect_video", inspect(a)))["ok"]["fileName"], "a.mp4");
  // The first argument tells the launches apart: -v for FFprobe's reading of a file, -hide_banner
  // for an encode, -version for a probe.
  EXPECT_EQ(launched(), (Launches{"ffprobe -v"}));
  EXPECT_EQ(ask(request(2, "inspect_video", inspect(b)))["ok"]["fileName"], "b.mp4");
  EXPECT_EQ(launched(), (Launches{"ffprobe -v"}));
  // The same file again, unchanged: the earlier answer.
  EXPECT_EQ(ask(request(3, "inspect_video", inspect(a)))["ok"]["fileName"], "a.mp4");
  EXPECT_EQ(launched(), Launches{});

  // A batch of the two files the page inspected: per job the measure of its audio's decoded
  // length and one encode, whose own account of what it wrote stands for the check of the
  // finished file; no further inspection, and no tool probe.
  const Json batch = ask(request(4, "process_batch", {{"request", {{"jobs", jobs}}}}));
  const Json& items = batch["ok"]["items"];
  ASSERT_EQ(items.size(), 2u) << batch;
  EXPECT_EQ(items[0]["ok"], true) << items[0];
  EXPECT_EQ(items[1]["ok"], true) << items[1];
  EXPECT_EQ(launched(),
            (Launches{"ffprobe -v", "ffprobe -v", "ffmpeg -hide_banner", "ffmpeg -hide_banner"}));

  // A file FFprobe cannot read: the failure has both tools probed, to word it.
  const fs::path junk = dir / "junk.mp4";
  // The mp4 name gets the file past the check of the extension, so it is FFprobe that has to
  // refuse the content.
  write_file(junk, std::string(4096, 'x'));
  EXPECT_EQ(ask(request(5, "inspect_video", inspect(junk)))["err"], failed(kUnreadable));
  EXPECT_EQ(launched(), (Launches{"ffprobe -v", "ffmpeg -version", "ffprobe -version"}));

  // The status the page asks for launches both tools again.
  EXPECT_EQ(ask(request(6, "get_media_tools_status"))["ok"]["ready"], true);
  // Both tools were probed for the failure just before, yet they are launched again here: a
  // request for the status is not answered from memory.
  EXPECT_EQ(launched(), (Launches{"ffmpeg -version", "ffprobe -version"}));
  EXPECT_EQ(host.finish(), 0);
}

TEST(MediaCommands, WithoutFfmpegsReportTheFinishedFileIsReadBack) {
  HostFolder folder;
  TempDir dir;
  const fs::path launches = dir / "launches";
  folder.logged_tool("ffprobe", launches);
  // An FFmpeg that writes no report.
  folder.logged_tool("ffmpeg", dir / "ffmpeg-launches", "", "unset FFREPORT\n");
  const fs::path a = copy_as(test::clip(), dir / "a.mp4");
  HostSession host({folder.host().string()});
  host.send(
      request(1, "process_video",
              {{"request", {{"inputPath", a.string()}, {"speed", 2}, {"preservePitch", true}}}}));
  auto answer = host.answer(1, std::chrono::seconds(120));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["ok"]["outputPath"], (dir / "a-2x.mp4").string()) << *answer;
  // The inspection, the measure of the audio, then the look at the output; no tool probe.
  EXPECT_EQ(read_file(launches), "-v\n-v\n-v\n");
  EXPECT_EQ(host.finish(), 0);
}

TEST(MediaCommands, AFileChangedSinceItsInspectionIsInspectedAgain) {
  HostFolder folder;
  TempDir dir;
  const fs::path launches = dir / "launches";
  folder.logged_tool("ffprobe", launches);
  const fs::path a = copy_as(test::clip(), dir / "a.mp4");
  HostSession host({folder.host().string()});
  int id = 0;
  // The answer, and how many inspections FFprobe ran for it.
  auto inspect_now = [&]() -> std::pair<Json, int> {
    fs::remove(launches);
    host.send(request(++id, "inspect_video", inspect(a)));
    auto answer = host.answer(id, std::chrono::seconds(60));
    int runs = 0;
    std::istringstream in(fs::exists(launches) ? read_file(launches) : "");
    // Only the exact line "-v" counts. A refused file also has the tools probed, and those
    // "-version" lines must not raise the number.
    for (std::string line; std::getline(in, line);) runs += line == "-v";
    return {answer ? *answer : Json(), runs};
  };
  const auto seconds = [](const Json& answer) {
    // An answer without a length gives -1.0, which misses the expected range and fails the check,
    // where reading a null as a number would throw.
    return answer["ok"]["durationSecs"].is_number() ? answer["ok"]["durationSecs"].get<double>()
                                                    : -1.0;
  };
  auto [first, first_runs] = inspect_now();
  EXPECT_NEAR(seconds(first), 1.0, 0.1) << first;
  EXPECT_EQ(first_runs, 1);
  EXPECT_EQ(inspect_now().second, 0);

  // Replaced by a longer clip, renamed over it: the new file's facts.
  const fs::path longer = copy_as(test::clip({.duration_secs = 2.0}), dir / "next.mp4");
  fs::rename(longer, a);
  auto [replaced, replaced_runs] = inspect_now();
  EXPECT_NEAR(seconds(replaced), 2.0, 0.1) << replaced;
  EXPECT_EQ(replaced_runs, 1);
  EXPECT_EQ(inspect_now().second, 0);

  // Only touched: inspected again all the same.
  fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(5));
  EXPECT_EQ(inspect_now().second, 1);

  // Written over in place with something unreadable: refused, and refused again by FFprobe, not
  // from memory.
  write_file(a, std::string(4096, 'x'));
  // The second round shows that a refusal is not remembered: FFprobe runs again, where a
  // successful answer would have been reused.
  for (int i = 0; i < 2; ++i) {
    auto [refused, runs] = inspect_now();
    EXPECT_EQ(refused["err"],
              failed("Could not read this video. The file may be damaged or use an unsupported "
                     "codec."))
        << refused;
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(host.finish(), 0);
}

TEST(MediaCommands, AToolReplacedWhileTheHostRunsIsProbedAgain) {
  HostFolder folder;
  TempDir dir;
  const fs::path launches = dir / "launches";
  // Only FFprobe is placed beside the host, since its replacement is what the test watches.
  folder.logged_tool("ffprobe", launches);
  const fs::path clip = test::clip();
  HostSession host({folder.host().string()});
  auto inspect_now = [&](int id) {
    host.send(request(id, "inspect_video", inspect(clip)));
    auto answer = host.answer(id, std::chrono::seconds(60));
    return answer ? *answer : Json();
  };
  EXPECT_TRUE(inspect_now(1)["ok"].is_object());
  EXPECT_TRUE(inspect_now(2)["ok"].is_object());
  // One launch for two inspections: the second answer came from memory, and neither needed a
  // probe.
  EXPECT_EQ(read_file(launches), "-v\n");

  // Replaced by a tool that fails its probe: seen at the next inspection.
  write_script(folder.path() / "next", "exit 1");
  fs::rename(folder.path() / "next", folder.path() / "ffprobe");
  // The clip has not changed and its answer was remembered, yet it must not be given: a remembered
  // answer holds only as long as the tool stays the same.
  EXPECT_EQ(inspect_now(3)["err"], failed(kToolsBroken));
  // Removed: the development folder's FFprobe takes its place.
  fs::remove(folder.path() / "ffprobe");
  EXPECT_TRUE(inspect_now(4)["ok"].is_object());
  EXPECT_EQ(host.finish(), 0);
}

// --- get_media_tools_status ---------------------------------------------------------------------

TEST(MediaCommands, ToolsStatusBesideTheExecutable) {
  LogMark log;
  auto run = run_host({request(1, "get_media_tools_status")});
  const fs::path dir = fs::path(VELORA_HOST_PATH).parent_path();
  // The fixed text gives the shape of the answer, and the three values that depend on the machine
  // are filled in below.
  Json expected =
      json::parse_strict(R"({"targetTriple":"","ffmpeg":{"name":"ffmpeg","expectedPath":"",)"
                         R"("present":true,"runnable":true},"ffprobe":{"name":"ffprobe",)"
                         R"("expectedPath":"","present":true,"runnable":true},"ready":true})");
  expected["targetTriple"] = config::kTargetTriple;
  expected["ffmpeg"]["expectedPath"] = (dir / "ffmpeg").string();
  expected["ffprobe"]["expectedPath"] = (dir / "ffprobe").string();
  EXPECT_EQ(json::dump(run.answer(1)["ok"]), json::dump(expected));
  EXPECT_TRUE(log.has(
      "[INFO][velora_lib::commands::media] media tools status: ready=true ffmpeg_runnable=true "
      "ffprobe_runnable=true triple=" +
      std::string(config::kTargetTriple)));
}

TEST(MediaCommands, ToolsStatusFallsBackToTheDevelopmentFolder) {
  HostFolder folder;
  // FFprobe is missing entirely and FFmpeg's name is taken by a folder, so the test covers two
  // ways for a sidecar not to be there.
  fs::create_directory(folder.path() / "ffmpeg");  // a folder does not count
  auto run = folder.run({request(1, "get_media_tools_status")});
  Json status = run.answer(1)["ok"];
  const fs::path binaries = fs::path(VELORA_SOURCE_DIR) / "src-shell" / "binaries";
  const std::string triple = config::kTargetTriple;
  // In the development folder the tools carry the target triple in their names, unlike the plain
  // names used beside the host.
  EXPECT_EQ(status["ffmpeg"]["expectedPath"], (binaries / ("ffmpeg-" + triple)).string());
  EXPECT_EQ(status["ffprobe"]["expectedPath"], (binaries / ("ffprobe-" + triple)).string());
  // The build stages both there too.
  EXPECT_EQ(status["ffmpeg"]["runnable"], true);
  EXPECT_EQ(status["ready"], true);
}

// --- get_hardware_profile -----------------------------------------------------------------------

TEST(MediaCommands, HardwareProfileOfTheCurrentFolder) {
  LogMark log;
  // Leaving out the arguments and sending a null hint must mean the same: the current folder,
  // logged as ".".
  auto run = run_host({request(1, "get_hardware_profile"),
                       request(2, "get_hardware_profile", Json::parse(R"({"pathHint":null})"))});
  for (int id : {1, 2}) {
    Json profile = run.answer(id)["ok"];
    ASSERT_TRUE(profile.is_object()) << run.answer(id);
    const auto cores = profile["cpuLogicalCores"].get<std::uint32_t>();
    // nproc counts the processors this process may use, so the expectation still holds where the
    // run is limited to some of them. Its output ends with a newline, which is added to match.
    EXPECT_EQ(std::to_string(cores) + "\n", run_process({"nproc"}).out);
    const std::string kind = profile["diskKind"];
    // The test cannot know which disk the machine has, so it takes the reported kind, turns it
    // back into the enum and checks that the rest of the profile fits it. An unexpected word would
    // become Unknown here, so the next check refuses it.
    media::DiskKind disk = kind == "solidState"   ? media::DiskKind::SolidState
                           : kind == "rotational" ? media::DiskKind::Rotational
                                                  : media::DiskKind::Unknown;
    EXPECT_TRUE(kind == "solidState" || kind == "rotational" || kind == "unknown") << kind;
    EXPECT_EQ(json::dump(profile), json::dump(media::profile_for(cores, disk).to_json()));
  }
  EXPECT_TRUE(log.has("[INFO][velora_lib::media::hardware] hardware probe cores="));
  EXPECT_TRUE(log.has(" path=.\n"));
}

// Fake df and diskutil on the search path, each recording its arguments.
class FakeDiskTools {
 public:
  FakeDiskTools(const std::string& df_body, const std::string& diskutil_body) {
    // "$*" joins the arguments with spaces, so a call makes one line. Both fakes append to the
    // same file, which keeps the order of the calls.
    write_script(dir_ / "df", "echo \"df $*\" >> '" + calls().string() + "'\n" + df_body);
    // An empty body means that no diskutil is written at all, as opposed to one that does nothing.
    if (!diskutil_body.empty())
      write_script(dir_ / "diskutil",
                   "echo \"diskutil $*\" >> '" + calls().string() + "'\n" + diskutil_body);
  }
  std::vector<std::string> env() const {
    // The fakes' folder comes first so that they are found before the system's own tools. The rest
    // of the path stays, since other programs are still looked up there.
    return {"PATH=" + dir_.path().string() + ":" + std::getenv("PATH")};
  }
  fs::path calls() const { return dir_ / "calls.txt"; }
  std::string recorded() const { return read_file(calls()); }

 private:
  TempDir dir_;
};

// This is a printf command in the shape of macOS's df output. It serves as printf's format, so the
// percent sign is doubled.
const std::string kDfMac =
    "printf 'Filesystem 512-blocks Used Available Capacity Mounted on\\n"
    "/dev/disk3s1s1 965595304 20018448 596262416 4%% /\\n'";

// `diskutil` is macOS's: the Linux probe never asks it, even where a program of that name would
// answer, and a device that /sys does not describe stays unknown.
TEST(MediaCommands, HardwareProfileNeverAsksDiskutil) {
  const std::string ssd = "printf '   Protocol: Apple Fabric\\n   Solid State: Yes\\n'";
  for (const std::string& diskutil : {ssd, std::string()}) {
    SCOPED_TRACE(diskutil);
    FakeDiskTools tools(kDfMac, diskutil);
    auto run = run_host({request(1, "get_hardware_profile", Json::parse(R"({"pathHint":"/"})"))},
                        {}, tools.env());
    EXPECT_EQ(run.answer(1)["ok"]["diskKind"], "unknown");
    EXPECT_EQ(tools.recorded(), "df -P /\n");
  }
}

TEST(MediaCommands, HardwareProbeTargetsAndDfFailures) {
  LogMark log;
  TempDir dir;
  struct Case {
    std::string hint;
    std::string df_target;
  };
  // Only one step up is tried: not-yet.mp4 is missing but its folder exists, so df gets that
  // folder. For no/such/file the parent is missing too, and df gets "/" and not the nearest folder
  // that exists.
  const Case cases[] = {
      {dir.path().string(), dir.path().string()},
      {(dir / "not-yet.mp4").string(), dir.path().string()},
      {(dir / "no" / "such" / "file").string(), "/"},
      {"", "/"},
      {"-h", "/"},  // a relative name that does not exist: its parent is empty
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    // df fails while diskutil would report a solid state disk, so the kind stays unknown only if
    // that report goes unused.
    FakeDiskTools tools("exit 1", "echo 'Solid State: Yes'");
    Json args = Json::object();
    args["pathHint"] = c.hint;
    auto run = run_host({request(1, "get_hardware_profile", args)}, {}, tools.env());
    EXPECT_EQ(run.answer(1)["ok"]["diskKind"], "unknown");
    EXPECT_EQ(run.answer(1)["ok"]["reason"],
              "Disk type unknown: sequential export (safe default).");
    EXPECT_EQ(tools.recorded(), "df -P " + c.df_target + "\n");
    // The log keeps the hint as it was sent, even where df was given its parent or "/".
    EXPECT_TRUE(log.has(" path=" + c.hint + "\n"));
  }

  // A relative hint that exists is handed to df in absolute form.
  FakeDiskTools tools("printf 'Filesystem\\nserver:/share 1 1 1 1%% /mnt\\n'", "exit 1");
  Json args = Json::object();
  args["pathHint"] = ".";
  auto run = run_host({request(1, "get_hardware_profile", args)}, {}, tools.env());
  EXPECT_EQ(run.answer(1)["ok"]["diskKind"], "unknown");
  // The path is joined but not tidied, so it ends in "/.". Being absolute, it cannot be taken for
  // an option by df.
  EXPECT_EQ(tools.recorded(), "df -P " + (fs::current_path() / ".").string() + "\n");
}

}  // namespace
}  // namespace velora::test
