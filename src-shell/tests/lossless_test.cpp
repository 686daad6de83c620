// Lossless re-timing: when a source allows its video to be copied with scaled timestamps, and
// what comes out when it does. Every copied output is measured with the real FFmpeg and FFprobe:
//   video packets byte for byte the source's (FFmpeg's framemd5 of the copied packets);
//   as many decoded frames as the source shows, at the source's rate times the speed;
//   video duration = the source's / speed, within one output frame;
//   audio duration, audio start and the end gap between audio and video as for a re-encode;
//   picture size, pixel format, colour tags, rotation and the recording's date unchanged;
//   decoded by FFmpeg without an error (45, 60 and 120 fps among the outputs).
// A source that does not allow it is re-encoded, with the reason in the result.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "json/json.hpp"
#include "media/ffmpeg.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/frame_plan.hpp"
#include "media/lossless.hpp"
#include "support/fixtures.hpp"
#include "support/measure.hpp"
#include "support/media.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using test::DecodedTiming;
using test::TempDir;

// Decoded timestamps are rounded to the container's time base (1 ms in Matroska).
constexpr double kRounding = 0.002;
constexpr double kAudioTolerance = 0.030;

// ---- The rules, one by one ----

VideoTimestamps fine_timestamps() {
  VideoTimestamps ts;
  ts.time_base_num = 1;
  ts.time_base_den = 15360;
  ts.pix_fmt = "yuv420p";
  ts.packets = 30;
  return ts;
}

LosslessFacts mp4_30fps() {
  return LosslessFacts{ContainerKind::Mp4, "h264", 160, 120, 30.0, fine_timestamps()};
}

TEST(LosslessRules, EachRuleRefusesWithItsReasonAndAnAllowedSourcePlaysAtRateTimesSpeed) {
  struct Case {
    std::string name;
    std::function<void(LosslessFacts&)> change;
    double speed;
    bool smooth_motion;
    std::optional<std::string> reason;  // none: applied
  };
  const Case cases[] = {
      {"30 fps at 1.5x", [](LosslessFacts&) {}, 1.5, false, std::nullopt},
      {"24 fps at 1x is the slowest", [](LosslessFacts& f) { f.frame_rate = 24; }, 1, false, {}},
      {"240 fps at 0.125x", [](LosslessFacts& f) { f.frame_rate = 240; }, 0.125, false, {}},
      {"NTSC at 0.8x is on the bound", [](LosslessFacts& f) { f.frame_rate = 30000.0 / 1001; },
       0.8 * 1.001, false, std::nullopt},
      {"AVI", [](LosslessFacts& f) { f.kind = ContainerKind::Avi; }, 1.5, false,
       "AVI files have no timestamps to scale."},
      {"MPEG-4 Part 2 in MP4", [](LosslessFacts& f) { f.codec = "mpeg4"; }, 1.5, false,
       "mpeg4 video cannot be copied into MP4."},
      {"VP9 in MP4", [](LosslessFacts& f) { f.codec = "vp9"; }, 1.5, false,
       "vp9 video cannot be copied into MP4."},
      {"H.264 in WebM", [](LosslessFacts& f) { f.kind = ContainerKind::WebM; }, 1.5, false,
       "h264 video cannot be copied into WebM."},
      {"HEVC in MOV",
       [](LosslessFacts& f) {
         f.kind = ContainerKind::Mov;
         f.codec = "hevc";
       },
       2, false, std::nullopt},
      {"AV1 in MKV",
       [](LosslessFacts& f) {
         f.kind = ContainerKind::Mkv;
         f.codec = "av1";
       },
       2, false, std::nullopt},
      {"VP8 in WebM",
       [](LosslessFacts& f) {
         f.kind = ContainerKind::WebM;
         f.codec = "vp8";
       },
       2, false, std::nullopt},
      {"unknown rate", [](LosslessFacts& f) { f.frame_rate = std::nullopt; }, 1.5, false,
       "The video's frame rate is unknown."},
      {"too slow", [](LosslessFacts&) {}, 0.5, false,
       "It would play at 15 fps, outside 24 to 120 fps."},
      {"too fast", [](LosslessFacts&) {}, 4.5, false,
       "It would play at 135 fps, outside 24 to 120 fps."},
      {"odd width", [](LosslessFacts& f) { f.width = 161; }, 1.5, false,
       "An odd picture size (161x120) is re-encoded."},
      {"odd height", [](LosslessFacts& f) { f.height = 1; }, 1.5, false,
       "An odd picture size (160x1) is re-encoded."},
      {"4:4:4", [](LosslessFacts& f) { f.timestamps.pix_fmt = "yuv444p"; }, 1.5, false,
       "The pixel format yuv444p is re-encoded."},
      {"10-bit H.264", [](LosslessFacts& f) { f.timestamps.pix_fmt = "yuv420p10le"; }, 1.5, false,
       "The pixel format yuv420p10le is re-encoded."},
      {"10-bit HEVC",
       [](LosslessFacts& f) {
         f.codec = "hevc";
         f.timestamps.pix_fmt = "yuv420p10le";
       },
       1.5, false, std::nullopt},
      {"full-range phone video", [](LosslessFacts& f) { f.timestamps.pix_fmt = "yuvj420p"; }, 1.5,
       false, std::nullopt},
      {"smooth motion blends at 2x", [](LosslessFacts&) {}, 2, true,
       "Smooth motion makes new frames."},
      {"smooth motion changes nothing at 0.125x from 240 fps",
       [](LosslessFacts& f) { f.frame_rate = 240; }, 0.125, true, std::nullopt},
      {"missing pts", [](LosslessFacts& f) { f.timestamps.missing_pts = true; }, 1.5, false,
       "Some video frames have no timestamps."},
      {"time base 1/10 at 25 fps",
       [](LosslessFacts& f) {
         f.frame_rate = 10;
         f.timestamps.time_base_den = 10;
       },
       2.5, false, "The video's time base (1/10) is too coarse for 25 fps."},
      {"time base 1/600 at 45 fps", [](LosslessFacts& f) { f.timestamps.time_base_den = 600; }, 1.5,
       false, std::nullopt},
      {"edit list starting inside a group of pictures",
       [](LosslessFacts& f) { f.timestamps.leading_discard = true; }, 1.5, false,
       "The video's edit list starts or ends inside a group of pictures."},
      {"edit list leaving out frames before others",
       [](LosslessFacts& f) { f.timestamps.inner_discard = true; }, 1.5, false,
       "The video's edit list starts or ends inside a group of pictures."},
      {"edit list leaving out the last frames of an uncounted stream",
       [](LosslessFacts& f) {
         f.timestamps.trailing_discard = 1;
         f.timestamps.packets = std::nullopt;
       },
       1.5, false, "The video's edit list starts or ends inside a group of pictures."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LosslessFacts facts = mp4_30fps();
    c.change(facts);
    const LosslessDecision decision = decide_lossless(facts, c.speed, c.smooth_motion);
    EXPECT_EQ(decision.reason, c.reason);
    EXPECT_EQ(decision.applied, !c.reason.has_value());
    if (decision.applied) {
      EXPECT_NEAR(decision.output_fps, *facts.frame_rate * c.speed, 1e-9);
      EXPECT_EQ(decision.frame_limit, std::nullopt);
    }
  }

  // An edit list that leaves out the stream's last packets: the copy stops before them.
  LosslessFacts trimmed = mp4_30fps();
  trimmed.timestamps.packets = 82;
  trimmed.timestamps.trailing_discard = 1;
  const LosslessDecision decision = decide_lossless(trimmed, 1.5, false);
  EXPECT_TRUE(decision.applied);
  EXPECT_EQ(decision.frame_limit, std::optional<std::uint64_t>(81));
}

TEST(LosslessRules, PacketReportsTellMissingTimestampsAndWhereTheEditListCuts) {
  const auto report = [](const std::string& packets) {
    return R"({"programs":[],"streams":[{"time_base":"1/600","pix_fmt":"yuvj420p",)"
           R"("nb_frames":"82"}],"packets":[)" +
           packets + "]}";
  };
  const std::string kept = R"({"pts":0,"flags":"K__"})";
  const std::string dropped = R"({"pts":1620,"flags":"__D"})";
  const std::string untimed = R"({"flags":"___"})";

  const VideoTimestamps plain = parse_video_timestamps(report(kept + "," + kept));
  EXPECT_EQ(plain.time_base_num, std::optional<std::int64_t>(1));
  EXPECT_EQ(plain.time_base_den, std::optional<std::int64_t>(600));
  EXPECT_EQ(plain.pix_fmt, std::optional<std::string>("yuvj420p"));
  EXPECT_EQ(plain.packets, std::optional<std::uint64_t>(82));
  EXPECT_FALSE(plain.missing_pts || plain.leading_discard || plain.inner_discard);
  EXPECT_EQ(plain.trailing_discard, 0u);

  const VideoTimestamps tail = parse_video_timestamps(report(kept + "," + dropped + "," + dropped));
  EXPECT_EQ(tail.trailing_discard, 2u);
  EXPECT_FALSE(tail.leading_discard || tail.inner_discard);

  EXPECT_TRUE(parse_video_timestamps(report(dropped + "," + kept)).leading_discard);
  EXPECT_TRUE(parse_video_timestamps(report(kept + "," + dropped + "," + kept)).inner_discard);
  EXPECT_TRUE(parse_video_timestamps(report(kept + "," + untimed)).missing_pts);
  EXPECT_TRUE(parse_video_timestamps(report(R"({"pts":"N/A","flags":"K__"})")).missing_pts);
  EXPECT_THROW(parse_video_timestamps("[]"), json::DecodeError);
}

TEST(LosslessArgs, TheVideoComesFromASecondOpeningWithScaledTimestampsAndIsCopied) {
  EncodeJob job{"/v/in.mp4", "/v/out.mp4", ContainerKind::Mp4, 1.5, AudioChoice::KeepPitch,
                true,        std::nullopt};
  job.copy_video = true;
  SourceFacts facts;
  facts.frame_rate = "30/1";
  facts.audio_stream = 1;
  const auto args = build_ffmpeg_args(job, facts);
  const auto after = [&args](const std::string& option) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == option) values.push_back(args[i + 1]);
    return values;
  };
  EXPECT_EQ(after("-i"), (std::vector<std::string>{"/v/in.mp4", "/v/in.mp4"}));
  EXPECT_EQ(after("-itsscale"), std::vector<std::string>{"0.6666666666666666"});
  EXPECT_EQ(after("-map"), (std::vector<std::string>{"1:v:0", "0:1"}));
  EXPECT_EQ(after("-c:v"), std::vector<std::string>{"copy"});
  EXPECT_TRUE(after("-bsf:v").empty());
  EXPECT_TRUE(after("-filter:v").empty());
  EXPECT_TRUE(after("-frames:v").empty());
  // The audio is re-timed exactly as for a re-encode.
  job.copy_video = false;
  const auto encoded = build_ffmpeg_args(job, facts);
  std::vector<std::string> encoded_audio;
  for (std::size_t i = 0; i + 1 < encoded.size(); ++i)
    if (encoded[i] == "-filter:a" || encoded[i] == "-c:a") encoded_audio.push_back(encoded[i + 1]);
  std::vector<std::string> copied_audio = after("-filter:a");
  for (const auto& codec : after("-c:a")) copied_audio.push_back(codec);
  EXPECT_EQ(copied_audio, encoded_audio);

  // With chapters, their list is the second input and the video's opening the third; a copy cut
  // short by an edit list stops after its packets.
  job.copy_video = true;
  job.video_frames = 81;
  job.audio = AudioChoice::Remove;
  facts.chapters = {Chapter{"1/1000", 0, 500, "One"}};
  const auto chaptered = build_ffmpeg_args(job, facts);
  const auto map = std::find(chaptered.begin(), chaptered.end(), "-map");
  ASSERT_NE(map, chaptered.end());
  EXPECT_EQ(*(map + 1), "2:v:0");
  const auto frames = std::find(chaptered.begin(), chaptered.end(), "-frames:v");
  ASSERT_NE(frames, chaptered.end());
  EXPECT_EQ(*(frames + 1), "81");
  EXPECT_NE(std::find(chaptered.begin(), chaptered.end(), "-an"), chaptered.end());
}

// ---- Real sources, real outputs ----

// The MD5 of every video packet, in the file's order, as FFmpeg's framemd5 muxer gives them.
std::vector<std::string> packet_hashes(const fs::path& file) {
  auto run = test::run_process({"ffmpeg", "-v", "error", "-i", file.string(), "-map", "0:v:0", "-c",
                                "copy", "-f", "framemd5", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::vector<std::string> hashes;
  std::size_t from = 0;
  while (from < run.out.size()) {
    std::size_t end = run.out.find('\n', from);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(from, end - from);
    from = end + 1;
    if (line.empty() || line.front() == '#') continue;
    hashes.push_back(line.substr(line.rfind(',') + 1));
  }
  return hashes;
}

// What must come through a copy untouched: the video stream's description, its rotation and
// the recording's date.
std::map<std::string, std::string> untouched_facts(const fs::path& file) {
  auto run = test::run_process(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
       "stream=codec_name,profile,width,height,pix_fmt,color_range,color_space,color_transfer,"
       "color_primaries:stream_side_data=rotation:format_tags=creation_time",
       "-of", "json", file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const json::Json report = json::parse_strict(run.out);
  std::map<std::string, std::string> facts;
  const auto add = [&facts](const json::Json& object, const std::string& prefix) {
    for (const auto& [key, value] : object.items()) {
      if (value.is_string()) facts[prefix + key] = value.get<std::string>();
      if (value.is_number()) facts[prefix + key] = value.dump();
    }
  };
  const json::Json& stream = report["streams"][0];
  add(stream, "");
  if (stream.contains("side_data_list")) {
    for (const auto& side : stream["side_data_list"]) add(side, "side:");
  }
  if (report.contains("format") && report["format"].contains("tags"))
    add(report["format"]["tags"], "tag:");
  return facts;
}

// The value of FFprobe's fraction text ("30000/1001", "1/600", "25"); 0 for a zero denominator.
double fraction_value(const std::string& text) {
  const auto slash = text.find('/');
  const double den = slash == std::string::npos ? 1.0 : std::stod(text.substr(slash + 1));
  return den == 0 ? 0.0 : std::stod(text.substr(0, slash)) / den;
}

// One entry of the first video stream as FFprobe writes it.
std::string video_stream_entry(const fs::path& file, const std::string& entry) {
  auto run = test::run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "stream=" + entry, "-of", "csv=p=0", file.string()});
  return run.out.substr(0, run.out.find('\n'));
}

double average_rate(const fs::path& file) {
  return fraction_value(video_stream_entry(file, "avg_frame_rate"));
}

// The pace of the video: the median step between its frames' presentation times. (A copied
// stream's last frame keeps its old length, which moves the average rate of a one-second clip by
// a few percent but not the pace of its frames.)
double frame_step(const fs::path& file) {
  auto run = test::run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                "packet=pts_time", "-of", "csv=p=0", file.string()});
  std::vector<double> times;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line != "N/A") times.push_back(std::stod(line));
  std::sort(times.begin(), times.end());
  std::vector<double> steps;
  for (std::size_t i = 1; i < times.size(); ++i) steps.push_back(times[i] - times[i - 1]);
  if (steps.empty()) return 0;
  std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2),
                   steps.end());
  return steps[steps.size() / 2];
}

// One tick of the video's time base, in seconds: how finely its timestamps can fall.
double time_base_tick(const fs::path& file) {
  return fraction_value(video_stream_entry(file, "time_base"));
}

struct LosslessSource {
  std::string name;
  std::function<fs::path()> source;
  std::string copy_name;
  std::vector<double> speeds;
  // Why the copy is refused at every listed speed; none where it is applied at each.
  std::optional<std::string> refused = std::nullopt;
  std::vector<AudioChoice> audio = {AudioChoice::KeepPitch, AudioChoice::FollowSpeed};
};

std::ostream& operator<<(std::ostream& out, const LosslessSource& c) {
  return out << c.name;
}

std::vector<std::string> lavfi(const std::string& rate, double secs, const std::string& size,
                               const std::vector<std::string>& codecs) {
  std::vector<std::string> args{
      "-f", "lavfi", "-i", fmt::format("testsrc=size={}:rate={}:duration={}", size, rate, secs),
      "-f", "lavfi", "-i", fmt::format("sine=frequency=440:sample_rate=48000:duration={}", secs)};
  args.insert(args.end(), codecs.begin(), codecs.end());
  return args;
}

// H.264 with B-frames (a decoding delay, written as an edit list in MP4 and MOV) and AAC, and a
// recording date.
const std::vector<std::string> kH264BFrames{
    "-c:v",      "libx264",
    "-preset",   "fast",
    "-bf",       "2",
    "-pix_fmt",  "yuv420p",
    "-c:a",      "aac",
    "-b:a",      "64k",
    "-metadata", "creation_time=2024-05-01T10:00:00.000000Z"};

fs::path h264_clip(const std::string& name, const std::string& rate, double secs) {
  return test::generated_clip(name, lavfi(rate, secs, "160x120", kH264BFrames));
}

// A copy cut at 0.5 s without re-encoding: its edit list starts after the keyframe, so the
// frames before the cut are decoded but not shown.
fs::path cut_inside_group() {
  const fs::path whole = test::generated_clip(
      "lossless-gop30.mp4", lavfi("30", 2, "160x120",
                                  {"-c:v", "libx264", "-preset", "ultrafast", "-g", "30",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac"}));
  return test::generated_clip("lossless-cut-inside-gop.mp4",
                              {"-ss", "0.5", "-i", whole.string(), "-c", "copy"});
}

const LosslessSource kGenerated[] = {
    {"Cfr30Mp4", [] { return h264_clip("lossless-30.mp4", "30", 1); }, "clip.mp4", {1.25, 1.5, 2}},
    {"NtscMov",
     [] { return h264_clip("lossless-ntsc.mov", "30000/1001", 1); },
     "clip.mov",
     {1.25, 1.5, 2}},
    {"Fps240Mp4", [] { return h264_clip("lossless-240.mp4", "240", 1); }, "clip.mp4", {0.125}},
    {"Fps60Mkv", [] { return h264_clip("lossless-60.mkv", "60", 1); }, "clip.mkv", {0.5, 2}},
    {"Vp9Webm",
     [] {
       return test::generated_clip(
           "lossless-vp9-v2.webm",
           lavfi("30", 1, "160x120",
                 {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-pix_fmt",
                  "yuv420p", "-c:a", "libopus", "-b:a", "48k"}));
     },
     "clip.webm",
     {1.25, 1.5, 2}},
    // PQ HDR in 10-bit HEVC: the colour tags come through with the untouched stream.
    {"HdrHevcMp4",
     [] {
       return test::generated_clip(
           "lossless-hdr.mp4",
           lavfi("30", 1, "160x120",
                 {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error",
                  "-pix_fmt", "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                  "smpte2084", "-colorspace", "bt2020nc", "-tag:v", "hvc1", "-c:a", "aac"}));
     },
     "clip.mp4",
     {1.5}},
    {"TooSlowForCopy",
     [] { return h264_clip("lossless-30.mp4", "30", 1); },
     "clip.mp4",
     {0.5},
     "It would play at 15 fps, outside 24 to 120 fps."},
    {"Avi",
     [] {
       return test::generated_clip(
           "lossless-avi.avi",
           lavfi("30", 1, "160x120", {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame"}));
     },
     "clip.avi",
     {1.5},
     "AVI files have no timestamps to scale."},
    {"OddSize",
     [] {
       return test::generated_clip(
           "lossless-odd.mp4",
           lavfi("30", 1, "161x121", {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
     },
     "clip.mp4",
     {1.5},
     "An odd picture size (161x121) is re-encoded."},
    {"EditListInsideGroup",
     cut_inside_group,
     "clip.mp4",
     {1.5},
     "The video's edit list starts or ends inside a group of pictures."},
};

const LosslessSource kShared[] = {
    // An iPad's recording: rotated 180 degrees, an edit list that leaves out the last frame.
    {"PhoneMovRotatedEditList",
     [] { return test::shared_media("IMG_0034.MOV"); },
     "clip.mov",
     {1.25, 1.5, 2}},
    // B-frames whose decoding delay an edit list takes back.
    {"Portrait",
     [] { return test::shared_media("portrait_1080x1920.mp4"); },
     "clip.mp4",
     {1.25, 1.5, 2}},
    // B-frames and no edit list: the video starts 2 frames after the audio. Rotated, 5.1 sound.
    {"Rotated51",
     [] { return test::shared_media("rot_1080p_aac51.mp4"); },
     "clip.mp4",
     {1.25, 1.5, 2}},
    {"Vp9OpusWebm",
     [] { return test::shared_media("trim_buck_bunny_vp9_opus.webm"); },
     "clip.webm",
     {1.25, 1.5, 2}},
    {"Vp8VorbisWebm",
     [] { return test::shared_media("bbb_vp8_vorbis.webm"); },
     "clip.webm",
     {1.25, 1.5, 2}},
    // Subtitles (SubRip and ASS) kept beside the copied video.
    {"MkvTwoSubtitles",
     [] { return test::shared_media("mkv_h264_aac_2subs.mkv"); },
     "clip.mkv",
     {1.25, 1.5, 2}},
    {"Widescreen10Fps",
     [] { return test::shared_media("awesome_widescreen.mov"); },
     "clip.mov",
     {2},
     "It would play at 20 fps, outside 24 to 120 fps.",
     {AudioChoice::KeepPitch}},
    {"XvidAvi",
     [] { return test::shared_media("xvid_mp3.avi"); },
     "clip.avi",
     {1.5},
     "AVI files have no timestamps to scale.",
     {AudioChoice::KeepPitch}},
};

void expect_lossless_rule_met(const LosslessSource& c) {
  TempDir dir;
  const fs::path source = test::copy_as(c.source(), dir / c.copy_name);
  const DecodedTiming video = test::decoded_timing(source, "v").value();
  const std::optional<DecodedTiming> audio = test::decoded_timing(source, "a");
  const double source_rate = average_rate(source);
  ASSERT_GT(source_rate, 0);
  const std::vector<std::string> source_packets = packet_hashes(source);
  const auto source_facts = untouched_facts(source);

  for (double speed : c.speeds) {
    for (AudioChoice choice : c.audio) {
      SCOPED_TRACE(fmt::format("{} at {}x, audio {}", c.name, speed, audio_choice_name(choice)));
      ProcessRequest request;
      request.input_path = source.string();
      request.speed = speed;
      request.audio = choice;
      request.lossless = true;
      request.output_dir = (dir / fmt::format("{}-{}", speed, audio_choice_name(choice))).string();
      fs::create_directories(*request.output_dir);
      ProcessManager manager;
      std::optional<ProcessResult> result;
      try {
        result = process_video([](const ProcessProgress&) {}, manager, request);
      } catch (const AppError& error) {
        ADD_FAILURE() << error.user_message() << " " << error.technical().value_or("");
        continue;
      }
      const fs::path output = result->output_path;
      EXPECT_EQ(result->lossless_applied, !c.refused.has_value());
      EXPECT_EQ(result->lossless_reason, c.refused);
      const DecodedTiming out_video = test::decoded_timing(output, "v").value();
      if (c.refused) {
        // Re-encoded as usual.
        EXPECT_NE(packet_hashes(output), source_packets);
        continue;
      }

      const double out_rate = source_rate * speed;
      const double frame = 1.0 / out_rate;
      EXPECT_EQ(result->frame_plan,
                describe_frame_plan(FramePlan{source_rate, out_rate, FrameFate::Kept}));
      // Every packet the output holds is the source's, in order, and every frame the source
      // shows is there.
      const std::vector<std::string> out_packets = packet_hashes(output);
      ASSERT_LE(out_packets.size(), source_packets.size());
      EXPECT_TRUE(std::equal(out_packets.begin(), out_packets.end(), source_packets.begin()))
          << "packets copied";
      EXPECT_EQ(out_video.frames, video.frames) << "frame count";
      EXPECT_NEAR(out_video.duration(), video.duration() / speed, frame + kRounding) << "video";
      // Matroska carries no gapless information: its start moves by the audio encoder's priming
      // (see retime_accuracy_test.cpp), which is the same at every speed.
      const std::string ext = fs::path(c.copy_name).extension().string();
      const double priming = ext == ".mkv" ? 0.027 : 0.0;
      EXPECT_NEAR(out_video.start, video.start / speed, frame + priming + kRounding)
          << "video start";
      // Each scaled timestamp is rounded to the source's time base, then to the output's (a
      // millisecond in Matroska, 1/600 s in some cameras' files).
      const double tick = std::max(time_base_tick(source), time_base_tick(output));
      EXPECT_NEAR(frame_step(output), frame, frame * 0.01 + tick) << "frame rate";
      EXPECT_EQ(untouched_facts(output), source_facts) << "untouched";
      // FFmpeg's decoder takes every frame without a complaint (FFprobe decoding them all; the
      // null muxer of `ffmpeg -f null` would complain of its own rounding instead).
      const auto decoded =
          test::run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                             "frame=pts", "-of", "csv=p=0", output.string()});
      EXPECT_EQ(decoded.exit_code, 0);
      EXPECT_EQ(decoded.err, "") << "decoding";

      if (!audio) continue;
      const auto out_audio = test::decoded_timing(output, "a");
      ASSERT_TRUE(out_audio.has_value()) << "no audio";
      EXPECT_NEAR(out_audio->duration(), audio->duration() / speed,
                  kAudioTolerance + priming + kRounding)
          << "audio";
      EXPECT_NEAR(out_audio->start - out_video.start, (audio->start - video.start) / speed,
                  frame + priming + kRounding)
          << "audio start";
      EXPECT_NEAR(out_video.end - out_audio->end, (video.end - audio->end) / speed,
                  frame + priming + kRounding)
          << "end gap";
    }
  }
}

class LosslessAccuracy : public ::testing::TestWithParam<LosslessSource> {};
class LosslessAccuracyShared : public ::testing::TestWithParam<LosslessSource> {};

TEST_P(LosslessAccuracy, CopiesEveryPacketInSyncOrSaysWhyNot) {
  expect_lossless_rule_met(GetParam());
}

TEST_P(LosslessAccuracyShared, CopiesEveryPacketInSyncOrSaysWhyNot) {
  VELORA_REQUIRE_SHARED_MEDIA();
  expect_lossless_rule_met(GetParam());
}

std::string source_name(const ::testing::TestParamInfo<LosslessSource>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Generated, LosslessAccuracy, ::testing::ValuesIn(kGenerated), source_name);
INSTANTIATE_TEST_SUITE_P(SharedMedia, LosslessAccuracyShared, ::testing::ValuesIn(kShared),
                         source_name);

}  // namespace
}  // namespace velora::media
