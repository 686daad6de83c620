// Re-timing accuracy: for every kind of source the engine accepts, at every speed with each
// audio choice, the output is the source faster or slower and nothing else. Measured by
// decoding the output's timestamps with FFprobe:
//   video duration = source video duration / speed, within one output frame;
//   audio duration = source audio duration / speed, within 30 ms; no audio stream when removed;
//   audio start and the end gap between audio and video = the source's / speed, within one
//   output frame;
//   the output frame rate the planned one (never above the source's), every source frame shown
//   once where the plan keeps them all; the picture even-sized and never empty;
//   with smooth motion, more distinct pictures than the source when slowing down and moving
//   edges spread over several columns when speeding up.
#include <cmath>
#include <functional>
#include <map>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "json/json.hpp"
#include "media/ffmpeg.hpp"
#include "media/frame_plan.hpp"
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

struct SourceClass {
  std::string name;
  std::function<fs::path()> source;
  std::string copy_name;  // the name the run sees (decides the output family)
  std::vector<double> speeds = {0.25, 0.5, 1.5, 2, 4};
  std::vector<AudioChoice> audio = {AudioChoice::KeepPitch, AudioChoice::FollowSpeed};
  std::optional<double> tone =
      std::nullopt;  // the frequency of the tone the output's audio must carry
  bool smooth_motion = false;
};

const std::vector<AudioChoice> kEveryAudioChoice = {AudioChoice::KeepPitch,
                                                    AudioChoice::FollowSpeed, AudioChoice::Remove};

std::ostream& operator<<(std::ostream& out, const SourceClass& c) {
  return out << c.name;
}

// Video of the lavfi test pattern and a sine tone, in the codecs of the target family.
std::vector<std::string> av(const std::string& video, const std::string& audio,
                            const std::vector<std::string>& codecs) {
  std::vector<std::string> args{"-f", "lavfi", "-i", video};
  if (!audio.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", audio});
  args.insert(args.end(), codecs.begin(), codecs.end());
  return args;
}

const std::vector<std::string> kH264Aac{"-c:v",    "libx264", "-preset", "ultrafast", "-pix_fmt",
                                        "yuv420p", "-c:a",    "aac",     "-b:a",      "64k"};

std::string pattern(const std::string& rate, double secs, const std::string& size = "160x120") {
  return fmt::format("testsrc=size={}:rate={}:duration={}", size, rate, secs);
}

std::string tone(int rate, double secs, const std::string& layout = "mono", int hz = 440) {
  return fmt::format("sine=frequency={}:sample_rate={}:duration={},aformat=channel_layouts={}", hz,
                     rate, secs, layout);
}

fs::path surround_side() {
  return test::generated_clip("acc-51side.mkv", av(pattern("10", 1), tone(48000, 1, "5.1(side)"),
                                                   {"-c:v", "libx264", "-preset", "ultrafast",
                                                    "-pix_fmt", "yuv420p", "-c:a", "ac3"}));
}

fs::path surround_aac(const std::string& ext) {
  return test::generated_clip("acc-51aac." + ext,
                              av(pattern("10", 1), tone(48000, 1, "5.1(side)"), kH264Aac));
}

fs::path moving_edge() {
  return test::generated_clip(
      "acc-moving-edge.mp4",
      av("color=c=black:size=160x120:rate=30:duration=2,"
         "geq=lum='if(between(X-mod(N*6\\,160)\\,0\\,39)\\,235\\,16)':cb=128:cr=128",
         tone(48000, 2), kH264Aac));
}

// Pictures that differ from the one before (by more than coding noise); the first counts.
int distinct_pictures(const std::vector<std::string>& frames) {
  int count = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i == 0) {
      ++count;
      continue;
    }
    double difference = 0;
    for (std::size_t p = 0; p < frames[i].size(); ++p) {
      difference += std::abs(static_cast<unsigned char>(frames[i][p]) -
                             static_cast<unsigned char>(frames[i - 1][p]));
    }
    if (difference / static_cast<double>(frames[i].size()) > 1.0) ++count;
  }
  return count;
}

// Columns of the middle row neither black nor white: where an edge is spread out.
int soft_columns(const std::string& frame, int width, int height) {
  int count = 0;
  for (int x = 0; x < width; ++x) {
    const int value =
        static_cast<unsigned char>(frame[static_cast<std::size_t>(height / 2 * width + x)]);
    if (value > 48 && value < 208) ++count;
  }
  return count;
}

const SourceClass kGenerated[] = {
    {"Cfr25",
     [] {
       return test::generated_clip("acc-cfr25.mp4", av(pattern("25", 1), tone(48000, 1), kH264Aac));
     },
     "clip.mp4"},
    {"Ntsc",
     [] {
       return test::generated_clip("acc-ntsc.mov",
                                   av(pattern("30000/1001", 1), tone(48000, 1), kH264Aac));
     },
     "clip.mov"},
    // Frames at irregular times: every fifth and every seventh frame of a 30 fps pattern left out.
    {"IrregularTimestamps",
     [] {
       auto args = av(pattern("30", 1.5) + ",select='not(eq(mod(n\\,5)\\,1)+eq(mod(n\\,7)\\,3))'",
                      tone(48000, 1.5), kH264Aac);
       args.insert(args.end(), {"-fps_mode", "passthrough"});
       return test::generated_clip("acc-irregular.mkv", args);
     },
     "clip.mkv"},
    {"Fps5",
     [] {
       return test::generated_clip("acc-fps5.mp4", av(pattern("5", 2), tone(48000, 2), kH264Aac));
     },
     "clip.mp4"},
    {"Fps1",
     [] {
       return test::generated_clip("acc-fps1.mp4", av(pattern("1", 3), tone(48000, 3), kH264Aac));
     },
     "clip.mp4"},
    {"OnePixel",
     [] {
       return test::generated_clip(
           "acc-1x1.mp4",
           av("color=c=red:size=2x2:rate=10:duration=1,scale=1:1,format=yuv444p", tone(48000, 1),
              {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
     },
     "clip.mp4"},
    {"Stereo44k",
     [] {
       return test::generated_clip("acc-44k.mp4",
                                   av(pattern("10", 1), tone(44100, 1, "stereo"), kH264Aac));
     },
     "clip.mp4"},
    // The audio starts half a second after the video.
    {"LateAudio",
     [] {
       return test::generated_clip(
           "acc-late.mp4", {"-f", "lavfi", "-i", pattern("10", 2), "-itsoffset", "0.5", "-f",
                            "lavfi", "-i", tone(48000, 1.5), "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"});
     },
     "clip.mp4"},
    // AC-3 names its 5.1 (side) layout; AAC in Matroska leaves the layout to the bitstream.
    {"SurroundSideToMkv", surround_side, "clip.mkv"},
    {"SurroundSideToWebm", surround_side, "clip.webm"},
    {"SurroundUndeclaredToMkv", [] { return surround_aac("mkv"); }, "clip.mkv"},
    {"SurroundUndeclaredToWebm", [] { return surround_aac("mkv"); }, "clip.webm"},
    {"SurroundUndeclaredToMp4", [] { return surround_aac("mp4"); }, "clip.mp4"},
    // Two audio tracks, the second (880 Hz) flagged as the default.
    {"DefaultSecondTrack",
     [] {
       return test::generated_clip("acc-two-tracks.mkv", {"-f",
                                                          "lavfi",
                                                          "-i",
                                                          pattern("10", 1),
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          tone(48000, 1),
                                                          "-f",
                                                          "lavfi",
                                                          "-i",
                                                          tone(48000, 1, "mono", 880),
                                                          "-map",
                                                          "0",
                                                          "-map",
                                                          "1",
                                                          "-map",
                                                          "2",
                                                          "-disposition:a:0",
                                                          "0",
                                                          "-disposition:a:1",
                                                          "default",
                                                          "-c:v",
                                                          "libx264",
                                                          "-preset",
                                                          "ultrafast",
                                                          "-pix_fmt",
                                                          "yuv420p",
                                                          "-c:a",
                                                          "aac"});
     },
     "clip.mkv",
     {0.5, 2},
     {AudioChoice::KeepPitch, AudioChoice::FollowSpeed},
     880.0},
    {"Avi",
     [] {
       return test::generated_clip("acc-avi.avi",
                                   av(pattern("25", 1), tone(44100, 1),
                                      {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame"}));
     },
     "clip.avi"},
    // Phone slow motion: every frame shown once, at 30 fps.
    {"Fps120",
     [] {
       return test::generated_clip("acc-fps120.mp4",
                                   av(pattern("120", 1), tone(48000, 1), kH264Aac));
     },
     "clip.mp4",
     {0.25},
     {AudioChoice::KeepPitch}},
    {"Fps240",
     [] {
       return test::generated_clip("acc-fps240.mp4",
                                   av(pattern("240", 1), tone(48000, 1), kH264Aac));
     },
     "clip.mp4",
     {0.125},
     {AudioChoice::KeepPitch}},
    // Slowed below 24 fps: the source's rate, frames repeated.
    {"Fps30Repeated",
     [] {
       return test::generated_clip("acc-fps30.mp4", av(pattern("30", 1), tone(48000, 1), kH264Aac));
     },
     "clip.mp4",
     {0.5},
     {AudioChoice::KeepPitch}},
    // A minute as a timelapse: 6 s at 10x, 0.6 s at 100x.
    {"Timelapse",
     [] {
       return test::generated_clip("acc-minute.mp4",
                                   av(pattern("30", 60), tone(48000, 60), kH264Aac));
     },
     "clip.mp4",
     {10, 100},
     kEveryAudioChoice,
     440.0},
    {"SlowestSpeed",
     [] {
       return test::generated_clip("acc-slowest.mp4",
                                   av(pattern("25", 1), tone(48000, 1), kH264Aac));
     },
     "clip.mp4",
     {0.1},
     kEveryAudioChoice,
     440.0},
    // Timing faults of real recordings, at the speeds where they showed.
    // Audio whose timestamps have gaps (a phone's variable-rate recording) while its header
    // counts only the samples: its packets end 0.2 s after the length the header gives.
    {"AudioGapsShortHeader",
     [] {
       std::vector<std::string> codecs = kH264Aac;
       codecs.insert(codecs.end(), {"-af", "asetpts=PTS+(gte(T\\,0.5)*0.1+gte(T\\,1.2)*0.1)/TB"});
       return test::with_audio_header_length(
           "acc-audio-gaps.mp4",
           test::generated_clip("acc-audio-gaps-src.mp4",
                                av(pattern("30", 2), tone(48000, 1.8), codecs)),
           1.8);
     },
     "clip.mp4",
     {0.25, 1.5, 4}},
    // Audio running 45 ms past the end of the video, its header length cut to the video's.
    {"AudioPastVideoEnd",
     [] {
       return test::with_audio_header_length(
           "acc-audio-past.mp4",
           test::generated_clip("acc-audio-past-src.mp4",
                                av(pattern("30", 2), tone(48000, 2.045), kH264Aac)),
           2.0);
     },
     "clip.mp4",
     {0.25, 1.5, 4}},
    // Timestamps an editing application wrote: a 1/600 time base with frames of uneven
    // durations, so a base rate of 600/1 beside an average of about 17 fps, and B-frames.
    {"UnevenFramesBase600",
     [] {
       return test::generated_clip(
           "acc-base600.mp4", av("testsrc=size=160x120:rate=20:duration=2.5,settb=1/600,"
                                 "setpts='N*35+mod(N*N*13\\,23)'",
                                 tone(48000, 3),
                                 {"-fps_mode", "passthrough", "-video_track_timescale", "600",
                                  "-c:v", "libx264", "-preset", "medium", "-bf", "3", "-pix_fmt",
                                  "yuv420p", "-c:a", "aac", "-b:a", "64k"}));
     },
     "clip.mp4",
     {0.25, 1.5, 4}},
    // A recorder's WebM (VP9 and Opus written as a live stream): no duration anywhere.
    {"RecorderWebmWithoutDuration",
     [] {
       return test::generated_clip(
           "acc-recorder.webm",
           av(pattern("30", 2), tone(48000, 2),
              {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k",
               "-c:a", "libopus", "-b:a", "48k", "-live", "1"}));
     },
     "clip.webm",
     {0.25, 1.5, 4}},
    // A white bar moving 6 px a frame over black: interpolated frames differ from their
    // neighbours, blended ones have soft edges.
    {"SmoothSlowMotion", moving_edge, "clip.mp4", {0.5}, {AudioChoice::KeepPitch}, {}, true},
    {"SmoothTimelapse", moving_edge, "clip.mp4", {4}, {AudioChoice::KeepPitch}, {}, true},
};

const SourceClass kShared[] = {
    {"VariableFrameRate",
     [] { return test::shared_media("cursed_vfr_noaudio.mp4"); },
     "clip.mp4",
     {0.5, 4},
     {AudioChoice::KeepPitch}},
    {"Surround51Rotated",
     [] { return test::shared_media("rot_1080p_aac51.mp4"); },
     "clip.mp4",
     {0.5, 2},
     {AudioChoice::KeepPitch, AudioChoice::FollowSpeed}},
    {"XvidMp3Avi",
     [] { return test::shared_media("xvid_mp3.avi"); },
     "clip.avi",
     {0.25, 4},
     {AudioChoice::KeepPitch, AudioChoice::FollowSpeed}},
};

double frame_rate_of(const fs::path& file) {
  auto run =
      test::run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                         "stream=avg_frame_rate,r_frame_rate", "-of", "csv=p=0", file.string()});
  // "avg,r": the average rate unless it is unknown.
  const std::string text = run.out.substr(0, run.out.find_first_of("\n"));
  const auto parse = [](const std::string& rate) {
    const auto slash = rate.find('/');
    const double den = slash == std::string::npos ? 1.0 : std::stod(rate.substr(slash + 1));
    return den == 0 ? 0.0 : std::stod(rate.substr(0, slash)) / den;
  };
  const auto comma = text.find(',');
  double avg = parse(text.substr(comma + 1));
  double base = parse(text.substr(0, comma));
  return avg > 0 ? avg : base;
}

void expect_rule_met(const SourceClass& c) {
  TempDir dir;
  const fs::path source = test::copy_as(c.source(), dir / c.copy_name);
  const DecodedTiming video = test::decoded_timing(source, "v").value();
  const std::optional<DecodedTiming> audio = test::decoded_timing(source, "a");
  const double source_rate = frame_rate_of(source);
  ASSERT_GT(source_rate, 0);

  for (double speed : c.speeds) {
    for (AudioChoice choice : c.audio) {
      const std::string_view choice_name = audio_choice_name(choice);
      SCOPED_TRACE(fmt::format("{} at {}x, audio {}", c.name, speed, choice_name));
      ProcessRequest request;
      request.input_path = source.string();
      request.speed = speed;
      request.audio = choice;
      request.smooth_motion = c.smooth_motion;
      request.output_dir = (dir / fmt::format("{}-{}", speed, choice_name)).string();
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

      const DecodedTiming out_video = test::decoded_timing(output, "v").value();
      const double out_rate = planned_output_fps(source_rate, speed);
      const double frame = 1.0 / out_rate;
      EXPECT_NEAR(out_video.duration(), video.duration() / speed, frame + kRounding) << "video";
      EXPECT_LE(frame_rate_of(output), source_rate * 1.001) << "frame rate";
      EXPECT_NEAR(frame_rate_of(output), out_rate, out_rate * 0.01) << "planned frame rate";
      if (plan_frames(source_rate, speed, c.smooth_motion).fate == FrameFate::Kept) {
        EXPECT_EQ(out_video.frames, video.frames) << "every frame once";
      }
      if (c.smooth_motion && speed < 1) {
        EXPECT_GT(distinct_pictures(test::gray_frames(output, 160, 120)),
                  distinct_pictures(test::gray_frames(source, 160, 120)))
            << "interpolated pictures";
      }
      if (c.smooth_motion && speed > 1) {
        const auto source_frames = test::gray_frames(source, 160, 120);
        const auto frames = test::gray_frames(output, 160, 120);
        ASSERT_GT(frames.size(), 2u);
        EXPECT_LE(soft_columns(source_frames[source_frames.size() / 2], 160, 120), 1);
        EXPECT_GT(soft_columns(frames[frames.size() / 2], 160, 120), 1) << "blended edges";
      }
      const std::string size = test::picture_size(output);
      const int width = std::stoi(size.substr(0, size.find('x')));
      const int height = std::stoi(size.substr(size.find('x') + 1));
      EXPECT_TRUE(width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0) << size;

      if (!audio) continue;
      if (choice == AudioChoice::Remove) {
        EXPECT_EQ(test::stream_count(output, "audio"), 0) << "audio removed";
        continue;
      }
      const auto out_audio = test::decoded_timing(output, "a");
      ASSERT_TRUE(out_audio.has_value()) << "no audio";
      // Matroska and AVI carry no gapless information: the encoder's priming (one audio frame,
      // about 21 ms of AAC, 26 ms of MP3) stays in the decoded audio and its final frame is
      // decoded whole. So the decoded audio may start and end up to one audio frame away from
      // the content, in the output as in a source of the same kind (whose fill is stretched
      // with it).
      const std::string ext = fs::path(c.copy_name).extension().string();
      const double priming = ext == ".mkv" || ext == ".avi" ? 0.027 : 0.0;
      EXPECT_NEAR(out_audio->duration(), audio->duration() / speed,
                  kAudioTolerance + priming + kRounding)
          << "audio";
      EXPECT_NEAR(out_audio->start - out_video.start, (audio->start - video.start) / speed,
                  frame + priming + kRounding)
          << "audio start";
      EXPECT_NEAR(out_video.end - out_audio->end, (video.end - audio->end) / speed,
                  frame + priming + kRounding)
          << "end gap";
      const double expected_tone =
          c.tone && choice == AudioChoice::FollowSpeed ? *c.tone * speed : c.tone.value_or(0);
      // A tone raised past what 48 kHz audio holds cannot be measured.
      if (c.tone && expected_tone < 12000) {
        const double expected = expected_tone;
        auto measured = test::tone_frequency(output);
        ASSERT_TRUE(measured.has_value());
        EXPECT_NEAR(*measured, expected, expected * 0.01) << "tone";
      }
    }
  }
}

class RetimeAccuracy : public ::testing::TestWithParam<SourceClass> {};
class RetimeAccuracyShared : public ::testing::TestWithParam<SourceClass> {};

TEST_P(RetimeAccuracy, MeetsTheRuleAtEverySpeedAndPitch) {
  expect_rule_met(GetParam());
}

TEST_P(RetimeAccuracyShared, MeetsTheRuleAtEverySpeedAndPitch) {
  VELORA_REQUIRE_SHARED_MEDIA();
  expect_rule_met(GetParam());
}

std::string class_name(const ::testing::TestParamInfo<SourceClass>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Generated, RetimeAccuracy, ::testing::ValuesIn(kGenerated), class_name);
INSTANTIATE_TEST_SUITE_P(SharedMedia, RetimeAccuracyShared, ::testing::ValuesIn(kShared),
                         class_name);

// Subtitles: every track the output family holds is kept, in order, with its language and its
// default and forced flags, and each cue starts and lasts 1 / speed as long as in the source.

struct Cue {
  double start = 0;
  double duration = 0;
};

struct SubtitleStream {
  std::string codec;
  std::string language;
  int default_flag = 0;
  int forced_flag = 0;
  std::vector<Cue> cues;
};

std::vector<SubtitleStream> subtitle_streams(const fs::path& file) {
  auto streams = test::run_process(
      {"ffprobe", "-v", "error", "-select_streams", "s", "-show_entries",
       "stream=index,codec_name:stream_tags=language:stream_disposition=default,forced", "-of",
       "json", file.string()});
  auto packets = test::run_process({"ffprobe", "-v", "error", "-select_streams", "s",
                                    "-show_entries", "packet=stream_index,pts_time,duration_time",
                                    "-of", "json", file.string()});
  EXPECT_EQ(streams.exit_code, 0) << streams.err;
  EXPECT_EQ(packets.exit_code, 0) << packets.err;
  std::vector<SubtitleStream> out;
  std::map<int, std::size_t> position;
  const json::Json stream_report = json::parse_strict(streams.out);
  const json::Json packet_report = json::parse_strict(packets.out);
  for (const auto& stream : stream_report["streams"]) {
    SubtitleStream entry;
    entry.codec = stream["codec_name"].get<std::string>();
    if (stream.contains("tags") && stream["tags"].contains("language"))
      entry.language = stream["tags"]["language"].get<std::string>();
    entry.default_flag = stream["disposition"]["default"].get<int>();
    entry.forced_flag = stream["disposition"]["forced"].get<int>();
    position[stream["index"].get<int>()] = out.size();
    out.push_back(std::move(entry));
  }
  for (const auto& packet : packet_report["packets"]) {
    out[position.at(packet["stream_index"].get<int>())].cues.push_back(
        Cue{std::stod(packet["pts_time"].get<std::string>()),
            std::stod(packet["duration_time"].get<std::string>())});
  }
  return out;
}

struct ChapterMark {
  double start = 0;
  double end = 0;
  std::string title;
};

std::vector<ChapterMark> chapters_of(const fs::path& file) {
  auto run =
      test::run_process({"ffprobe", "-v", "error", "-show_chapters", "-of", "json", file.string()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const json::Json report = json::parse_strict(run.out);
  std::vector<ChapterMark> out;
  for (const auto& chapter : report["chapters"]) {
    out.push_back({std::stod(chapter["start_time"].get<std::string>()),
                   std::stod(chapter["end_time"].get<std::string>()),
                   chapter.contains("tags") && chapter["tags"].contains("title")
                       ? chapter["tags"]["title"].get<std::string>()
                       : std::string()});
  }
  return out;
}

// The "Style:" lines of the ASS header of subtitle track `track`.
std::string ass_styles(const fs::path& file, int track) {
  auto run = test::run_process({"ffmpeg", "-v", "error", "-i", file.string(), "-map",
                                fmt::format("0:s:{}", track), "-c", "copy", "-f", "ass", "-"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  std::string styles;
  std::size_t from = 0;
  while (from < run.out.size()) {
    std::size_t end = run.out.find('\n', from);
    if (end == std::string::npos) end = run.out.size();
    const std::string line = run.out.substr(from, end - from);
    if (line.starts_with("Style:")) styles += line + "\n";
    from = end + 1;
  }
  return styles;
}

// A two-second clip with two text tracks in the family's own subtitle format: English (default)
// and French (forced), with cues at different times, and two titled chapters.
fs::path subtitled_clip(const std::string& ext) {
  TempDir dir;
  test::write_file(dir / "en.srt",
                   "1\n00:00:00,200 --> 00:00:00,600\nFirst\n\n"
                   "2\n00:00:01,200 --> 00:00:01,800\nLast\n\n");
  test::write_file(dir / "fr.srt",
                   "1\n00:00:00,400 --> 00:00:01,000\nPremier\n\n"
                   "2\n00:00:01,440 --> 00:00:01,900\nDernier\n\n");
  test::write_file(dir / "chapters.txt",
                   ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=800\ntitle=Opening\n"
                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=800\nEND=2000\ntitle=Harbour\n");
  const bool webm = ext == "webm";
  std::vector<std::string> args{"-f", "lavfi", "-i", pattern("25", 2),
                                "-f", "lavfi", "-i", tone(48000, 2)};
  for (const char* input : {"en.srt", "fr.srt", "chapters.txt"})
    args.insert(args.end(), {"-i", (dir / input).string()});
  args.insert(args.end(),
              {"-map", "0", "-map", "1", "-map", "2", "-map", "3", "-map_chapters", "4"});
  if (webm) {
    args.insert(args.end(),
                {"-c:v", "libvpx-vp9", "-cpu-used", "8", "-c:a", "libopus", "-c:s", "webvtt"});
  } else {
    args.insert(args.end(), kH264Aac.begin(), kH264Aac.end());
    args.insert(args.end(), {"-c:s", ext == "mkv" ? "srt" : "mov_text"});
  }
  args.insert(args.end(), {"-metadata:s:s:0", "language=eng", "-metadata:s:s:1", "language=fra",
                           "-disposition:s:0", "default", "-disposition:s:1", "forced"});
  return test::generated_clip("subs-two-v2." + ext, args);
}

struct SubtitledSource {
  std::string name;
  std::function<fs::path()> source;
  std::string copy_name;
  bool ass = false;  // an ASS track whose styles must come through
};

std::ostream& operator<<(std::ostream& out, const SubtitledSource& c) {
  return out << c.name;
}

class SubtitleTiming : public ::testing::TestWithParam<SubtitledSource> {};

TEST_P(SubtitleTiming, TracksAreKeptInOrderAndEveryCueAndChapterFollowsTheSpeed) {
  const SubtitledSource& c = GetParam();
  if (c.name.starts_with("shared")) {
    VELORA_REQUIRE_SHARED_MEDIA();
  }
  TempDir dir;
  const fs::path source = test::copy_as(c.source(), dir / c.copy_name);
  const std::vector<SubtitleStream> before = subtitle_streams(source);
  ASSERT_FALSE(before.empty());
  const std::vector<ChapterMark> chapters = chapters_of(source);
  for (double speed : {0.5, 2.0}) {
    SCOPED_TRACE(fmt::format("{} at {}x", c.name, speed));
    ProcessRequest request;
    request.input_path = source.string();
    request.speed = speed;
    request.output_dir = (dir / fmt::format("{}", speed)).string();
    fs::create_directories(*request.output_dir);
    ProcessManager manager;
    const fs::path output =
        process_video([](const ProcessProgress&) {}, manager, request).output_path;

    const std::vector<SubtitleStream> after = subtitle_streams(output);
    ASSERT_EQ(after.size(), before.size());
    const double frame = 1.0 / planned_output_fps(frame_rate_of(source), speed);
    for (std::size_t t = 0; t < before.size(); ++t) {
      SCOPED_TRACE(fmt::format("track {}", t));
      EXPECT_EQ(after[t].language, before[t].language);
      EXPECT_EQ(after[t].default_flag, before[t].default_flag);
      EXPECT_EQ(after[t].forced_flag, before[t].forced_flag);
      ASSERT_FALSE(after[t].cues.empty());
      ASSERT_FALSE(before[t].cues.empty());
      for (const auto& [got, want] : {std::pair{after[t].cues.front(), before[t].cues.front()},
                                      std::pair{after[t].cues.back(), before[t].cues.back()}}) {
        EXPECT_NEAR(got.start, want.start / speed, frame + kRounding) << "cue start";
        EXPECT_NEAR(got.duration, want.duration / speed, frame + kRounding) << "cue length";
      }
    }
    const std::vector<ChapterMark> marks = chapters_of(output);
    ASSERT_EQ(marks.size(), chapters.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
      EXPECT_EQ(marks[i].title, chapters[i].title);
      EXPECT_NEAR(marks[i].start, chapters[i].start / speed, kRounding) << "chapter start";
      EXPECT_NEAR(marks[i].end, chapters[i].end / speed, kRounding) << "chapter end";
    }
    if (c.ass) {
      const std::string styles = ass_styles(source, 1);
      EXPECT_NE(styles, "");
      EXPECT_EQ(ass_styles(output, 1), styles);
    }
  }
}

const SubtitledSource kSubtitled[] = {
    {"mp4_mov_text", [] { return subtitled_clip("mp4"); }, "subs.mp4"},
    {"mkv_subrip", [] { return subtitled_clip("mkv"); }, "subs.mkv"},
    {"webm_webvtt", [] { return subtitled_clip("webm"); }, "subs.webm"},
    {"shared_mkv_srt_and_ass", [] { return test::shared_media("mkv_h264_aac_2subs.mkv"); },
     "two-subs.mkv", true},
    {"shared_mp4_100_tracks", [] { return test::shared_media("many_tracks_100subs_noaudio.mp4"); },
     "many.mp4"},
};

std::string subtitled_name(const ::testing::TestParamInfo<SubtitledSource>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Sources, SubtitleTiming, ::testing::ValuesIn(kSubtitled), subtitled_name);

}  // namespace
}  // namespace velora::media
