// The argument list FFmpeg is started with for one job. Pure: reads no file and starts nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/audio_choice.hpp"
#include "media/ffprobe.hpp"
#include "media/formats.hpp"

namespace velora::media {

// The picture size of the source, when inspection knows it.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Everything the argument list depends on.
struct EncodeJob {
  std::filesystem::path input;
  std::filesystem::path output;  // the partial file FFmpeg writes
  ContainerKind kind = ContainerKind::Mp4;
  double speed = 1.0;
  AudioChoice audio = AudioChoice::KeepPitch;
  bool has_audio = false;  // the source has sound
  std::optional<PictureSize> picture;
  // Interpolated frames where frames would be repeated, blended frames where they would be
  // dropped.
  bool smooth_motion = false;
  // WebM video in AV1 (SVT-AV1) rather than VP9. SVT-AV1 takes pictures of at least 64 x 64: a
  // smaller or unknown picture stays VP9.
  bool webm_av1 = false;
  // Lossless re-timing: the video stream is copied from a second opening of the source whose
  // timestamps FFmpeg scales by 1 / speed (-itsscale), every packet untouched; `video_frames`
  // stops the copy after that many packets (an edit list that leaves out the stream's last
  // frames). The audio goes through the same filters as when the video is re-encoded.
  bool copy_video = false;
  std::optional<std::uint64_t> video_frames = std::nullopt;
};

// What inspection found in the source that shapes the filters; by default nothing is known.
struct SourceFacts {
  // The source's frame rate as a fraction text ("30000/1001"); the output's rate follows from it
  // and the speed (see frame_plan.hpp).
  std::optional<std::string> frame_rate;
  // The audio track to re-time (its stream number), mapped explicitly when the source has more
  // than one; the audio's channel count and whether the source names its channel layout.
  std::optional<std::uint32_t> audio_stream;
  int audio_tracks = 0;
  std::optional<std::uint32_t> audio_channels;
  bool audio_layout_declared = true;
  // The source audio's duration in seconds, when known: the re-timed audio is cut to exactly
  // this length divided by the speed.
  std::optional<double> audio_secs;
  // The container's creation_time tag, and whether it has a date tag too: AVI's tag list has no
  // creation time, so the date takes it there.
  std::optional<std::string> creation_time;
  bool dated = false;
  // The source's subtitle tracks: those the output family can hold are kept and re-timed.
  std::vector<SubtitleTrack> subtitles;
  // The source's chapters: re-timed with their titles where the family holds chapters.
  std::vector<Chapter> chapters;
  // An HDR source (PQ or HLG) is encoded in 10 bits, HEVC Main 10 (VP9 profile 2 in WebM), with
  // its colour tags and, for PQ, its mastering display and light levels.
  bool hdr = false;
  std::optional<std::string> color_primaries;
  std::optional<std::string> color_transfer;
  std::optional<std::string> color_space;
  Hdr10Metadata hdr10;
  // A Dolby Vision source: the new stream is made from its base layer alone and must not carry
  // the source's Dolby Vision record.
  bool dolby_vision = false;
};

// FFmpeg's metadata file (";FFMETADATA1") holding `chapters` re-timed by 1 / speed, titles kept.
std::string retimed_chapters(const std::vector<Chapter>& chapters, double speed);

// How a subtitle track of codec `codec` goes into a file of `kind`: "copy", or the encoder that
// converts it ("mov_text" in MP4 and MOV, "srt" in Matroska, "webvtt" in WebM); nothing when the
// family cannot hold it (pictures in MP4, MOV and WebM; anything in AVI; formats FFmpeg cannot
// read as text or pictures).
std::optional<std::string> subtitle_codec_for(ContainerKind kind, std::string_view codec);

// A PQ video's static HDR metadata as SVT-AV1 takes it (-svtav1-params): "mastering-display=
// G(x,y)B(x,y)R(x,y)WP(x,y)L(max,min)" in CIE coordinates and cd/m², and "content-light=MaxCLL,
// MaxFALL", joined by ':'; nothing when neither is known.
std::optional<std::string> svtav1_hdr_params(const Hdr10Metadata& hdr10);

// The exact argument list FFmpeg is started with (no program name, no shell). Throws AppError
// when pitch is to be kept at a speed outside the range of the atempo chain.
std::vector<std::string> build_ffmpeg_args(const EncodeJob& job, const SourceFacts& source = {});

// The argument list as the log shows it: the value of every tag set with -metadata is left out
// ("date=…"), and so is the content of the chapter list ("data:…"), since tags and titles can
// say where and when a recording was made.
std::vector<std::string> loggable_args(const std::vector<std::string>& args);

// The atempo filter chain for a speed within the supported range (0.1 to 100):
// "atempo=2,atempo=1.5" for 3, "atempo=0.5,atempo=0.5,atempo=0.5,atempo=0.8" for 0.1. One atempo
// takes 0.5 to 100, but above 2 it skips stretches of the input instead of blending them, so
// larger speeds are split into steps of 2 and a last factor between 1 and 2. Every factor but the
// last is a power of two, so the product is exactly the speed.
std::string build_atempo_filter(double speed);

// A path as FFmpeg must receive it: a form that can only name a local file (relative paths are
// made absolute, so "clip:1.mp4" is never read as a protocol nor "-x.mp4" as an option).
std::string ffmpeg_path_arg(const std::filesystem::path& path);

}  // namespace velora::media
