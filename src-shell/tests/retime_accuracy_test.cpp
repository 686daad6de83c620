// Re-timing accuracy: for every kind of source the engine accepts, at every speed with either
// pitch setting, the output is the source faster or slower and nothing else. Measured by
// decoding the output's timestamps with FFprobe:
//   video duration = source video duration / speed, within one output frame;
//   audio duration = source audio duration / speed, within 30 ms;
//   audio start and the end gap between audio and video = the source's / speed, within one
//   output frame;
//   the output frame rate never above the source's; the picture even-sized and never empty.
#include <cmath>
#include <functional>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "media/ffmpeg.hpp"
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
  std::vector<bool> pitches = {true, false};
  std::optional<double> tone =
      std::nullopt;  // the frequency of the tone the output's audio must carry
};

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
     {true, false},
     880.0},
    {"Avi",
     [] {
       return test::generated_clip("acc-avi.avi",
                                   av(pattern("25", 1), tone(44100, 1),
                                      {"-c:v", "mpeg4", "-q:v", "5", "-c:a", "libmp3lame"}));
     },
     "clip.avi"},
};

const SourceClass kShared[] = {
    {"VariableFrameRate",
     [] { return test::shared_media("cursed_vfr_noaudio.mp4"); },
     "clip.mp4",
     {0.5, 4},
     {true}},
    {"Surround51Rotated",
     [] { return test::shared_media("rot_1080p_aac51.mp4"); },
     "clip.mp4",
     {0.5, 2},
     {true, false}},
    {"XvidMp3Avi",
     [] { return test::shared_media("xvid_mp3.avi"); },
     "clip.avi",
     {0.25, 4},
     {true, false}},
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
  const double frame = 1.0 / source_rate;

  for (double speed : c.speeds) {
    for (bool pitch : c.pitches) {
      SCOPED_TRACE(fmt::format("{} at {}x, pitch {}", c.name, speed, pitch ? "kept" : "following"));
      ProcessRequest request;
      request.input_path = source.string();
      request.speed = speed;
      request.preserve_pitch = pitch;
      request.output_dir = (dir / fmt::format("{}-{}", speed, pitch)).string();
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
      EXPECT_NEAR(out_video.duration(), video.duration() / speed, frame + kRounding) << "video";
      EXPECT_LE(frame_rate_of(output), source_rate * 1.001) << "frame rate";
      const std::string size = test::picture_size(output);
      const int width = std::stoi(size.substr(0, size.find('x')));
      const int height = std::stoi(size.substr(size.find('x') + 1));
      EXPECT_TRUE(width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0) << size;

      if (!audio) continue;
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
      if (c.tone) {
        const double expected = pitch ? *c.tone : *c.tone * speed;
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

}  // namespace
}  // namespace velora::media
