#include "media/ffmpeg_args.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error.hpp"
#include "media/ffprobe.hpp"
#include "media/frame_plan.hpp"
#include "media/speed_range.hpp"
#include "platform/paths.hpp"
#include "text/number.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

// A remaining factor below this (0.5 - 2^-52, just under 0.5) takes another atempo=0.5.
constexpr double kAtempoLowLimit = 0.5 - 0x1p-52;

// SVT-AV1 refuses pictures below this on either side.
constexpr std::uint32_t kMinAv1Side = 64;

bool encodes_av1(const EncodeJob& job) {
  return job.kind == ContainerKind::WebM && job.webm_av1 && job.picture &&
         job.picture->width >= kMinAv1Side && job.picture->height >= kMinAv1Side;
}

// libx264, libx265 and SVT-AV1 take only even picture sizes in 4:2:0.
bool needs_even_size(const EncodeJob& job) {
  return job.kind != ContainerKind::WebM || encodes_av1(job);
}

bool is_odd(std::optional<PictureSize> picture) {
  return picture && (picture->width % 2 != 0 || picture->height % 2 != 0);
}

// A side of 1 px cannot lose its last pixel.
bool has_single_pixel_side(std::optional<PictureSize> picture) {
  return picture && (picture->width == 1 || picture->height == 1);
}

// The layout FFmpeg names a channel count by, for audio whose container does not say.
std::optional<std::string_view> layout_for_channels(std::uint32_t channels) {
  switch (channels) {
    case 1:
      return "mono";
    case 2:
      return "stereo";
    case 3:
      return "3.0";
    case 4:
      return "quad";
    case 5:
      return "5.0(side)";
    case 6:
      return "5.1(side)";
    case 7:
      return "6.1";
    case 8:
      return "7.1";
    default:
      return std::nullopt;
  }
}

// The layouts the Opus encoder takes; FFmpeg converts others (5.1(side) becomes 5.1).
constexpr std::string_view kOpusLayouts = "mono|stereo|3.0|quad|5.0|5.1|6.1|7.1";

bool audio_length_known(const SourceFacts& source) {
  return source.audio_secs && *source.audio_secs > 0;
}

// The re-timed audio cut to exactly the source audio's length divided by the speed: the
// resampler's and the tempo filter's flushing otherwise add or lose a few hundredths of a
// second.
std::string exact_length(const SourceFacts& source, double speed) {
  return ",atrim=duration=" + text::shortest_decimal(*source.audio_secs / speed);
}

// Audio kept in pitch: atempo keeps the first timestamp as it was and packs the samples back to
// back, and its last window never comes out. So gaps are first filled with silence, a little
// silence is added for the window to flush, and the start is moved to its re-timed place.
std::string pitch_kept_filter(double speed, const SourceFacts& source,
                              const std::string& speed_text) {
  std::string filter = "aresample=async=1,";
  if (audio_length_known(source)) filter += "apad=pad_dur=0.1,";
  filter += build_atempo_filter(speed);
  filter += fmt::format(",asetpts=PTS-STARTPTS+STARTPTS/{}", speed_text);
  return filter;
}

// Smooth motion: where the plan repeats frames, motion-compensated frames are made in between, up
// to the output's rate; where it drops them, each frame kept is the mean of itself and the frames
// before it that would be dropped (at most kMaxBlendedFrames in all). Nothing otherwise.
std::string smoothing_filter(const std::string& source_rate, double speed,
                             const std::string& output_rate) {
  const std::optional<double> fps = parse_frame_rate(source_rate);
  if (!fps || !(*fps > 0) || !std::isfinite(*fps)) return {};
  const FramePlan plan = plan_frames(*fps, speed, true);
  switch (plan.fate) {
    case FrameFate::Interpolated:
      return ",minterpolate=fps=" + output_rate + ":mi_mode=mci";
    case FrameFate::Blended:
      return fmt::format(",tmix=frames={}", plan.group);
    default:
      return {};
  }
}

// Subtitle formats FFmpeg decodes to text, and those made of pictures.
constexpr std::string_view kTextSubtitles[] = {"subrip",   "srt",    "ass", "ssa",
                                               "mov_text", "webvtt", "text"};
constexpr std::string_view kPictureSubtitles[] = {"hdmv_pgs_subtitle", "dvd_subtitle",
                                                  "dvb_subtitle"};

template <std::size_t N>
bool listed(std::string_view codec, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), codec) != std::end(list);
}

// The subtitle tracks kept, each with its codec argument.
std::vector<std::pair<std::uint32_t, std::string>> kept_subtitles(ContainerKind kind,
                                                                  const SourceFacts& source) {
  std::vector<std::pair<std::uint32_t, std::string>> kept;
  for (const auto& track : source.subtitles) {
    if (auto codec = subtitle_codec_for(kind, track.codec))
      kept.emplace_back(track.index, std::move(*codec));
  }
  return kept;
}

// Text in a metadata file: '=', ';', '#', '\\' and line breaks take a backslash.
std::string metadata_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '=' || c == ';' || c == '#' || c == '\\' || c == '\n') out += '\\';
    out += c;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                   static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += {kDigits[n >> 18], kDigits[(n >> 12) & 63], kDigits[(n >> 6) & 63], kDigits[n & 63]};
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kDigits[n >> 18];
    out += kDigits[(n >> 12) & 63];
    out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool holds_chapters(ContainerKind kind) {
  return kind != ContainerKind::Avi;
}

// The re-encoded video: the filters that re-time it at the planned rate and the encoder of the
// family.
void append_encoded_video(std::vector<std::string>& args, const EncodeJob& job,
                          const SourceFacts& source) {
  const ContainerKind kind = job.kind;
  std::string video_filter = "setpts=PTS/" + text::shortest_decimal(job.speed);
  // Every output frame gets its time at the planned rate: slow motion from a fast source shows
  // each frame once, a sped-up clip drops frames evenly instead of piling duplicates at the end.
  if (source.frame_rate) {
    const std::string rate = output_rate_text(*source.frame_rate, job.speed);
    if (job.smooth_motion) video_filter += smoothing_filter(*source.frame_rate, job.speed, rate);
    video_filter += ",fps=" + rate;
  }
  // libx264 refuses odd picture sizes; drop the last column or row instead, or add one where a
  // side is a single pixel.
  if (needs_even_size(job) && is_odd(job.picture)) {
    video_filter += has_single_pixel_side(job.picture) ? ",pad=ceil(iw/2)*2:ceil(ih/2)*2"
                                                       : ",crop=trunc(iw/2)*2:trunc(ih/2)*2";
  }
  args.insert(args.end(), {"-filter:v", video_filter});
  // The fps step already gives every frame its time. MP4's default would also fill the time
  // before a late first frame with copies of it; AVI has no start time to keep.
  if (source.frame_rate && kind != ContainerKind::Avi)
    args.insert(args.end(), {"-fps_mode", "vfr"});

  // AVI is left as it is: no player takes HEVC from it.
  const bool hdr = source.hdr && kind != ContainerKind::Avi;
  if (encodes_av1(job)) {
    // SVT-AV1 preset 10 encodes faster than VP9 at -cpu-used 4; CRF 35 gives files 5% smaller in
    // all than VP9's on the shared sample clips, SSIM within 0.0035 (bench/av1.mjs).
    args.insert(args.end(), {"-c:v", "libsvtav1", "-preset", "10", "-crf", "35", "-pix_fmt",
                             hdr ? "yuv420p10le" : "yuv420p"});
    // As with x265, FFmpeg 5.1 hands SVT-AV1 none of the source's static HDR metadata; AV1 carries
    // it in the stream itself, where players read it from WebM.
    if (hdr) {
      if (auto params = svtav1_hdr_params(source.hdr10))
        args.insert(args.end(), {"-svtav1-params", *params});
    }
  } else if (kind == ContainerKind::WebM) {
    // -cpu-used 4: libvpx's default step is its slowest, most exhaustive search; step 4 takes 1.5
    // to 2.7 times less processor time at the same CRF, SSIM within 0.001, files within 6%.
    args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1",
                             "-cpu-used", "4"});
    if (hdr) args.insert(args.end(), {"-pix_fmt", "yuv420p10le", "-profile:v", "2"});
  } else if (hdr) {
    // HDR stays HDR: 10-bit HEVC, tagged hvc1 in MP4 and MOV so that Apple's players take it.
    std::string x265 = "log-level=error";
    if (source.hdr10.master_display || source.hdr10.max_cll) {
      // FFmpeg 5.1 does not hand the source's static HDR metadata to x265: it is given here.
      x265 += ":hdr10=1";
      if (const auto& m = source.hdr10.master_display) {
        const auto& c = m->chromaticities;
        x265 += fmt::format(":master-display=G({},{})B({},{})R({},{})WP({},{})L({},{})", c[0], c[1],
                            c[2], c[3], c[4], c[5], c[6], c[7], m->max_luminance, m->min_luminance);
      }
      if (const auto& light = source.hdr10.max_cll)
        x265 += fmt::format(":max-cll={},{}", light->max_cll, light->max_fall);
    }
    args.insert(args.end(), {"-c:v", "libx265", "-preset", "veryfast", "-crf", "24", "-pix_fmt",
                             "yuv420p10le", "-profile:v", "main10", "-x265-params", x265});
    if (kind == ContainerKind::Mp4 || kind == ContainerKind::Mov)
      args.insert(args.end(), {"-tag:v", "hvc1"});
  } else {
    args.insert(args.end(),
                {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"});
    // AVI has no presentation timestamps: B-frames would leave frames out of order and untimed.
    if (kind == ContainerKind::Avi) args.insert(args.end(), {"-bf", "0"});
  }
  if (hdr) {
    if (source.color_primaries)
      args.insert(args.end(), {"-color_primaries", *source.color_primaries});
    if (source.color_transfer) args.insert(args.end(), {"-color_trc", *source.color_transfer});
    if (source.color_space) args.insert(args.end(), {"-colorspace", *source.color_space});
  }
}

}  // namespace

std::string retimed_chapters(const std::vector<Chapter>& chapters, double speed) {
  std::string out = ";FFMETADATA1\n";
  for (const auto& chapter : chapters) {
    out += fmt::format("[CHAPTER]\nTIMEBASE={}\nSTART={}\nEND={}\n", chapter.time_base,
                       std::llround(static_cast<double>(chapter.start) / speed),
                       std::llround(static_cast<double>(chapter.end) / speed));
    if (chapter.title) out += "title=" + metadata_escaped(*chapter.title) + "\n";
  }
  return out;
}

std::optional<std::string> subtitle_codec_for(ContainerKind kind, std::string_view codec) {
  const bool text = listed(codec, kTextSubtitles);
  switch (kind) {
    case ContainerKind::Mp4:
    case ContainerKind::Mov:
      if (codec == "mov_text") return "copy";
      if (text) return "mov_text";
      return std::nullopt;
    case ContainerKind::Mkv:
      // Matroska holds SubRip, ASS (styles and all), WebVTT and picture subtitles as they are.
      if (codec == "subrip" || codec == "srt" || codec == "ass" || codec == "ssa" ||
          codec == "webvtt" || listed(codec, kPictureSubtitles))
        return "copy";
      if (text) return "srt";
      return std::nullopt;
    case ContainerKind::WebM:
      if (codec == "webvtt") return "copy";
      if (text) return "webvtt";
      return std::nullopt;
    case ContainerKind::Avi:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string build_atempo_filter(double speed) {
  std::vector<double> factors;
  double s = speed;
  while (s > 2.0) {
    factors.push_back(2.0);
    s *= 0.5;
  }
  while (s < kAtempoLowLimit) {
    factors.push_back(0.5);
    s += s;
  }
  factors.push_back(s);
  std::string out;
  for (double factor : factors) {
    if (!out.empty()) out += ',';
    out += "atempo=" + text::shortest_decimal(factor);
  }
  return out;
}

std::vector<std::string> loggable_args(const std::vector<std::string>& args) {
  std::vector<std::string> out = args;
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (!out[i - 1].starts_with("-metadata")) continue;
    const std::size_t equals = out[i].find('=');
    if (equals != std::string::npos && equals + 1 < out[i].size())
      out[i] = out[i].substr(0, equals + 1) + "\u2026";
  }
  for (auto& arg : out) {
    if (arg.starts_with("data:")) arg = "data:\u2026";
  }
  return out;
}

std::string ffmpeg_path_arg(const fs::path& path) {
  return platform::display(local_file_argument(path));
}

std::optional<std::string> svtav1_hdr_params(const Hdr10Metadata& hdr10) {
  std::vector<std::string> params;
  if (const auto& m = hdr10.master_display) {
    const auto xy = [&m](std::size_t i) {
      return static_cast<double>(m->chromaticities[i]) / 50000;
    };
    params.push_back(fmt::format(
        "mastering-display=G({:.5f},{:.5f})B({:.5f},{:.5f})R({:.5f},{:.5f})WP({:.5f},{:.5f})"
        "L({:.4f},{:.4f})",
        xy(0), xy(1), xy(2), xy(3), xy(4), xy(5), xy(6), xy(7),
        static_cast<double>(m->max_luminance) / 10000,
        static_cast<double>(m->min_luminance) / 10000));
  }
  if (const auto& light = hdr10.max_cll)
    params.push_back(fmt::format("content-light={},{}", light->max_cll, light->max_fall));
  if (params.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(params, ":"));
}

std::vector<std::string> build_ffmpeg_args(const EncodeJob& job, const SourceFacts& source) {
  const ContainerKind kind = job.kind;
  const std::string speed_text = text::shortest_decimal(job.speed);
  // -nostdin: FFmpeg never reads standard input for key presses, whatever it is connected to.
  std::vector<std::string> args{"-hide_banner", "-y",     "-i",       ffmpeg_path_arg(job.input),
                                "-progress",    "pipe:1", "-nostats", "-nostdin"};
  // Chapters come re-timed from a second input: a metadata file carried in the argument itself.
  const bool chapters = holds_chapters(kind) && !source.chapters.empty();
  if (chapters) {
    args.insert(args.end(),
                {"-f", "ffmetadata", "-i",
                 "data:text/plain;base64," + base64(retimed_chapters(source.chapters, job.speed))});
  }

  // Lossless: the source opened a second time, last, with its timestamps scaled; its video is the
  // one copied, the first opening gives everything else.
  std::string video_map = "0:v:0";
  if (job.copy_video) {
    args.insert(args.end(), {"-itsscale", text::shortest_decimal(1.0 / job.speed), "-i",
                             ffmpeg_path_arg(job.input)});
    video_map = fmt::format("{}:v:0", chapters ? 2 : 1);
  }

  const bool audio = job.has_audio && job.audio != AudioChoice::Remove;
  const auto subtitles = kept_subtitles(kind, source);
  // With several audio tracks, the one inspection describes is the one re-timed. Subtitles kept
  // are named one by one, in the source's order, so the streams are all named.
  if ((audio && source.audio_tracks > 1 && source.audio_stream) || !subtitles.empty() ||
      job.copy_video) {
    args.insert(args.end(), {"-map", video_map});
    if (audio) {
      args.insert(args.end(),
                  {"-map", source.audio_stream ? fmt::format("0:{}", *source.audio_stream)
                                               : std::string("0:a:0")});
    }
    for (const auto& [index, codec] : subtitles)
      args.insert(args.end(), {"-map", fmt::format("0:{}", index)});
  }

  if (job.copy_video) {
    // -itsscale leaves the last packet's duration as it was, which moves the end by less than a
    // frame; rewriting every duration (setts) makes MP4's edit list leave out the last frames of
    // a stream with B-frames.
    args.insert(args.end(), {"-c:v", "copy"});
    if (job.video_frames) args.insert(args.end(), {"-frames:v", std::to_string(*job.video_frames)});
  } else {
    append_encoded_video(args, job, source);
  }

  if (audio) {
    std::string audio_filter;
    // A channel count without a layout stops the filters; name the usual layout for it.
    if (!source.audio_layout_declared && source.audio_channels) {
      if (auto layout = layout_for_channels(*source.audio_channels))
        audio_filter = fmt::format("aformat=channel_layouts={},", *layout);
    }
    if (job.audio == AudioChoice::FollowSpeed) {
      // Bring any source rate to 48 kHz first, so relabelling the samples scales both the
      // duration and the pitch by exactly the speed.
      audio_filter += fmt::format("aresample=48000,asetrate=48000*{},aresample=48000", speed_text);
    } else {
      if (job.speed < kMinSpeed || job.speed > kMaxSpeed) {
        throw AppError::message("Speed is outside the supported range for pitch preservation.");
      }
      audio_filter += pitch_kept_filter(job.speed, source, speed_text);
    }
    if (audio_length_known(source)) audio_filter += exact_length(source, job.speed);
    if (kind == ContainerKind::WebM && source.audio_channels && *source.audio_channels > 2) {
      audio_filter += fmt::format(",aformat=channel_layouts={}", kOpusLayouts);
    }
    args.insert(args.end(), {"-filter:a", audio_filter});
    switch (kind) {
      case ContainerKind::WebM:
        args.insert(args.end(), {"-c:a", "libopus", "-b:a", "128k"});
        break;
      case ContainerKind::Avi:
        args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "192k"});
        break;
      case ContainerKind::Mp4:
      case ContainerKind::Mov:
      case ContainerKind::Mkv:
        args.insert(args.end(), {"-c:a", "aac", "-b:a", "192k"});
        break;
    }
  } else {
    args.push_back("-an");
  }

  // Subtitles kept are re-timed like the pictures: each cue starts and lasts 1 / speed as long.
  // Data streams carry the old timing; they stay out of the output.
  if (subtitles.empty()) {
    args.push_back("-sn");
  } else {
    for (std::size_t k = 0; k < subtitles.size(); ++k)
      args.insert(args.end(), {fmt::format("-c:s:{}", k), subtitles[k].second});
    args.insert(args.end(),
                {"-bsf:s", fmt::format("setts=ts=TS/{0}:duration=DURATION/{0}", speed_text)});
  }
  args.insert(args.end(), {"-dn", "-map_chapters", chapters ? "1" : "-1"});

  // What the recording carries: the container's tags, creation_time among them (FFmpeg drops it
  // unless told to keep the source's tags), besides each stream's language and handler. The
  // brand tags describe the source file, not the one written.
  args.insert(args.end(), {"-map_metadata", "0", "-metadata", "major_brand=", "-metadata",
                           "minor_version=", "-metadata", "compatible_brands="});
  if (kind == ContainerKind::Avi && source.creation_time && !source.dated)
    args.insert(args.end(), {"-metadata", "date=" + *source.creation_time});

  // MP4 and MOV keep every tag, Apple's com.apple.quicktime.* keys (make, model, location,
  // creation date) included, as QuickTime metadata keys; without the flag only a few known ones
  // are written.
  if (kind == ContainerKind::Mp4) {
    args.insert(args.end(), {"-movflags", "+faststart+use_metadata_tags"});
  } else if (kind == ContainerKind::Mov) {
    args.insert(args.end(), {"-movflags", "+use_metadata_tags"});
  }
  args.insert(args.end(), {"-f", std::string(muxer_name(kind)), ffmpeg_path_arg(job.output)});
  return args;
}

}  // namespace velora::media
