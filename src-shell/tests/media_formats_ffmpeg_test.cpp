// Container kinds against the real FFmpeg: every muxer Velora names is one FFmpeg has, and what
// a recording carries besides its pictures and sound (its date, title, device and place, each
// track's language) comes through a run in every family.
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <functional>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "json/json.hpp"
#include "media/ffmpeg.hpp"
#include "media/formats.hpp"
#include "media/matroska.hpp"
#include "support/fixtures.hpp"
#include "support/measure.hpp"
#include "support/media.hpp"

namespace velora::media {
namespace {

TEST(MediaFormatsFfmpeg, EveryMuxerNameIsKnownToFfmpeg) {
  for (ContainerKind kind : {ContainerKind::Mp4, ContainerKind::Mov, ContainerKind::Mkv,
                             ContainerKind::WebM, ContainerKind::Avi}) {
    const std::string name(muxer_name(kind));
    auto run = test::run_process({"ffmpeg", "-hide_banner", "-h", "muxer=" + name});
    EXPECT_EQ(run.out.rfind("Muxer " + name + " [", 0), 0u) << name << ": " << run.out;
  }
  // The check itself tells a known muxer from an unknown one.
  auto unknown = test::run_process({"ffmpeg", "-hide_banner", "-h", "muxer=velora-none"});
  EXPECT_NE(unknown.out.rfind("Muxer velora-none [", 0), 0u);
}

namespace fs = std::filesystem;
using test::TempDir;

using Tags = std::map<std::string, std::string>;

// The container's tags (keys as FFprobe gives them) and the first audio stream's language.
struct FileTags {
  Tags format;
  std::string audio_language;
};

FileTags tags_of(const fs::path& file) {
  auto run = test::run_process({"ffprobe", "-v", "error", "-show_entries",
                                "format_tags:stream=codec_type:stream_tags=language", "-of", "json",
                                file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const json::Json report = json::parse_strict(run.out);
  FileTags out;
  if (report.contains("format") && report["format"].contains("tags")) {
    for (const auto& [key, value] : report["format"]["tags"].items())
      out.format[key] = value.get<std::string>();
  }
  for (const auto& stream : report["streams"]) {
    if (stream["codec_type"] == "audio" && stream.contains("tags") &&
        stream["tags"].contains("language")) {
      out.audio_language = stream["tags"]["language"].get<std::string>();
      break;
    }
  }
  return out;
}

// The value of a tag whatever case the container writes its key in (Matroska upper-cases tags).
std::string tag(const Tags& tags, const std::string& key) {
  for (const auto& [name, value] : tags) {
    if (name.size() == key.size() &&
        std::equal(name.begin(), name.end(), key.begin(),
                   [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return value;
  }
  return "(absent)";
}

ProcessResult retime(const fs::path& source, const fs::path& output_dir, bool keep_file_dates) {
  ProcessRequest request;
  request.input_path = source.string();
  request.speed = 2;
  request.audio = AudioChoice::KeepPitch;
  request.keep_file_dates = keep_file_dates;
  request.output_dir = output_dir.string();
  fs::create_directories(output_dir);
  ProcessManager manager;
  return process_video([](const ProcessProgress&) {}, manager, request);
}

struct timespec modified_at(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0) << file;
  return info.st_mtim;
}

constexpr const char* kCreated = "2021-05-04T10:20:30.000000Z";
constexpr const char* kPlace = "+48.8584+002.2945+035.000/";

// A one-second clip of each family carrying a creation time, a title, an audio language and, in
// the QuickTime family, Apple's make, model and location keys.
fs::path tagged_source(const std::string& ext) {
  std::vector<std::string> args{"-f",   "lavfi", "-i",   "testsrc=size=160x120:rate=25:duration=1",
                                "-f",   "lavfi", "-i",   "sine=duration=1",
                                "-map", "0",     "-map", "1"};
  if (ext == "webm") {
    args.insert(args.end(), {"-c:v", "libvpx-vp9", "-cpu-used", "8", "-c:a", "libopus"});
  } else if (ext == "avi") {
    args.insert(args.end(), {"-c:v", "mpeg4", "-c:a", "libmp3lame"});
  } else {
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  }
  // AVI's tag list has a date (ICRD) where the others have a creation time.
  args.insert(args.end(),
              {"-metadata", std::string(ext == "avi" ? "date=" : "creation_time=") + kCreated,
               "-metadata", "title=Harbour at dawn", "-metadata:s:a:0", "language=fra"});
  if (ext == "mp4" || ext == "mov") {
    args.insert(args.end(), {"-metadata", "com.apple.quicktime.make=Apple", "-metadata",
                             "com.apple.quicktime.model=iPhone 12", "-metadata",
                             std::string("com.apple.quicktime.location.ISO6709=") + kPlace,
                             "-movflags", "use_metadata_tags"});
  }
  return test::generated_clip("tagged-source-v1." + ext, args);
}

TEST(MetadataKept, DatesTitlesLanguagesAndAppleKeysSurviveInEveryFamily) {
  for (const std::string ext : {"mp4", "mov", "mkv", "webm", "avi"}) {
    SCOPED_TRACE(ext);
    TempDir dir;
    const fs::path source = test::copy_as(tagged_source(ext), dir / ("clip." + ext));
    const fs::path output = retime(source, dir / "out", true).output_path;
    const FileTags got = tags_of(output);
    EXPECT_EQ(tag(got.format, ext == "avi" ? "date" : "creation_time"), kCreated);
    EXPECT_EQ(tag(got.format, "title"), "Harbour at dawn");
    // AVI keeps no language for its streams.
    if (ext != "avi") {
      EXPECT_EQ(got.audio_language, "fra");
    }
    if (ext == "mp4" || ext == "mov") {
      EXPECT_EQ(tag(got.format, "com.apple.quicktime.make"), "Apple");
      EXPECT_EQ(tag(got.format, "com.apple.quicktime.model"), "iPhone 12");
      EXPECT_EQ(tag(got.format, "com.apple.quicktime.location.ISO6709"), kPlace);
    }
  }
}

TEST(MetadataKept, AnAppleCameraClipKeepsItsDateAndDevice) {
  VELORA_REQUIRE_SHARED_MEDIA();
  TempDir dir;
  const fs::path source = test::copy_as(test::shared_media("IMG_0034.MOV"), dir / "IMG_0034.MOV");
  const FileTags got = tags_of(retime(source, dir / "out", true).output_path);
  EXPECT_EQ(tag(got.format, "creation_time"), "2012-07-09T02:49:31.000000Z");
  EXPECT_EQ(tag(got.format, "com.apple.quicktime.make"), "Apple");
  EXPECT_EQ(tag(got.format, "com.apple.quicktime.model"), "iPad 2");
  EXPECT_EQ(tag(got.format, "com.apple.quicktime.creationdate"), "2012-07-08T20:37:36-0300");
  EXPECT_EQ(tag(got.format, "com.apple.quicktime.software"), "5.1.1");
}

TEST(MetadataKept, TheOutputTakesTheSourcesFileDatesUnlessTheSettingIsOff) {
  TempDir dir;
  const fs::path source = test::copy_as(tagged_source("mp4"), dir / "clip.mp4");
  // A recording from years ago, to the nanosecond.
  const struct timespec then[2] = {{1500000000, 123456789}, {1600000000, 987654321}};
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), then, 0), 0);

  const fs::path kept = retime(source, dir / "kept", true).output_path;
  struct stat out {};
  struct stat in {};
  ASSERT_EQ(::stat(kept.c_str(), &out), 0);
  ASSERT_EQ(::stat(source.c_str(), &in), 0);
  EXPECT_EQ(out.st_mtim.tv_sec, then[1].tv_sec);
  EXPECT_EQ(out.st_mtim.tv_nsec, then[1].tv_nsec);
  // Reading the source may have moved its access time (relatime): the output has it as it was
  // when the output was finished.
  EXPECT_EQ(out.st_atim.tv_sec, in.st_atim.tv_sec);
  EXPECT_EQ(out.st_atim.tv_nsec, in.st_atim.tv_nsec);

  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(1);
  const fs::path fresh = retime(source, dir / "fresh", false).output_path;
  const struct timespec written = modified_at(fresh);
  EXPECT_GE(written.tv_sec, std::chrono::system_clock::to_time_t(before));
}

// HDR: a PQ or HLG source stays 10-bit with its colour (HEVC Main 10, VP9 profile 2 in WebM), a
// PQ source keeps its mastering display and light levels; SDR, 10-bit or not, becomes 8-bit H.264.

struct VideoFacts {
  std::string codec, profile, pix_fmt, tag, primaries, transfer, matrix;
  std::vector<std::string> side_data;  // the first frame's side data types
};

VideoFacts video_facts(const fs::path& file) {
  auto streams = test::run_process(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,profile,pix_fmt,codec_tag_string,color_primaries,color_transfer,"
       "color_space",
       "-of", "json", file.string()});
  auto frames =
      test::run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals",
                         "%+#1", "-show_frames", "-of", "json", file.string()});
  EXPECT_EQ(streams.exit_code, 0) << streams.err;
  const json::Json report = json::parse_strict(streams.out);
  const json::Json& stream = report["streams"][0];
  const auto text = [&stream](const char* key) {
    return stream.contains(key) ? stream[key].get<std::string>() : std::string();
  };
  VideoFacts facts{text("codec_name"),      text("profile"),
                   text("pix_fmt"),         text("codec_tag_string"),
                   text("color_primaries"), text("color_transfer"),
                   text("color_space"),     {}};
  const json::Json frame_report = json::parse_strict(frames.out);
  const json::Json& frame = frame_report["frames"][0];
  if (frame.contains("side_data_list")) {
    for (const auto& entry : frame["side_data_list"])
      facts.side_data.push_back(entry["side_data_type"].get<std::string>());
  }
  return facts;
}

bool has(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

constexpr const char* kMasterDisplay =
    "G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1)";

fs::path colour_clip(const std::string& name, const std::string& primaries,
                     const std::string& transfer, const std::string& matrix, bool pq_metadata) {
  std::vector<std::string> args{
      "-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-pix_fmt", "yuv420p10le"};
  if (name.ends_with("-av1.webm")) {
    args.insert(args.end(), {"-c:v", "libsvtav1", "-preset", "12"});
    if (pq_metadata) {
      args.insert(args.end(), {"-svtav1-params",
                               "mastering-display=G(0.265,0.69)B(0.15,0.06)R(0.68,0.32)"
                               "WP(0.3127,0.329)L(1000,0.0001):content-light=1000,400"});
    }
  } else if (name.ends_with(".webm")) {
    args.insert(args.end(), {"-c:v", "libvpx-vp9", "-profile:v", "2", "-cpu-used", "8"});
  } else {
    std::string x265 = fmt::format("log-level=error:colorprim={}:transfer={}:colormatrix={}",
                                   primaries, transfer, matrix);
    if (pq_metadata)
      x265 += fmt::format(":hdr10=1:master-display={}:max-cll=1000,400", kMasterDisplay);
    args.insert(args.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", x265});
  }
  args.insert(args.end(),
              {"-color_primaries", primaries, "-color_trc", transfer, "-colorspace", matrix});
  return test::generated_clip(name, args);
}

TEST(HdrKept, HdrSourcesStayTenBitAndSdrOnesBecomeEightBitH264) {
  struct Case {
    std::string name;
    std::function<fs::path()> source;
    std::string codec, profile, pix_fmt, tag;
    bool mastering;  // the mastering display and light levels must come through
  };
  const Case cases[] = {
      {"pq.mp4",
       [] { return colour_clip("hdr-pq-v1.mp4", "bt2020", "smpte2084", "bt2020nc", true); }, "hevc",
       "Main 10", "yuv420p10le", "hvc1", true},
      {"hlg.mov",
       [] { return colour_clip("hdr-hlg-v1.mov", "bt2020", "arib-std-b67", "bt2020nc", false); },
       "hevc", "Main 10", "yuv420p10le", "hvc1", false},
      {"pq.mkv",
       [] { return colour_clip("hdr-pq-v1.mkv", "bt2020", "smpte2084", "bt2020nc", true); }, "hevc",
       "Main 10", "yuv420p10le", "", true},
      {"hlg.webm",
       [] { return colour_clip("hdr-hlg-v1.webm", "bt2020", "arib-std-b67", "bt2020nc", false); },
       "vp9", "Profile 2", "yuv420p10le", "", false},
      // An AV1 source stays AV1 in WebM, its mastering display and light levels with it.
      {"pq.webm",
       [] { return colour_clip("hdr-pq-av1.webm", "bt2020", "smpte2084", "bt2020nc", true); },
       "av1", "Main", "yuv420p10le", "", true},
      {"sdr10.mp4",
       [] { return colour_clip("sdr-10bit-v1.mp4", "bt709", "bt709", "bt709", false); }, "h264",
       "High", "yuv420p", "avc1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path source = test::copy_as(c.source(), dir / c.name);
    const VideoFacts in = video_facts(source);
    if (c.mastering) {
      ASSERT_TRUE(has(in.side_data, "Mastering display metadata"));
    }
    for (double speed : {0.5, 2.0}) {
      SCOPED_TRACE(speed);
      ProcessRequest request;
      request.input_path = source.string();
      request.speed = speed;
      request.audio = AudioChoice::KeepPitch;
      request.output_dir = (dir / fmt::format("{}", speed)).string();
      fs::create_directories(*request.output_dir);
      ProcessManager manager;
      const fs::path output =
          process_video([](const ProcessProgress&) {}, manager, request).output_path;
      const VideoFacts out = video_facts(output);
      EXPECT_EQ(out.codec, c.codec);
      EXPECT_EQ(out.profile, c.profile);
      EXPECT_EQ(out.pix_fmt, c.pix_fmt);
      if (!c.tag.empty()) {
        EXPECT_EQ(out.tag, c.tag);
      }
      EXPECT_EQ(out.primaries, in.primaries);
      EXPECT_EQ(out.transfer, in.transfer);
      EXPECT_EQ(out.matrix, in.matrix);
      EXPECT_EQ(has(out.side_data, "Mastering display metadata"), c.mastering);
      EXPECT_EQ(has(out.side_data, "Content light level metadata"), c.mastering);
      // One second of 25 fps: the output lasts 1 / speed, within one frame.
      const auto timing = test::decoded_timing(output, "v");
      ASSERT_TRUE(timing.has_value());
      EXPECT_NEAR(timing->duration(), 1.0 / speed, 0.04 + 0.002);
    }
  }
}

// Dolby Vision: FFmpeg here cannot make a Dolby Vision stream, so the fixture is a PQ clip whose
// MP4 sample entry gets a Dolby Vision configuration (profile 8.1: an HDR10 base layer) added by
// hand; its Matroska copy carries the record as a block addition mapping.

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3]));
}

fs::path with_dolby_vision_record(const fs::path& mp4, const fs::path& target) {
  std::string bytes = test::read_file(mp4);
  // moov/trak/mdia/minf/stbl/stsd/hvc1 (or hev1): the record goes at the end of the sample entry.
  // FFmpeg writes moov after the media data, so no chunk offset moves.
  const std::pair<const char*, std::size_t> path[] = {
      {"moov", 8}, {"trak", 8}, {"mdia", 8}, {"minf", 8}, {"stbl", 8}, {"stsd", 16}, {"hvc1", 86}};
  std::vector<std::size_t> parents;
  std::size_t from = 0, to = bytes.size();
  for (const auto& [type, header] : path) {
    std::size_t at = from;
    // The sample entry is hvc1 or hev1, as the writer chose.
    const auto named = [&](std::size_t box) {
      return bytes.compare(box + 4, 4, type) == 0 ||
             (std::string_view(type) == "hvc1" && bytes.compare(box + 4, 4, "hev1") == 0);
    };
    while (at + 8 <= to && !named(at)) at += be32(bytes, at);
    EXPECT_LT(at + 8, to) << type;
    if (at + 8 > to) return {};
    parents.push_back(at);
    to = at + be32(bytes, at);
    from = at + header;
  }
  // dvcC: version 1.0, profile 8, level 4, RPU and base layer present, base compatible with HDR10.
  std::string box(
      "\0\0\0\x20"
      "dvcC\x01\x00\x10\x25\x10",
      13);
  box.resize(32, '\0');
  bytes.insert(to, box);
  for (std::size_t at : parents) {
    const std::uint32_t size = be32(bytes, at) + 32;
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(size >> (24 - 8 * i));
  }
  test::write_file(target, bytes);
  return target;
}

bool has_dolby_vision_record(const fs::path& file) {
  auto run = test::run_process(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_streams", file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run.out.find("DOVI configuration record") != std::string::npos;
}

// The PQ clip with a Dolby Vision record, as MP4 in `dir`, and its Matroska copy.
std::pair<fs::path, fs::path> dolby_vision_clips(const fs::path& dir) {
  const fs::path mp4 = with_dolby_vision_record(
      colour_clip("hdr-pq-v1.mp4", "bt2020", "smpte2084", "bt2020nc", true), dir / "dv.mp4");
  const fs::path mkv = dir / "dv.mkv";
  const auto copied =
      test::run_process({"ffmpeg", "-v", "error", "-i", mp4.string(), "-c", "copy", mkv.string()});
  EXPECT_EQ(copied.exit_code, 0) << copied.err;
  return {mp4, mkv};
}

TEST(DolbyVision, TheBaseLayerIsKeptWithoutTheDolbyVisionRecord) {
  TempDir dir;
  const auto [mp4, mkv] = dolby_vision_clips(dir.path());
  for (const fs::path& source : {mp4, mkv}) {
    SCOPED_TRACE(source.filename().string());
    ASSERT_TRUE(has_dolby_vision_record(source));
    EXPECT_EQ(inspect_video(source).dolby_vision, "hdr10");
    ProcessRequest request;
    request.input_path = source.string();
    request.speed = 2.0;
    request.audio = AudioChoice::KeepPitch;
    ProcessManager manager;
    const fs::path output =
        process_video([](const ProcessProgress&) {}, manager, request).output_path;
    EXPECT_FALSE(has_dolby_vision_record(output));
    const VideoFacts out = video_facts(output);
    EXPECT_EQ(out.codec, "hevc");
    EXPECT_EQ(out.pix_fmt, "yuv420p10le");
    EXPECT_EQ(out.transfer, "smpte2084");
    EXPECT_TRUE(has(out.side_data, "Mastering display metadata"));
    const auto decoded =
        test::run_process({"ffmpeg", "-v", "error", "-i", output.string(), "-f", "null", "-"});
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.err, "");
    const auto timing = test::decoded_timing(output, "v");
    ASSERT_TRUE(timing.has_value());
    EXPECT_NEAR(timing->duration(), 0.5, 0.04 + 0.002);
  }
  EXPECT_FALSE(inspect_video(colour_clip("hdr-pq-v1.mp4", "bt2020", "smpte2084", "bt2020nc", true))
                   .dolby_vision.has_value());
}

// Whether the Tracks element of a Matroska file carries a CRC-32 that matches its contents.
bool tracks_crc_matches(const fs::path& file) {
  const std::string bytes = test::read_file(file);
  for (std::size_t at = bytes.find("\x16\x54\xAE\x6B"); at != std::string::npos;
       at = bytes.find("\x16\x54\xAE\x6B", at + 1)) {
    std::size_t size_at = at + 4;
    const auto first = static_cast<unsigned char>(bytes[size_at]);
    std::size_t len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1)))) ++len;
    std::uint64_t size = first & (0xFF >> len);
    for (std::size_t i = 1; i < len; ++i)
      size = size << 8 | static_cast<unsigned char>(bytes[size_at + i]);
    const std::size_t data = size_at + len;
    if (bytes.compare(data, 2, "\xBF\x84") != 0) continue;  // the seek entry naming the Tracks
    const std::size_t covered = data + 6;
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data() + covered),
              static_cast<uInt>(data + size - covered));
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i)
      stored =
          stored << 8 | static_cast<unsigned char>(bytes[data + 2 + static_cast<std::size_t>(i)]);
    return stored == crc;
  }
  return false;
}

TEST(DolbyVision, TheMatroskaRecordBecomesVoidInPlace) {
  TempDir dir;
  const auto [mp4, mkv] = dolby_vision_clips(dir.path());
  ASSERT_TRUE(has_dolby_vision_record(mkv));
  ASSERT_TRUE(tracks_crc_matches(mkv));
  const auto size = fs::file_size(mkv);

  EXPECT_TRUE(drop_dolby_vision_record(mkv));
  EXPECT_FALSE(has_dolby_vision_record(mkv));
  EXPECT_TRUE(tracks_crc_matches(mkv));
  EXPECT_EQ(fs::file_size(mkv), size);
  const auto decoded =
      test::run_process({"ffmpeg", "-v", "error", "-i", mkv.string(), "-f", "null", "-"});
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.err, "");
  EXPECT_FALSE(drop_dolby_vision_record(mkv));
  // Not Matroska: left alone.
  const std::string before = test::read_file(mp4);
  EXPECT_FALSE(drop_dolby_vision_record(mp4));
  EXPECT_EQ(test::read_file(mp4), before);
}

// The header's frame duration of a copied video stream: divided by the speed in place where the
// new value fits the field, left out where it does not, the Tracks CRC current either way.
TEST(MatroskaTracks, TheVideoFrameDurationIsScaledInPlaceOrLeftOut) {
  TempDir dir;
  const fs::path source = test::generated_clip(
      "mkv-60fps-v1.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=60:duration=0.2", "-c:v",
                           "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  const auto rate = [](const fs::path& file) {
    return test::run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=avg_frame_rate", "-of", "csv=p=0", file.string()})
        .out;
  };
  ASSERT_EQ(rate(source), "60/1\n");
  struct Case {
    double speed;
    std::optional<std::string> rate;  // what FFprobe then reads from the header
  };
  // 1/60 s is 16666667 ns, three bytes; 1/120 s fits them, 1/30 s does not: the header then
  // names no rate.
  for (const Case& c : {Case{2.0, "120/1\n"}, Case{0.5, std::nullopt}}) {
    SCOPED_TRACE(c.speed);
    const fs::path file = test::copy_as(source, dir / fmt::format("{}.mkv", c.speed));
    ASSERT_TRUE(tracks_crc_matches(file));
    EXPECT_TRUE(scale_video_frame_duration(file, c.speed));
    if (c.rate) {
      EXPECT_EQ(rate(file), *c.rate);
    }
    EXPECT_TRUE(tracks_crc_matches(file));
    EXPECT_EQ(fs::file_size(file), fs::file_size(source));
    const bool left_out =
        test::read_file(file).substr(0, 4096).find("\x23\xE3\x83") == std::string::npos;
    EXPECT_EQ(left_out, !c.rate);
  }
}

TEST(WebmAv1, TheSettingAndAnAv1SourceGiveAv1ThatPlaysForTheExactLength) {
  const fs::path vp9 = test::clip({.ext = "webm", .audio = true});
  const fs::path av1 = test::generated_clip(
      "av1-source-v1.webm", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=1", "-c:v",
                             "libsvtav1", "-preset", "12", "-pix_fmt", "yuv420p"});
  struct Case {
    const char* name;
    fs::path source;
    bool setting;
    const char* codec;
  };
  const Case cases[] = {{"vp9 source, AV1 chosen", vp9, true, "av1"},
                        {"vp9 source, VP9 chosen", vp9, false, "vp9"},
                        {"av1 source, VP9 chosen", av1, false, "av1"}};
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path source = test::copy_as(c.source, dir / "clip.webm");
    for (double speed : {0.5, 2.0}) {
      SCOPED_TRACE(fmt::format("{} at {}x", c.name, speed));
      ProcessRequest request;
      request.input_path = source.string();
      request.speed = speed;
      request.audio = AudioChoice::KeepPitch;
      request.webm_av1 = c.setting;
      request.output_dir = (dir / fmt::format("{}", speed)).string();
      fs::create_directories(*request.output_dir);
      ProcessManager manager;
      const fs::path output =
          process_video([](const ProcessProgress&) {}, manager, request).output_path;
      EXPECT_EQ(video_facts(output).codec, c.codec);
      const auto in = test::decoded_timing(source, "v");
      const auto out = test::decoded_timing(output, "v");
      ASSERT_TRUE(in && out);
      EXPECT_GT(out->frames, 0);
      EXPECT_NEAR(out->duration(), in->duration() / speed, 0.04 + 0.002);
    }
  }
}

}  // namespace
}  // namespace velora::media
