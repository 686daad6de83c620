/*
 * Checks how the description of an encode becomes an FFmpeg argument list, without running FFmpeg,
 * so the sample paths need not exist. An EncodeJob says what is wanted and SourceFacts what is
 * known of the input; build_ffmpeg_args joins both into one list. The first test compares complete
 * lists, and later ones vary single facts and look at the options they affect. Order counts in
 * these lists, since FFmpeg applies options to the next file named after them. The last tests
 * cover the tempo chains and frame rates that end up in the filters.
 */
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string_view>

#include <gtest/gtest.h>

#include "error.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/frame_plan.hpp"

namespace velora::media {
namespace {

using Args = std::vector<std::string>;

// Joins the parts in the order given, so an expected list can be read as input, video, audio, tags
// and output.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The argument that follows `option`; empty when the option is absent.
std::string value_after(const Args& args, std::string_view option) {
  auto it = std::find(args.begin(), args.end(), option);
  // An option at the very end has no value and gives an empty text as well. Only the first
  // occurrence is looked at, which matters for options that are repeated, such as -map.
  return it == args.end() || it + 1 == args.end() ? std::string() : *(it + 1);
}

// -y and -nostdin belong together: with no input to answer a question, FFmpeg must not ask before
// it replaces the output. -progress pipe:1 sends the progress to stdout, and -nostats turns off
// the usual status line.
const Args kHead = {"-hide_banner", "-y",     "-i",       "/v/in.x",
                    "-progress",    "pipe:1", "-nostats", "-nostdin"};
// yuv420p stores colour at half the width and height, so pictures with an odd side need the crop
// or pad tested further down.
const Args kX264 = {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"};
// For libvpx-vp9, -b:v 0 is what makes -crf a constant quality; with a bitrate set it would only
// be a limit on quality.
const Args kVp9 = {"-c:v", "libvpx-vp9", "-crf", "32",        "-b:v",
                   "0",    "-row-mt",    "1",    "-cpu-used", "4"};
// Used when there are no subtitles or chapters to carry over. Chapters copied as they are would
// keep the times of the original speed, so -map_chapters -1 turns them off.
const Args kDropUntimed = {"-sn", "-dn", "-map_chapters", "-1"};
// -map_metadata 0 copies the tags of the source. The three empty values then delete the brand
// tags, which describe the old container and not the new file.
const Args kKeepTags = {
    "-map_metadata",  "0",         "-metadata",         "major_brand=", "-metadata",
    "minor_version=", "-metadata", "compatible_brands="};

// Where the pitch is kept, atempo changes the length and asetpts sets the start.
// PTS-STARTPTS+STARTPTS/2 puts sound that began at 1 s to 0.5 s, just as setpts=PTS/2 does with
// the picture, so the two stay together.
TEST(FfmpegArgs, CompleteListsPerKindAudioAndPitch) {
  struct Case {
    const char* name;
    ContainerKind kind;
    // A source without audio gets -an whatever the audio choice says, as the WebM 1.5x and MP4
    // 1.25x rows show with different choices.
    bool has_audio;
    AudioChoice audio;
    double speed;
    // The container decides the codecs: Opus for WebM, MP3 for AVI, AAC for the others. AVI also
    // gets -bf 0, as it stores no presentation times to put B-frames back in order. Only MP4 gets
    // faststart, which moves the index to the front.
    Args expected;
  };
  // Where the pitch follows, asetrate only relabels the samples: 48000*0.75 plays them at 36000
  // Hz, slower and lower, and the second aresample returns to 48000. The first one is needed so
  // that the 48000 in the formula is true for every source.
  const Case cases[] = {
      {"mp4 audio pitch kept 2x", ContainerKind::Mp4, true, AudioChoice::KeepPitch, 2.0,
       concat({kHead,
               {"-filter:v", "setpts=PTS/2"},
               kX264,
               {"-filter:a", "aresample=async=1,atempo=2,asetpts=PTS-STARTPTS+STARTPTS/2", "-c:a",
                "aac", "-b:a", "192k"},
               kDropUntimed,
               kKeepTags,
               {"-movflags", "+faststart+use_metadata_tags", "-f", "mp4", "/v/out.x"}})},
      {"webm without audio 1.5x", ContainerKind::WebM, false, AudioChoice::KeepPitch, 1.5,
       concat({kHead,
               {"-filter:v", "setpts=PTS/1.5"},
               kVp9,
               {"-an"},
               kDropUntimed,
               kKeepTags,
               {"-f", "webm", "/v/out.x"}})},
      {"mov audio pitch follows 0.75x", ContainerKind::Mov, true, AudioChoice::FollowSpeed, 0.75,
       concat({kHead,
               {"-filter:v", "setpts=PTS/0.75"},
               kX264,
               {"-filter:a", "aresample=48000,asetrate=48000*0.75,aresample=48000", "-c:a", "aac",
                "-b:a", "192k"},
               kDropUntimed,
               kKeepTags,
               {"-movflags", "+use_metadata_tags", "-f", "mov", "/v/out.x"}})},
      {"avi audio pitch kept 3x", ContainerKind::Avi, true, AudioChoice::KeepPitch, 3.0,
       concat(
           {kHead,
            {"-filter:v", "setpts=PTS/3"},
            kX264,
            {"-bf", "0"},
            {"-filter:a", "aresample=async=1,atempo=2,atempo=1.5,asetpts=PTS-STARTPTS+STARTPTS/3",
             "-c:a", "libmp3lame", "-b:a", "192k"},
            kDropUntimed,
            kKeepTags,
            {"-f", "avi", "/v/out.x"}})},
      {"mkv audio pitch kept 0.25x", ContainerKind::Mkv, true, AudioChoice::KeepPitch, 0.25,
       concat({kHead,
               {"-filter:v", "setpts=PTS/0.25"},
               kX264,
               {"-filter:a",
                "aresample=async=1,atempo=0.5,atempo=0.5,asetpts=PTS-STARTPTS+STARTPTS/0.25",
                "-c:a", "aac", "-b:a", "192k"},
               kDropUntimed,
               kKeepTags,
               {"-f", "matroska", "/v/out.x"}})},
      {"webm audio pitch follows 4x", ContainerKind::WebM, true, AudioChoice::FollowSpeed, 4.0,
       concat({kHead,
               {"-filter:v", "setpts=PTS/4"},
               kVp9,
               {"-filter:a", "aresample=48000,asetrate=48000*4,aresample=48000", "-c:a", "libopus",
                "-b:a", "128k"},
               kDropUntimed,
               kKeepTags,
               {"-f", "webm", "/v/out.x"}})},
      {"mp4 audio removed 10x", ContainerKind::Mp4, true, AudioChoice::Remove, 10.0,
       concat({kHead,
               {"-filter:v", "setpts=PTS/10"},
               kX264,
               {"-an"},
               kDropUntimed,
               kKeepTags,
               {"-movflags", "+faststart+use_metadata_tags", "-f", "mp4", "/v/out.x"}})},
      {"mkv audio pitch kept 0.1x", ContainerKind::Mkv, true, AudioChoice::KeepPitch, 0.1,
       concat({kHead,
               {"-filter:v", "setpts=PTS/0.1"},
               kX264,
               {"-filter:a",
                "aresample=async=1,atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.8,"
                "asetpts=PTS-STARTPTS+STARTPTS/0.1",
                "-c:a", "aac", "-b:a", "192k"},
               kDropUntimed,
               kKeepTags,
               {"-f", "matroska", "/v/out.x"}})},
      {"webm audio pitch follows 100x", ContainerKind::WebM, true, AudioChoice::FollowSpeed, 100.0,
       concat({kHead,
               {"-filter:v", "setpts=PTS/100"},
               kVp9,
               {"-filter:a", "aresample=48000,asetrate=48000*100,aresample=48000", "-c:a",
                "libopus", "-b:a", "128k"},
               kDropUntimed,
               kKeepTags,
               {"-f", "webm", "/v/out.x"}})},
      {"mp4 without audio 1.25x", ContainerKind::Mp4, false, AudioChoice::FollowSpeed, 1.25,
       concat({kHead,
               {"-filter:v", "setpts=PTS/1.25"},
               kX264,
               {"-an"},
               kDropUntimed,
               kKeepTags,
               {"-movflags", "+faststart+use_metadata_tags", "-f", "mp4", "/v/out.x"}})},
  };
  for (const auto& c : cases) {
    // The picture has even sides, so no crop or pad gets into the expected filters.
    EXPECT_EQ(build_ffmpeg_args({.input = "/v/in.x",
                                 .output = "/v/out.x",
                                 .kind = c.kind,
                                 .speed = c.speed,
                                 .audio = c.audio,
                                 .has_audio = c.has_audio,
                                 .picture = PictureSize{160, 120}}),
              c.expected)
        << c.name;
  }
}

TEST(FfmpegArgs, SourceFactsShapeTheFilters) {
  // Every row starts from this 2x MKV job with its pitch kept and changes only what its name
  // speaks of.
  const EncodeJob base{.input = "/v/in.x",
                       .output = "/v/out.x",
                       .kind = ContainerKind::Mkv,
                       .speed = 2.0,
                       .audio = AudioChoice::KeepPitch,
                       .has_audio = true,
                       .picture = PictureSize{160, 120}};
  struct Case {
    const char* name;
    // Edits the row's own copies of the job and the facts, before the arguments are built.
    std::function<void(EncodeJob&, SourceFacts&)> change;
    std::string option;
    // Empty means that the option must be absent, since value_after gives an empty text then.
    std::string value;
  };
  const Case cases[] = {
      {"frame rate kept", [](EncodeJob&, SourceFacts& f) { f.frame_rate = "30000/1001"; },
       "-filter:v", "setpts=PTS/2,fps=30000/1001"},
      {"frame rate kept: a late first frame stays late",
       [](EncodeJob& j, SourceFacts& f) {
         // MP4 shows what a kept rate needs besides the fps filter: with vfr FFmpeg does not fill
         // the time before a late first frame with copies of it.
         j.kind = ContainerKind::Mp4;
         f.frame_rate = "24/1";
       },
       "-fps_mode", "vfr"},
      {"frame rate kept into AVI: no start to keep",
       [](EncodeJob& j, SourceFacts& f) {
         // The same facts with AVI as the target must not bring the option in.
         j.kind = ContainerKind::Avi;
         f.frame_rate = "24/1";
       },
       "-fps_mode", ""},
      {"slowed from a fast source: every frame once at the source's rate times the speed",
       [](EncodeJob& j, SourceFacts& f) {
         // 240 fps times 0.125 is 30 fps, so each source frame is shown exactly once.
         j.speed = 0.125;
         f.frame_rate = "240/1";
       },
       "-filter:v", "setpts=PTS/0.125,fps=30/1"},
      {"slowed below 24 fps: the source's rate",
       [](EncodeJob& j, SourceFacts& f) {
         // 30 fps times 0.5 would be 15 fps, below the limit of 24, so the rate stays at 30 and
         // frames repeat.
         j.speed = 0.5;
         f.frame_rate = "30/1";
       },
       "-filter:v", "setpts=PTS/0.5,fps=30/1"},
      {"a fast source sped up: no more than 120 fps",
       [](EncodeJob&, SourceFacts& f) { f.frame_rate = "240/1"; }, "-filter:v",
       "setpts=PTS/2,fps=120/1"},
      {"smooth motion where frames would repeat: interpolated up to the output's rate",
       [](EncodeJob& j, SourceFacts& f) {
         // The numbers of the row before last, but the missing frames are now computed by
         // minterpolate. The closing fps filter still fixes the rate.
         j.speed = 0.5;
         j.smooth_motion = true;
         f.frame_rate = "30/1";
       },
       "-filter:v", "setpts=PTS/0.5,minterpolate=fps=30/1:mi_mode=mci,fps=30/1"},
      {"smooth motion where frames would be dropped: blended into the ones kept",
       [](EncodeJob& j, SourceFacts& f) {
         // At 4x with the rate kept, four source frames fall on each output frame, so tmix
         // averages four. It must run before fps drops the rest.
         j.speed = 4;
         j.smooth_motion = true;
         f.frame_rate = "30000/1001";
       },
       "-filter:v", "setpts=PTS/4,tmix=frames=4,fps=30000/1001"},
      {"smooth motion blends at most 8 frames",
       [](EncodeJob& j, SourceFacts& f) {
         // Thirty source frames fall on each output frame here, but the blend stops at eight.
         j.speed = 30;
         j.smooth_motion = true;
         f.frame_rate = "30/1";
       },
       "-filter:v", "setpts=PTS/30,tmix=frames=8,fps=30/1"},
      {"smooth motion where every frame is kept: nothing to smooth",
       [](EncodeJob& j, SourceFacts& f) {
         // 240 times 0.125 gives 30 fps with no frame repeated or dropped, so the filter equals
         // the one without smooth motion.
         j.speed = 0.125;
         j.smooth_motion = true;
         f.frame_rate = "240/1";
       },
       "-filter:v", "setpts=PTS/0.125,fps=30/1"},
      {"smooth motion without a known rate: nothing to plan by",
       [](EncodeJob& j, SourceFacts&) { j.smooth_motion = true; }, "-filter:v", "setpts=PTS/2"},
      {"audio length known: padded, then cut to the re-timed length",
       [](EncodeJob&, SourceFacts& f) { f.audio_secs = 3.0; }, "-filter:a",
       "aresample=async=1,apad=pad_dur=0.1,atempo=2,asetpts=PTS-STARTPTS+STARTPTS/2,"
       "atrim=duration=1.5"},
      {"audio length known, pitch following: cut to the re-timed length",
       [](EncodeJob& j, SourceFacts& f) {
         // 3 s at 2x is 1.5 s, the value given to atrim. The kept-pitch row above also pads the
         // sound by 0.1 s first, so there is something left to cut if atempo comes out short.
         f.audio_secs = 3.0;
         j.audio = AudioChoice::FollowSpeed;
       },
       "-filter:a", "aresample=48000,asetrate=48000*2,aresample=48000,atrim=duration=1.5"},
      {"undeclared 5.1 named",
       [](EncodeJob& j, SourceFacts& f) {
         f.audio_channels = 6;
         // Six channels without a declared layout are named first, so that the filters behind know
         // which channel is which.
         f.audio_layout_declared = false;
         j.audio = AudioChoice::FollowSpeed;
       },
       "-filter:a",
       "aformat=channel_layouts=5.1(side),aresample=48000,asetrate=48000*2,aresample=48000"},
      {"surround into Opus",
       [](EncodeJob& j, SourceFacts& f) {
         // The list holds the layouts offered to the Opus encoder. 5.1(side) is not among them, so
         // aformat has to turn such sound into one that is, as the last step.
         j.kind = ContainerKind::WebM;
         f.audio_channels = 6;
         j.audio = AudioChoice::FollowSpeed;
       },
       "-filter:a",
       "aresample=48000,asetrate=48000*2,aresample=48000,"
       "aformat=channel_layouts=mono|stereo|3.0|quad|5.0|5.1|6.1|7.1"},
      {"stereo into Opus as it is",
       [](EncodeJob& j, SourceFacts& f) {
         j.kind = ContainerKind::WebM;
         // Two channels need no such list, so the chain ends with the resampling.
         f.audio_channels = 2;
         j.audio = AudioChoice::FollowSpeed;
       },
       "-filter:a", "aresample=48000,asetrate=48000*2,aresample=48000"},
      {"one track: no map",
       [](EncodeJob&, SourceFacts& f) {
         // With a single track FFmpeg's own choice is already the right one, so no -map is
         // written.
         f.audio_tracks = 1;
         f.audio_stream = 1;
       },
       "-map", ""},
      {"several tracks, audio removed: no map",
       [](EncodeJob& j, SourceFacts& f) {
         // There are two tracks to choose from, but the sound is dropped anyway, so the streams
         // need no naming.
         f.audio_tracks = 2;
         f.audio_stream = 2;
         j.audio = AudioChoice::Remove;
       },
       "-map", ""},
      {"several tracks: the chosen one mapped",
       [](EncodeJob&, SourceFacts& f) {
         // value_after sees only the first -map, which names the video; the map of the sound is
         // checked after the loop. Once one -map is given FFmpeg chooses nothing by itself, so the
         // video must be named too.
         f.audio_tracks = 2;
         f.audio_stream = 2;
       },
       "-map", "0:v:0"},
  };
  for (const auto& c : cases) {
    // Fresh copies for each row, so a change cannot leak into the next one.
    EncodeJob job = base;
    SourceFacts facts;
    c.change(job, facts);
    EXPECT_EQ(value_after(build_ffmpeg_args(job, facts), c.option), c.value) << c.name;
  }
  // The second map names the chosen track by its stream number.
  SourceFacts two;
  two.audio_tracks = 2;
  two.audio_stream = 2;
  const Args args = build_ffmpeg_args(base, two);
  // In "0:2" the 2 counts all streams of input 0, not just the audio tracks, so it equals
  // audio_stream.
  const auto audio_map = std::find(args.begin(), args.end(), "0:2");
  ASSERT_NE(audio_map, args.end());
  // Stepping back one is possible because the list begins with the fixed head, so "0:2" cannot be
  // its first entry.
  EXPECT_EQ(*(audio_map - 1), "-map");
}

TEST(FfmpegArgs, OddPicturesAreCroppedToEvenForLibx264Only) {
  // Builds a 2x job without audio and returns just its video filter, so the rows vary only in
  // container and picture size.
  auto video_filter = [](ContainerKind kind, std::optional<PictureSize> picture) {
    Args args = build_ffmpeg_args({.input = "/v/in.x",
                                   .output = "/v/out.x",
                                   .kind = kind,
                                   .speed = 2.0,
                                   .audio = AudioChoice::KeepPitch,
                                   .has_audio = false,
                                   .picture = picture});
    return value_after(args, "-filter:v");
  };
  // trunc(iw/2)*2 rounds down to even: a width of 161 becomes 160, and 120 stays. Both sides are
  // always written, so one text fits every odd picture.
  const std::string cropped = "setpts=PTS/2,crop=trunc(iw/2)*2:trunc(ih/2)*2";
  EXPECT_EQ(video_filter(ContainerKind::Mp4, PictureSize{161, 120}), cropped);
  EXPECT_EQ(video_filter(ContainerKind::Mkv, PictureSize{160, 121}), cropped);
  EXPECT_EQ(video_filter(ContainerKind::Avi, PictureSize{7, 7}), cropped);
  // A single pixel cannot be cropped away: it is padded to two.
  const std::string padded = "setpts=PTS/2,pad=ceil(iw/2)*2:ceil(ih/2)*2";
  // Rounding down would turn a side of 1 into 0, an empty picture, while ceil(1/2)*2 gives 2.
  EXPECT_EQ(video_filter(ContainerKind::Mp4, PictureSize{1, 1}), padded);
  EXPECT_EQ(video_filter(ContainerKind::Mov, PictureSize{1, 120}), padded);
  // One side of a single pixel is enough to choose padding for both: 161x1 becomes 162x2.
  EXPECT_EQ(video_filter(ContainerKind::Mkv, PictureSize{161, 1}), padded);
  EXPECT_EQ(video_filter(ContainerKind::Mov, PictureSize{160, 120}), "setpts=PTS/2");
  // With an unknown size nothing is cropped, as there is no odd side to go by.
  EXPECT_EQ(video_filter(ContainerKind::Mp4, std::nullopt), "setpts=PTS/2");
  // VP9 accepts odd sides, so the WebM picture keeps its full size.
  EXPECT_EQ(video_filter(ContainerKind::WebM, PictureSize{161, 121}), "setpts=PTS/2");
}

TEST(FfmpegArgs, PitchRangeIsCheckedOnlyWhenThereIsAudioToKeep) {
  auto mp4 = [](double speed, bool preserve_pitch, bool has_audio) {
    return EncodeJob{.input = "/v/in.mp4",
                     .output = "/v/out.mp4",
                     .kind = ContainerKind::Mp4,
                     .speed = speed,
                     .audio = preserve_pitch ? AudioChoice::KeepPitch : AudioChoice::FollowSpeed,
                     .has_audio = has_audio,
                     .picture = std::nullopt};
  };
  // One value below the lower end of 0.1 and one above the upper end of 100.
  for (double speed : {0.05, 101.0}) {
    try {
      build_ffmpeg_args(mp4(speed, true, true));
      // Reached only if nothing was thrown. An exception of another type is not caught here and
      // fails the test by itself.
      ADD_FAILURE() << "accepted " << speed;
    } catch (const AppError& e) {
      EXPECT_EQ(e.user_message(), "Speed is outside the supported range for pitch preservation.");
      EXPECT_FALSE(e.technical().has_value());
    }
    // Without audio, or with the pitch following the speed, no atempo chain is built, so the same
    // speeds go through.
    EXPECT_NO_THROW(build_ffmpeg_args(mp4(speed, true, false)));
    EXPECT_NO_THROW(build_ffmpeg_args(mp4(speed, false, true)));
  }
}

TEST(FfmpegArgs, AviTakesTheCreationTimeAsItsDateAndTheLogShowsNoTagValue) {
  const EncodeJob avi{.input = "/v/in.avi",
                      .output = "/v/out.avi",
                      .kind = ContainerKind::Avi,
                      .speed = 2,
                      .audio = AudioChoice::KeepPitch,
                      .has_audio = false,
                      .picture = std::nullopt};
  SourceFacts dated_later;
  dated_later.creation_time = "2021-05-04T10:20:30.000000Z";
  const Args args = build_ffmpeg_args(avi, dated_later);
  const auto date = std::find(args.begin(), args.end(), "date=2021-05-04T10:20:30.000000Z");
  // Must hold before the step back to the entry in front of it.
  ASSERT_NE(date, args.end());
  EXPECT_EQ(*(date - 1), "-metadata");
  const Args logged = loggable_args(args);
  // The log keeps the name of the tag and puts an ellipsis in place of its value.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "date=\u2026"), 1);
  for (const auto& arg : logged) EXPECT_EQ(arg.find("2021"), std::string::npos) << arg;
  // Cleared tags show as they are; everything else is unchanged.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), "major_brand="), 1);
  // Values are replaced where they stand and none is left out, so the logged command still has its
  // full shape.
  EXPECT_EQ(logged.size(), args.size());

  // A date of its own wins; other containers keep creation_time as such.
  SourceFacts own_date = dated_later;
  // The dated flag alone decides here; the creation time is still set and must not be written over
  // the source's own date.
  own_date.dated = true;
  const Args kept = build_ffmpeg_args(avi, own_date);
  EXPECT_EQ(std::find(kept.begin(), kept.end(), "date=2021-05-04T10:20:30.000000Z"), kept.end());
  EncodeJob mkv = avi;
  mkv.kind = ContainerKind::Mkv;
  const Args matroska = build_ffmpeg_args(mkv, dated_later);
  EXPECT_EQ(std::find(matroska.begin(), matroska.end(), "date=2021-05-04T10:20:30.000000Z"),
            matroska.end());
}

TEST(FfmpegArgs, SubtitlesTheFamilyHoldsAreMappedAndRetimed) {
  struct Case {
    ContainerKind kind;
    const char* codec;
    // No value means that the container cannot hold this kind, and the stream is left out.
    std::optional<std::string> expected;
  };
  // Text subtitles are copied where the container knows them and otherwise converted to its own
  // text format, as ass to mov_text. Picture subtitles cannot become text: dvd_subtitle is copied
  // into MKV but dropped for MP4. AVI takes none.
  const Case cases[] = {
      {ContainerKind::Mp4, "mov_text", "copy"},
      {ContainerKind::Mov, "subrip", "mov_text"},
      {ContainerKind::Mp4, "ass", "mov_text"},
      {ContainerKind::Mp4, "dvd_subtitle", std::nullopt},
      {ContainerKind::Mkv, "subrip", "copy"},
      {ContainerKind::Mkv, "ass", "copy"},
      {ContainerKind::Mkv, "hdmv_pgs_subtitle", "copy"},
      {ContainerKind::Mkv, "dvd_subtitle", "copy"},
      {ContainerKind::Mkv, "mov_text", "srt"},
      {ContainerKind::Mkv, "eia_608", std::nullopt},
      {ContainerKind::WebM, "webvtt", "copy"},
      {ContainerKind::WebM, "subrip", "webvtt"},
      {ContainerKind::WebM, "hdmv_pgs_subtitle", std::nullopt},
      {ContainerKind::Avi, "subrip", std::nullopt},
      {ContainerKind::Avi, "xsub", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(subtitle_codec_for(c.kind, c.codec), c.expected) << muxer_name(c.kind) << c.codec;

  EncodeJob job{.input = "/v/in.x",
                .output = "/v/out.x",
                .kind = ContainerKind::Mkv,
                .speed = 2,
                .audio = AudioChoice::KeepPitch,
                .has_audio = true,
                .picture = PictureSize{160, 120}};
  SourceFacts source;
  source.audio_stream = 1;
  source.audio_tracks = 1;
  // Each entry is a stream number and its codec. MKV cannot take stream 3, which leaves a gap in
  // the numbers that the maps must follow.
  source.subtitles = {{2, "subrip"}, {3, "eia_608"}, {4, "ass"}, {5, "hdmv_pgs_subtitle"}};
  const Args mkv = build_ffmpeg_args(job, source);
  // Video and audio come first, then the subtitles that are kept; 0:3 is passed over. std::search
  // needs them next to each other and in this order.
  const Args maps = {"-map", "0:v:0", "-map", "0:1", "-map", "0:2", "-map", "0:4", "-map", "0:5"};
  EXPECT_TRUE(std::search(mkv.begin(), mkv.end(), maps.begin(), maps.end()) != mkv.end());
  // Video, audio and three subtitles. A fourth subtitle map would have passed the search above.
  EXPECT_EQ(std::count(mkv.begin(), mkv.end(), "-map"), 5);
  // The number in -c:s:N counts the subtitles of the output, so source stream 4 is s:1 and stream
  // 5 is s:2. Copied packets pass through no filter, so the setts bitstream filter has to halve
  // their times and durations.
  const Args subtitles = {"-c:s:0", "copy", "-c:s:1", "copy",
                          "-c:s:2", "copy", "-bsf:s", "setts=ts=TS/2:duration=DURATION/2"};
  EXPECT_TRUE(std::search(mkv.begin(), mkv.end(), subtitles.begin(), subtitles.end()) != mkv.end());
  // -sn would switch off the subtitles that were just mapped.
  EXPECT_EQ(std::find(mkv.begin(), mkv.end(), "-sn"), mkv.end());

  // Audio removed: not mapped. Nothing the family holds: no maps, subtitles off.
  job.audio = AudioChoice::Remove;
  const Args silent = build_ffmpeg_args(job, source);
  // Because the other streams are mapped by hand, leaving out this map is enough to drop the
  // sound.
  EXPECT_EQ(std::find(silent.begin(), silent.end(), "0:1"), silent.end());
  EXPECT_EQ(std::count(silent.begin(), silent.end(), "-map"), 4);
  // The job still has its audio removed from the step above; only the container changes.
  job.kind = ContainerKind::Avi;
  const Args avi = build_ffmpeg_args(job, source);
  EXPECT_EQ(std::count(avi.begin(), avi.end(), "-map"), 0);
  // Without any map FFmpeg would choose streams by itself, subtitles included, so -sn has to come
  // back.
  EXPECT_NE(std::find(avi.begin(), avi.end(), "-sn"), avi.end());
  EXPECT_EQ(value_after(avi, "-bsf:s"), "");
}

TEST(FfmpegArgs, ChaptersComeRetimedWithTheirTitlesFromASecondInput) {
  // Times count in units of the chapter's own time base. 1500 thousandths at 2x become 750, and
  // 270001 ninety-thousandths become 135000.5, written as 135001.
  const std::vector<Chapter> chapters = {{"1/1000", 0, 1500, "Intro = start; #1"},
                                         {"1/90000", 135000, 270001, std::nullopt}};
  // The base is kept and only the numbers change. '=', ';' and '#' have a meaning in this format,
  // so they get a backslash, and a chapter without a title gets no title line.
  EXPECT_EQ(retimed_chapters(chapters, 2),
            ";FFMETADATA1\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=750\ntitle=Intro \\= start\\; \\#1\n"
            "[CHAPTER]\nTIMEBASE=1/90000\nSTART=67500\nEND=135001\n");
  // Slowing down doubles the numbers instead: 135000 becomes 270000 and 270001 becomes 540002.
  EXPECT_NE(retimed_chapters(chapters, 0.5).find("START=270000\nEND=540002\n"), std::string::npos);

  EncodeJob job{.input = "/v/in.x",
                .output = "/v/out.x",
                .kind = ContainerKind::Mkv,
                .speed = 2,
                .audio = AudioChoice::KeepPitch,
                .has_audio = false,
                .picture = std::nullopt};
  SourceFacts source;
  source.chapters = {{"1/1000", 0, 1000, "One"}};
  const Args args = build_ffmpeg_args(job, source);
  // ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=One\n" in base64.
  const std::string data =
      "data:text/plain;base64,O0ZGTUVUQURBVEExCltDSEFQVEVSXQpUSU1FQkFTRT0xLzEwMDAKU1RBUlQ9MApFTkQ9"
      "NTAwCnRpdGxlPU9uZQo=";
  // The chapter text travels inside the argument as a data URL, so there is no temporary file to
  // clean up. -f must stand before -i to say how that input is to be read.
  const Args input = {"-f", "ffmetadata", "-i", data};
  EXPECT_TRUE(std::search(args.begin(), args.end(), input.begin(), input.end()) != args.end());
  // Inputs count from 0, so 1 is the chapter text and not the video, whose chapters still have the
  // old times.
  EXPECT_EQ(value_after(args, "-map_chapters"), "1");
  const Args logged = loggable_args(args);
  // The data holds the chapter titles, so the log shows only that there was some.
  EXPECT_NE(std::find(logged.begin(), logged.end(), "data:\u2026"), logged.end());
  EXPECT_EQ(std::find(logged.begin(), logged.end(), data), logged.end());

  // AVI holds no chapters; a source without chapters gets no second input.
  job.kind = ContainerKind::Avi;
  const Args avi = build_ffmpeg_args(job, source);
  // -1 keeps FFmpeg from copying the chapters of the source by itself, with their old times.
  EXPECT_EQ(value_after(avi, "-map_chapters"), "-1");
  EXPECT_EQ(std::find(avi.begin(), avi.end(), "ffmetadata"), avi.end());
  job.kind = ContainerKind::Mkv;
  const Args none = build_ffmpeg_args(job, SourceFacts{});
  EXPECT_EQ(value_after(none, "-map_chapters"), "-1");
  // Only the video is left as an input, so no empty chapter text is passed along.
  EXPECT_EQ(std::count(none.begin(), none.end(), "-i"), 1);
}

TEST(FfmpegArgs, HdrSourcesStayTenBitWithTheirColourAndMasteringData) {
  const auto video_args = [](ContainerKind kind, const SourceFacts& source) {
    const Args args = build_ffmpeg_args({.input = "/v/in.x",
                                         .output = "/v/out.x",
                                         .kind = kind,
                                         .speed = 2,
                                         .audio = AudioChoice::KeepPitch,
                                         .has_audio = false,
                                         .picture = PictureSize{160, 120}},
                                        source);
    // Cuts out the video part of the list. With has_audio false it ends at -an, which is itself
    // left out, so this flag must stay false for the slice to work.
    const auto from = std::find(args.begin(), args.end(), "-c:v");
    const auto to = std::find(args.begin(), args.end(), "-an");
    return Args(from, to);
  };
  SourceFacts pq;
  pq.hdr = true;
  pq.color_primaries = "bt2020";
  pq.color_transfer = "smpte2084";
  pq.color_space = "bt2020nc";
  // The eight numbers are x and y for green, blue, red and the white point in steps of 1/50000, so
  // 13250 is 0.265. The last two are the highest and lowest brightness in steps of 1/10000, so
  // 10000000 is 1000 nits.
  pq.hdr10 = {MasteringDisplay{{13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}, 10000000, 1},
              ContentLight{1000, 400}};
  const Args tags = {"-color_primaries", "bt2020",      "-color_trc",
                     "smpte2084",        "-colorspace", "bt2020nc"};
  // Ten bits need both the pixel format and the main10 profile. The mastering data goes to x265 in
  // the units it is stored in. The hvc1 tag belongs to MP4; the MKV list further down has none.
  EXPECT_EQ(video_args(ContainerKind::Mp4, pq),
            concat({{"-c:v", "libx265", "-preset", "veryfast", "-crf", "24", "-pix_fmt",
                     "yuv420p10le", "-profile:v", "main10", "-x265-params",
                     "log-level=error:hdr10=1:master-display=G(13250,34500)B(7500,3000)"
                     "R(34000,16000)WP(15635,16450)L(10000000,1):max-cll=1000,400",
                     "-tag:v", "hvc1"},
                    tags}));
  // Profile 2 is the VP9 profile for 4:2:0 with more than 8 bits. The colour tags come along, but
  // the mastering data does not appear among these arguments.
  EXPECT_EQ(video_args(ContainerKind::WebM, pq),
            concat({kVp9, {"-pix_fmt", "yuv420p10le", "-profile:v", "2"}, tags}));

  // Starts as a copy of the PQ source, then swaps the transfer and clears the mastering data, so
  // only the log level is left in the x265 options.
  SourceFacts hlg = pq;
  hlg.color_transfer = "arib-std-b67";
  hlg.hdr10 = {};
  EXPECT_EQ(video_args(ContainerKind::Mkv, hlg),
            concat({{"-c:v", "libx265", "-preset", "veryfast", "-crf", "24", "-pix_fmt",
                     "yuv420p10le", "-profile:v", "main10", "-x265-params", "log-level=error"},
                    {"-color_primaries", "bt2020", "-color_trc", "arib-std-b67", "-colorspace",
                     "bt2020nc"}}));
  // AVI and SDR sources stay 8-bit H.264.
  EXPECT_EQ(video_args(ContainerKind::Avi, pq), concat({kX264, {"-bf", "0"}}));
  EXPECT_EQ(video_args(ContainerKind::Mov, SourceFacts{}), kX264);
}

TEST(FfmpegArgs, WebmInAv1WherePicturesAreLargeEnough) {
  const auto args_for = [](ContainerKind kind, std::optional<PictureSize> picture,
                           const SourceFacts& source = {}) {
    // webm_av1 is on for every call, so the cases below show when it takes effect and when it does
    // not.
    return build_ffmpeg_args({.input = "/v/in.x",
                              .output = "/v/out.x",
                              .kind = kind,
                              .speed = 2,
                              .audio = AudioChoice::KeepPitch,
                              .has_audio = false,
                              .picture = picture,
                              .webm_av1 = true},
                             source);
  };
  // The 8-bit list; the HDR case below differs from it in the pixel format.
  const Args av1 = {"-c:v", "libsvtav1", "-preset", "10", "-crf", "35", "-pix_fmt", "yuv420p"};
  EXPECT_EQ(args_for(ContainerKind::WebM, PictureSize{160, 120}),
            concat({kHead,
                    {"-filter:v", "setpts=PTS/2"},
                    av1,
                    {"-an"},
                    kDropUntimed,
                    kKeepTags,
                    {"-f", "webm", "/v/out.x"}}));
  // SVT-AV1 takes even sizes of 64 px and more: odd ones lose a column, small ones stay VP9.
  EXPECT_EQ(value_after(args_for(ContainerKind::WebM, PictureSize{161, 121}), "-filter:v"),
            "setpts=PTS/2,crop=trunc(iw/2)*2:trunc(ih/2)*2");
  // 64 itself is still large enough, so the limit is inclusive.
  EXPECT_EQ(value_after(args_for(ContainerKind::WebM, PictureSize{64, 64}), "-c:v"), "libsvtav1");
  // Both sides must reach the limit: a width of 160 does not make up for a height of 48.
  EXPECT_EQ(value_after(args_for(ContainerKind::WebM, PictureSize{160, 48}), "-c:v"), "libvpx-vp9");
  // With an unknown size nothing shows that the picture is large enough, so VP9 is used.
  EXPECT_EQ(value_after(args_for(ContainerKind::WebM, std::nullopt), "-c:v"), "libvpx-vp9");
  // Other families ignore it; HDR in AV1 keeps 10 bits.
  EXPECT_EQ(value_after(args_for(ContainerKind::Mp4, PictureSize{160, 120}), "-c:v"), "libx264");
  // Only the hdr flag is set. That alone brings the ten bits, without any colour names.
  SourceFacts hlg;
  hlg.hdr = true;
  EXPECT_EQ(value_after(args_for(ContainerKind::WebM, PictureSize{160, 120}, hlg), "-pix_fmt"),
            "yuv420p10le");
  // PQ's mastering display and light levels go to SVT-AV1 in its own units.
  SourceFacts pq = hlg;
  pq.hdr10 = {MasteringDisplay{{13250, 34500, 7500, 3000, 34000, 16000, 15635, 16450}, 10000000, 1},
              ContentLight{1000, 400}};
  // These are fractions and nits instead of whole steps: 13250/50000 is 0.26500, 10000000/10000 is
  // 1000.0000 and 1/10000 is 0.0001.
  EXPECT_EQ(value_after(args_for(ContainerKind::WebM, PictureSize{160, 120}, pq), "-svtav1-params"),
            "mastering-display=G(0.26500,0.69000)B(0.15000,0.06000)R(0.68000,0.32000)"
            "WP(0.31270,0.32900)L(1000.0000,0.0001):content-light=1000,400");
  // HLG has none: nothing for SVT-AV1.
  const Args hlg_args = args_for(ContainerKind::WebM, PictureSize{160, 120}, hlg);
  // The option is left out altogether rather than given with an empty value.
  EXPECT_EQ(std::count(hlg_args.begin(), hlg_args.end(), "-svtav1-params"), 0);
}

TEST(FfmpegArgs, Svtav1HdrParamsInItsOwnUnits) {
  struct Case {
    std::optional<MasteringDisplay> master_display;
    std::optional<ContentLight> max_cll;
    // No value means that there is nothing to pass on, which is not the same as an empty text.
    std::optional<std::string> params;
  };
  // Each half is written only if present, and joined by a colon if both are. Light levels of 0,0
  // still count as present. In the first row 8500/50000 is 0.17000, 40000000/10000 is 4000.0000
  // and 50/10000 is 0.0050.
  const Case cases[] = {
      {MasteringDisplay{{8500, 39850, 6550, 2300, 35400, 14600, 15635, 16450}, 40000000, 50},
       std::nullopt,
       "mastering-display=G(0.17000,0.79700)B(0.13100,0.04600)R(0.70800,0.29200)"
       "WP(0.31270,0.32900)L(4000.0000,0.0050)"},
      {std::nullopt, ContentLight{0, 0}, "content-light=0,0"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(svtav1_hdr_params(Hdr10Metadata{c.master_display, c.max_cll}), c.params)
        << c.params.value_or("-");
  }
}

TEST(MediaColour, HdrIsPqOrHlgOnBt2020AndDepthComesFromThePixelFormat) {
  struct Case {
    const char* primaries;
    const char* transfer;
    bool hdr;
  };
  // Both conditions must hold: PQ on bt709 is not HDR, nor is bt2020 with its ordinary 10-bit
  // transfer. Unknown primaries do not count as bt2020, even with an HLG transfer.
  const Case cases[] = {{"bt2020", "smpte2084", true},  {"bt2020", "arib-std-b67", true},
                        {"bt2020", "bt2020-10", false}, {"bt709", "smpte2084", false},
                        {"bt709", "bt709", false},      {nullptr, "arib-std-b67", false}};
  for (const auto& c : cases) {
    VideoMetadata meta;
    // A null pointer stands for primaries that the file does not state. It must not be assigned,
    // since a std::string cannot be made from one.
    if (c.primaries) meta.color_primaries = c.primaries;
    meta.color_transfer = c.transfer;
    EXPECT_EQ(is_hdr(meta), c.hdr) << c.transfer;
  }
  // Planar YUV, NV12, P010 and gray names give a depth. RGB names give none, even though bgr48le
  // has a number in it, and neither does an empty name.
  const std::pair<const char*, std::optional<std::uint32_t>> depths[] = {
      {"yuv420p", 8},          {"yuvj420p", 8},           {"nv12", 8},
      {"yuv420p10le", 10},     {"yuv422p10be", 10},       {"p010le", 10},
      {"yuv444p12le", 12},     {"gray10le", 10},          {"gray", 8},
      {"rgb24", std::nullopt}, {"bgr48le", std::nullopt}, {"", std::nullopt}};
  for (const auto& [pix_fmt, depth] : depths)
    EXPECT_EQ(pixel_format_depth(pix_fmt), depth) << pix_fmt;
}

TEST(FfmpegArgs, RelativePathsCanOnlyMeanLocalFiles) {
  const std::string cwd = std::filesystem::current_path().string();
  // FFmpeg could take "clip:" for a protocol and a leading "-" for an option. An absolute path
  // begins with a slash, so it can be neither.
  Args args = build_ffmpeg_args({.input = "clip:1.mp4",
                                 .output = "-y.partial.mp4",
                                 .kind = ContainerKind::Mp4,
                                 .speed = 2,
                                 .audio = AudioChoice::KeepPitch,
                                 .has_audio = false,
                                 .picture = std::nullopt});
  EXPECT_EQ(value_after(args, "-i"), cwd + "/clip:1.mp4");
  EXPECT_EQ(args.back(), cwd + "/-y.partial.mp4");
  // An absolute path stays exactly as it is. Spaces and colons need no quoting, because the
  // arguments are a list and not a shell line.
  EXPECT_EQ(ffmpeg_path_arg("/abs/a b:c.mp4"), "/abs/a b:c.mp4");
}

TEST(AtempoChain, SplitsSpeedIntoSupportedFactors) {
  struct Case {
    double speed;
    const char* filter;
  };
  // Factors of 2 or 0.5 are split off until the rest fits into one filter: 10 is 2*2*2*1.25 and
  // 0.1 is 0.5*0.5*0.5*0.8. A speed of 1 still gives one filter, so the chain is not empty. The
  // small slack below 0.5 saves a second filter for what is only a rounding error.
  const Case cases[] = {
      {1.5, "atempo=1.5"},
      {2, "atempo=2"},
      {3, "atempo=2,atempo=1.5"},
      {4, "atempo=2,atempo=2"},
      {2.5, "atempo=2,atempo=1.25"},
      {0.5, "atempo=0.5"},
      {0.3, "atempo=0.5,atempo=0.6"},
      {0.26, "atempo=0.5,atempo=0.52"},
      {0.25, "atempo=0.5,atempo=0.5"},
      {1, "atempo=1"},
      // The ends of the range and the steps between.
      {0.1, "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.8"},
      {0.125, "atempo=0.5,atempo=0.5,atempo=0.5"},
      {10, "atempo=2,atempo=2,atempo=2,atempo=1.25"},
      {30, "atempo=2,atempo=2,atempo=2,atempo=2,atempo=1.875"},
      {100, "atempo=2,atempo=2,atempo=2,atempo=2,atempo=2,atempo=2,atempo=1.5625"},
      // The lower bound of a single factor is just below 0.5, not 0.5 itself.
      {0.4999999999999998, "atempo=0.4999999999999998"},
      {0.49999999999999967, "atempo=0.5,atempo=0.9999999999999993"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_atempo_filter(c.speed), c.filter) << c.speed;
}

TEST(FramePlan, SlowMotionKeepsEveryFrameDownTo24FpsAndNothingRunsAbove120) {
  struct Case {
    // The line shows this rate with at most two decimals, so 60000/1001 appears as 59.94.
    double source_fps;
    double speed;
    bool smooth;
    const char* line;
  };
  // The rate follows from source times speed. 48 at 0.5 is exactly 24 and still keeps every frame.
  // 240 at 0.75 is 180, limited to 120, so 1 frame of 3 is lost; at 10 it is 2400, so 19 of 20
  // are.
  const Case cases[] = {
      {240, 0.125, false, "240 fps → 30 fps: every frame kept"},
      {240, 0.25, false, "240 fps → 60 fps: every frame kept"},
      {120, 0.25, false, "120 fps → 30 fps: every frame kept"},
      {48, 0.5, false, "48 fps → 24 fps: every frame kept"},
      {60000.0 / 1001, 0.5, false, "59.94 fps → 29.97 fps: every frame kept"},
      {60000.0 / 1001, 0.25, false, "59.94 fps → 59.94 fps: frames repeated"},
      {30, 0.5, false, "30 fps → 30 fps: frames repeated"},
      {30, 0.1, false, "30 fps → 30 fps: frames repeated"},
      {30, 1, false, "30 fps → 30 fps: every frame kept"},
      {30, 1.5, false, "30 fps → 30 fps: 1 of 3 frames dropped"},
      {30, 4, false, "30 fps → 30 fps: 3 of 4 frames dropped"},
      {30, 100, false, "30 fps → 30 fps: 99 of 100 frames dropped"},
      {240, 1, false, "240 fps → 120 fps: 1 of 2 frames dropped"},
      {240, 0.75, false, "240 fps → 120 fps: 1 of 3 frames dropped"},
      {240, 10, false, "240 fps → 120 fps: 19 of 20 frames dropped"},
      // Smooth motion fills what would be repeated and blends what would be dropped.
      {30, 0.5, true, "30 fps → 30 fps: frames interpolated"},
      {240, 0.125, true, "240 fps → 30 fps: every frame kept"},
      {30, 1, true, "30 fps → 30 fps: every frame kept"},
      {30, 1.5, true, "30 fps → 30 fps: 2 frames blended into each"},
      {30, 4, true, "30 fps → 30 fps: 4 frames blended into each"},
      {30, 30, true, "30 fps → 30 fps: 8 frames blended into each"},
  };
  // With smooth motion the blend is a whole number of frames: at 1.5x one and a half source frames
  // fall on each output frame, which gives 2, and at 30x the limit of 8 applies.
  for (const auto& c : cases) {
    EXPECT_EQ(frame_plan_line(c.source_fps, c.speed, c.smooth), c.line)
        << c.source_fps << " fps at " << c.speed << "x";
  }
  EXPECT_EQ(frame_plan_line(std::nullopt, 2, false), std::nullopt);
  // A rate of 0 is treated like an unknown one, so no line is made from it.
  EXPECT_EQ(frame_plan_line(0.0, 2, false), std::nullopt);
}

TEST(FramePlan, OutputRateIsTheExactFractionFfmpegReads) {
  struct Case {
    const char* source;
    double speed;
    const char* rate;
  };
  // Fractions stay exact: 60000/1001 at 0.5 is 30000/1001, where a decimal like 29.97 would drift
  // over a long video. 240 at 0.3 is 72/1, while 480 at 0.5 would be 240 and is limited to 120/1.
  const Case cases[] = {
      {"240/1", 0.125, "30/1"},
      {"120/1", 0.25, "30/1"},
      {"240/1", 0.3, "72/1"},
      {"60000/1001", 0.5, "30000/1001"},
      {"120000/1001", 0.25, "30000/1001"},
      // The source's own text where its rate is kept.
      {"30/1", 0.5, "30/1"},
      {"30000/1001", 4, "30000/1001"},
      {"25", 0.1, "25"},
      {"240/1", 2, "120/1"},
      {"480/1", 0.5, "120/1"},
  };
  for (const auto& c : cases) {
    // Where the source rate is kept its text is returned unchanged, so "25" does not become
    // "25/1".
    EXPECT_EQ(output_rate_text(c.source, c.speed), c.rate) << c.source << " at " << c.speed;
  }
}

}  // namespace
}  // namespace velora::media
