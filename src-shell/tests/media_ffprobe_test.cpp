/*
 * Checks video inspection from its small helpers up to whole files: frame rate text, container
 * against extension, tool arguments, the reading of FFprobe's JSON, then complete runs on
 * generated and shared clips. A path given to inspect_video comes back either as a VideoMetadata,
 * compared field by field, or as an AppError, whose user message refusal() turns into a string
 * that a table can compare. Tests with relative names switch the current folder through
 * ScopedCurrentDir; that folder belongs to the whole process, so the guard is declared after the
 * TempDir it points into. The JSON form is checked last, on a VideoMetadata filled in by hand.
 */
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "error.hpp"
#include "json/json.hpp"
#include "media/ffprobe.hpp"
#include "support/fixtures.hpp"
#include "support/media.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Turns the outcome into text, so one string comparison covers both the refusal and its exact
// wording. An exception of another type is not caught here and fails the calling test.
std::string refusal(const fs::path& path) {
  try {
    inspect_video(path);
  } catch (const AppError& error) {
    return error.user_message();
  }
  // A file accepted by mistake gives this marker, which differs from each expected message and
  // shows up readably in the failure.
  return "(inspected)";
}

// Runs the body with the given current folder and restores the previous one.
class ScopedCurrentDir {
 public:
  // The old folder is read in the initializer, before the body changes it; the other way round,
  // the destructor would "restore" the new folder.
  explicit ScopedCurrentDir(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
  }
  // Locals are destroyed in reverse order, so with the TempDir declared first the process has left
  // the folder before TempDir's own destructor runs.
  ~ScopedCurrentDir() { fs::current_path(previous_); }

 private:
  // current_path() returns an absolute path, so going back works from whatever folder is current
  // by then.
  fs::path previous_;
};

// Absent text, text that is not a number and a zero denominator all give no rate, while a zero
// numerator over a valid denominator is a real 0.0. Callers therefore have to tell "no rate" from
// "rate zero".
TEST(MediaFfprobe, ParseFrameRate) {
  struct Case {
    std::optional<std::string> text;
    std::optional<double> rate;
  };
  // A bare number counts as having the denominator 1, and both halves may be decimals: "12.5/0.5"
  // gives 12.5 / 0.5 = 25. Leading blanks are refused rather than skipped, as " 25/1" shows.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0/0", std::nullopt},
      {"25/1", 25.0},
      {"25", 25.0},
      {"0/1", 0.0},
      {"30000/1001", 30000.0 / 1001.0},
      {"24000/1001/7", 24000.0 / 1001.0},  // only the piece up to the next "/" counts
      {"12.5/0.5", 25.0},
      {"5/0", std::nullopt},
      {"/25", std::nullopt},
      {"25/", std::nullopt},
      {"abc", std::nullopt},
      {"25/x", std::nullopt},
      {"N/A", std::nullopt},
      {" 25/1", std::nullopt},
  };
  for (const auto& c : cases) {
    // The doubles are compared exactly, without tolerance, so the parser has to do one plain
    // division: 30000 / 1001 rounded differently would fail.
    EXPECT_EQ(parse_frame_rate(c.text), c.rate) << c.text.value_or("(none)");
  }
}

// A file is flagged when one side is AVI and the other is a different known family. The format
// name is a comma-separated list, and one entry that fits the extension clears the file:
// "avi,matroska" is accepted for mkv. A format or extension outside the known families, such as
// mpeg, is not flagged.
TEST(MediaFfprobe, ClearlyWrongContainer) {
  struct Case {
    std::string format_name;
    std::string ext;
    bool wrong;
  };
  const Case cases[] = {
      {"avi", "mp4", true},
      {"AVI", "m4v", true},
      {"avi", "mov", true},
      {"avi", "mkv", true},
      {"avi", "webm", true},
      {"mov,mp4,m4a,3gp,3g2,mj2", "avi", true},
      {"matroska,webm", "avi", true},
      {"webm", "avi", true},
      {"matroska,webm", "mp4", false},  // a mismatch, but not the gross case
      {"mpeg", "mp4", false},
      {"avi,mp4", "mp4", false},
      {"avi,mov", "mov", false},
      {"avi,matroska", "mkv", false},
      {"avi,webm", "webm", false},
      {"avi", "avi", false},
      {"mp4,avi", "avi", false},
      {"mpeg", "avi", false},
      {"avi", "mpeg", false},
      {"avi", "MP4", false},  // the extension is compared as given (already lower case)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clearly_wrong_container(c.format_name, c.ext), c.wrong)
        << c.format_name << " / " << c.ext;
  }
}

// Lenient means that unknown keys are skipped and null counts as absent. The types of the known
// keys are still checked, as the next test shows.
TEST(MediaFfprobe, ReadsTheReportLeniently) {
  FfprobeOutput out = parse_ffprobe_output(R"({
    "programs": [],
    "streams": [
      {"index": 0, "codec_type": "video", "codec_name": "h264", "width": 160, "height": 120,
       "r_frame_rate": "25/1", "avg_frame_rate": "0/0", "tags": {"language": "und"}},
      {"codec_type": "audio", "codec_name": null, "width": null}
    ],
    "format": {"filename": "/v/a.mp4", "nb_streams": 2, "format_name": "mov,mp4",
               "duration": "1.000000", "size": null}
  })");
  ASSERT_EQ(out.streams.size(), 2u);
  EXPECT_EQ(out.streams[0].codec_type, "video");
  EXPECT_EQ(out.streams[0].width, 160u);
  // The text is kept as reported, even though "0/0" names no rate; turning it into a number is
  // left to parse_frame_rate.
  EXPECT_EQ(out.streams[0].avg_frame_rate, "0/0");
  EXPECT_EQ(out.streams[1].codec_name, std::nullopt);
  EXPECT_EQ(out.streams[1].width, std::nullopt);
  ASSERT_TRUE(out.format);
  // FFprobe writes the duration as a JSON string, so it is still text at this stage.
  EXPECT_EQ(out.format->duration, "1.000000");
  EXPECT_EQ(out.format->size, std::nullopt);
  EXPECT_EQ(out.format->format_name, "mov,mp4");

  // A report without streams or format parses without an error; judging whether it describes a
  // usable video is not the parser's job.
  FfprobeOutput empty = parse_ffprobe_output("{}");
  EXPECT_FALSE(empty.format);
  EXPECT_TRUE(empty.streams.empty());
  EXPECT_FALSE(parse_ffprobe_output(R"({"format": null, "streams": null})").format);
}

// Covers text that is not one complete JSON object, values of the wrong type, numbers out of
// range, and repeated keys. A repeated key is refused instead of letting one value win, both
// inside a stream and at the top level. The height 4294967296 is 2^32, one more than a 32-bit
// unsigned field holds.
TEST(MediaFfprobe, RefusesMalformedReports) {
  const std::string refused[] = {
      "",
      "not json",
      "[]",
      R"({"streams": [{"width": -160}]})",
      R"({"streams": [{"width": 160.5}]})",
      R"({"streams": [{"width": "160"}]})",
      R"({"streams": [{"height": 4294967296}]})",
      R"({"streams": [{"codec_type": 1}]})",
      R"({"streams": [{"codec_name": "h264", "codec_name": "hevc"}]})",
      R"({"streams": ["video"]})",
      R"({"streams": {"codec_type": "video"}})",
      R"({"format": {"duration": 1.5}})",
      R"({"format": {"size": 1234}})",
      R"({"format": {"format_name": ["mov"]}})",
      R"({"format": "mov"})",
      R"({"format": {}, "format": {}})",
      R"({"format": {}} trailing)",
  };
  for (const auto& text : refused) {
    EXPECT_THROW(parse_ffprobe_output(text), json::DecodeError) << text;
  }
}

TEST(MediaFfprobe, ToolArgumentsNameOnlyLocalFiles) {
  TempDir dir;
  ScopedCurrentDir cwd(dir.path());
  // Read back from the system instead of taken from dir.path(), because the current folder comes
  // back with symbolic links resolved and the two spellings could differ.
  const fs::path here = fs::current_path();
  // Made absolute, the argument starts with "/", so neither the colon nor a leading dash can be
  // taken for tool syntax.
  EXPECT_EQ(local_file_argument("clip:1.mp4"), here / "clip:1.mp4");
  EXPECT_EQ(local_file_argument("-i.mp4"), here / "-i.mp4");
  EXPECT_EQ(local_file_argument("sub/x.mp4"), here / "sub/x.mp4");
  // An absolute path passes through unchanged, colon included.
  EXPECT_EQ(local_file_argument("/v/clip:1.mp4"), fs::path("/v/clip:1.mp4"));
  // The path is one element of its own at the end, so its space needs no quoting.
  EXPECT_EQ(ffprobe_args("/v/a b.mp4"),
            (std::vector<std::string>{"-v", "error", "-print_format", "json", "-show_format",
                                      "-show_streams", "-show_chapters", "/v/a b.mp4"}));
}

TEST(MediaFfprobe, InspectsGeneratedClipsOfEveryKind) {
  struct Case {
    std::string ext;
    std::string video_codec;
    std::string audio_codec;
  };
  const Case cases[] = {
      {"mp4", "h264", "aac"}, {"m4v", "h264", "aac"},  {"mov", "h264", "aac"},
      {"mkv", "h264", "aac"}, {"webm", "vp9", "opus"}, {"avi", "mpeg4", "mp3"},
  };
  for (const auto& c : cases) {
    // Six extensions, each with and without sound, make twelve inspections.
    for (bool audio : {true, false}) {
      SCOPED_TRACE(c.ext + (audio ? " with audio" : " without audio"));
      const fs::path path = test::clip({.ext = c.ext, .audio = audio});
      VideoMetadata meta = inspect_video(path);
      EXPECT_EQ(meta.path, path.string());
      EXPECT_EQ(meta.file_name, path.filename().string());
      EXPECT_EQ(meta.file_size_bytes, fs::file_size(path));
      // ASSERT rather than EXPECT, because the next line dereferences the optional and must not
      // run when it is empty.
      ASSERT_TRUE(meta.duration_secs);
      // Codec padding and container rounding can move the length of a one-second clip, so anything
      // from 0.85 to 1.15 s passes.
      EXPECT_NEAR(*meta.duration_secs, 1.0, 0.15);
      EXPECT_EQ(meta.width, 160u);
      EXPECT_EQ(meta.height, 120u);
      ASSERT_TRUE(meta.frame_rate);
      EXPECT_NEAR(*meta.frame_rate, 25.0, 1e-9);
      EXPECT_TRUE(meta.has_video);
      EXPECT_EQ(meta.has_audio, audio);
      // The container is the extension's name, not FFprobe's format name, which covers a whole
      // family for some of these kinds.
      EXPECT_EQ(meta.container, c.ext);
      EXPECT_EQ(meta.video_codec, c.video_codec);
      // Without sound the codec must be absent, not an empty string.
      EXPECT_EQ(meta.audio_codec, audio ? std::optional<std::string>(c.audio_codec) : std::nullopt);
      EXPECT_TRUE(meta.format_name);
    }
  }
}

TEST(MediaFfprobe, UpperCaseExtensionAndOddNames) {
  TempDir dir;
  // Odd dimensions show that the size is reported as stored, not rounded to even numbers.
  const fs::path source = test::clip({.ext = "mov", .width = 161, .height = 91});
  const fs::path upper = test::copy_as(source, dir / "Holiday CLIP.MOV");
  VideoMetadata meta = inspect_video(upper);
  // The extension is lower-cased for the container, while the file name below keeps its case.
  EXPECT_EQ(meta.container, "mov");
  EXPECT_EQ(meta.file_name, "Holiday CLIP.MOV");
  EXPECT_EQ(meta.width, 161u);
  EXPECT_EQ(meta.height, 91u);
  EXPECT_EQ(meta.format_name, "mov,mp4,m4a,3gp,3g2,mj2");

  // Relative names that FFprobe would read as a protocol or an option when passed as they stand.
  test::copy_as(test::clip(), dir / "clip:1.mp4");
  test::copy_as(test::clip(), dir / "-clip.mp4");
  // Entered only after the copies are made; from here the bare names below resolve inside the
  // temporary folder.
  ScopedCurrentDir cwd(dir.path());
  for (const char* name : {"clip:1.mp4", "-clip.mp4"}) {
    SCOPED_TRACE(name);
    VideoMetadata relative = inspect_video(name);
    // The path is returned as the caller wrote it, although the tool needs an absolute form of it.
    EXPECT_EQ(relative.path, name);
    EXPECT_EQ(relative.file_name, name);
    EXPECT_EQ(relative.width, 160u);
  }
}

TEST(MediaFfprobe, RefusesUnsuitableFiles) {
  TempDir dir;
  // Carries a video extension, so the refusal has to come from its being a folder.
  fs::create_directory(dir / "folder.mp4");
  test::write_file(dir / "notes.txt", "hello");
  test::write_file(dir / "noext", "hello");
  // The extension is accepted but the bytes form no container, which leads to the "could not read"
  // message.
  test::write_file(dir / "garbage.mkv", std::string(4096, '\x5a'));
  test::copy_as(test::clip({.ext = "avi"}), dir / "avi-inside.mp4");
  test::copy_as(test::clip({.ext = "mp4"}), dir / "mp4-inside.avi");
  // The link itself exists but its target was never created, so the existence check has to follow
  // links.
  fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");
  // Lists of other files dressed up as videos: an HLS playlist and a concatenation list.
  test::copy_as(test::clip({.ext = "mkv"}), dir / "other.mkv");
  // The playlist points to a real, readable video, so a tool that followed it would find a stream.
  // The refusal must come from the list format itself, since the .mp4 extension alone would pass.
  test::write_file(dir / "playlist.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:1,\n" +
                                             (dir / "other.mkv").string() + "\n#EXT-X-ENDLIST\n");
  test::write_file(dir / "list.mkv", "ffconcat version 1.0\nfile 'other.mkv'\n");
  struct Case {
    fs::path path;
    std::string message;
  };
  const Case cases[] = {
      {dir / "missing.mp4", "That file does not exist."},
      {dir / "dangling.mp4", "That file does not exist."},
      {"", "That file does not exist."},
      {dir / "folder.mp4", "Please choose a video file."},
      {dir / "notes.txt",
       "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."},
      {dir / "noext", "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."},
      {test::audio_only_clip("mp4"), "This file has no video stream. Velora needs a video track."},
      {test::audio_only_clip("mkv"), "This file has no video stream. Velora needs a video track."},
      {dir / "garbage.mkv",
       "Could not read this video. The file may be damaged or use an unsupported codec."},
      {dir / "avi-inside.mp4",
       "This file does not look like a mp4 video. Supported: MP4, M4V, MOV, MKV, WebM, AVI."},
      {dir / "mp4-inside.avi",
       "This file does not look like a avi video. Supported: MP4, M4V, MOV, MKV, WebM, AVI."},
      {dir / "playlist.mp4",
       "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."},
      {dir / "list.mkv", "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(c.path), c.message) << c.path;
}

TEST(MediaFfprobe, RealWorldSamples) {
  VELORA_REQUIRE_SHARED_MEDIA();
  struct Case {
    std::string file;
    std::string container;
    std::uint32_t width, height;
    double frame_rate;
    std::string video_codec;
    std::optional<std::string> audio_codec;
    std::string format_name;
  };
  // Rates are written as fractions where they are not whole: 3628800/502589 is about 7.22 fps and
  // 45000/1499 about 30.02.
  const Case cases[] = {
      // 22.05 kHz mono audio, 10 fps.
      {"awesome_widescreen.mov", "mov", 320, 180, 10, "h264", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
      // Upper-case extension; a rotation flag does not change the stored size.
      {"IMG_0034.MOV", "mov", 568, 320, 30, "h264", "aac", "mov,mp4,m4a,3gp,3g2,mj2"},
      // avg_frame_rate 0/0: the base rate is used.
      {"tiny_8x8_vp8.webm", "webm", 8, 8, 1000, "vp8", std::nullopt, "matroska,webm"},
      // A hundred subtitle tracks and no audio.
      {"many_tracks_100subs_noaudio.mp4", "mp4", 640, 360, 10, "h264", std::nullopt,
       "mov,mp4,m4a,3gp,3g2,mj2"},
      {"cursed_vfr_noaudio.mp4", "mp4", 3026, 1386, 3628800.0 / 502589.0, "h264", std::nullopt,
       "mov,mp4,m4a,3gp,3g2,mj2"},
      {"portrait_1080x1920.mp4", "mp4", 1080, 1920, 45000.0 / 1499.0, "h264", "aac",
       "mov,mp4,m4a,3gp,3g2,mj2"},
      {"xvid_mp3.avi", "avi", 320, 240, 25, "mpeg4", "mp3", "avi"},
      {"mkv_h264_aac_2subs.mkv", "mkv", 1280, 720, 25, "h264", "aac", "matroska,webm"},
      {"bbb_vp8_vorbis.webm", "webm", 1280, 720, 24, "vp8", "vorbis", "matroska,webm"},
      // WebM bytes under .mp4: a mere mismatch, inspected normally.
      {"webm_content_named.mp4", "mp4", 320, 180, 24, "vp9", "opus", "matroska,webm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path path = test::shared_media(c.file);
    VideoMetadata meta = inspect_video(path);
    EXPECT_EQ(meta.file_name, c.file);
    EXPECT_EQ(meta.file_size_bytes, fs::file_size(path));
    EXPECT_EQ(meta.container, c.container);
    EXPECT_EQ(meta.width, c.width);
    EXPECT_EQ(meta.height, c.height);
    ASSERT_TRUE(meta.frame_rate);
    EXPECT_NEAR(*meta.frame_rate, c.frame_rate, 1e-9);
    EXPECT_EQ(meta.video_codec, c.video_codec);
    // Presence of sound is derived from the codec column, so a row cannot contradict itself.
    EXPECT_EQ(meta.has_audio, c.audio_codec.has_value());
    EXPECT_EQ(meta.audio_codec, c.audio_codec);
    EXPECT_EQ(meta.format_name, c.format_name);
    // Only the presence is checked, as the table holds no lengths.
    EXPECT_TRUE(meta.duration_secs);
  }
  // Subtitle tracks, and how many an output of the same kind holds.
  const VideoMetadata hundred =
      inspect_video(test::shared_media("many_tracks_100subs_noaudio.mp4"));
  EXPECT_EQ(hundred.subtitle_tracks, 100u);
  EXPECT_EQ(hundred.subtitles_kept, 100u);
  const VideoMetadata two = inspect_video(test::shared_media("mkv_h264_aac_2subs.mkv"));
  EXPECT_EQ(two.subtitle_tracks, 2u);
  EXPECT_EQ(two.subtitles_kept, 2u);
  // A file without subtitles reports a count of 0.
  EXPECT_EQ(inspect_video(test::shared_media("awesome_widescreen.mov")).subtitle_tracks, 0u);

  const std::string unreadable =
      "Could not read this video. The file may be damaged or use an unsupported codec.";
  // Both names have supported extensions, so these files are refused for their contents; an empty
  // file gets the same message as a damaged one.
  EXPECT_EQ(refusal(test::shared_media("broken.mp4")), unreadable);
  EXPECT_EQ(refusal(test::shared_media("empty_0bytes.webm")), unreadable);
  EXPECT_EQ(refusal(test::shared_media("audio_only_aac.mp4")),
            "This file has no video stream. Velora needs a video track.");
}

TEST(MediaFfprobe, MetadataJsonKeysAndNulls) {
  VideoMetadata meta;
  meta.path = "/v/a.mp4";
  meta.file_name = "a.mp4";
  // 2^64 - 1, the largest value of the field. Passing through a double would round it to 2^64, so
  // it has to be written as an integer.
  meta.file_size_bytes = 18446744073709551615ull;
  // JSON has no NaN, so the value must come out as null.
  meta.duration_secs = std::nan("");
  meta.width = 160;
  meta.frame_rate = 25.0;
  meta.has_video = true;
  meta.container = "mp4";
  // Comparing the whole text fixes the key order too, and shows that unset fields such as height
  // are written as null instead of being dropped.
  EXPECT_EQ(json::dump(meta.to_json()),
            R"({"path":"/v/a.mp4","fileName":"a.mp4","fileSizeBytes":18446744073709551615,)"
            R"("durationSecs":null,"width":160,"height":null,"frameRate":25.0,"hasVideo":true,)"
            R"("hasAudio":false,"container":"mp4","videoCodec":null,"audioCodec":null,)"
            R"("formatName":null})");
  // Colour facts appear only when known.
  meta.color_transfer = "arib-std-b67";
  meta.color_primaries = "bt2020";
  meta.bit_depth = 10;
  // Taken before the Dolby Vision, subtitle and chapter fields are set, so the checks below can
  // show that those keys are left out altogether, not written as null.
  const json::Json colour = meta.to_json();
  EXPECT_EQ(colour["colorTransfer"], "arib-std-b67");
  EXPECT_EQ(colour["colorPrimaries"], "bt2020");
  EXPECT_EQ(colour["bitDepth"], 10);
  EXPECT_FALSE(colour.contains("dolbyVision"));
  EXPECT_FALSE(colour.contains("subtitleTracks"));
  EXPECT_FALSE(colour.contains("chapters"));
  // Dolby Vision, subtitles and chapters likewise.
  meta.dolby_vision = "hlg";
  // Different numbers for the tracks found and the tracks kept, so that swapped keys would be
  // noticed.
  meta.subtitle_tracks = 3;
  meta.subtitles_kept = 1;
  meta.chapters = 4;
  const json::Json tracks = meta.to_json();
  EXPECT_EQ(tracks["dolbyVision"], "hlg");
  EXPECT_EQ(tracks["subtitleTracks"], 3);
  EXPECT_EQ(tracks["subtitlesKept"], 1);
  EXPECT_EQ(tracks["chapters"], 4);
}

}  // namespace
}  // namespace velora::media
