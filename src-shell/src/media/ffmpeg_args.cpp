#include "media/ffmpeg_args.hpp"

#include <fmt/format.h>

#include "error.hpp"
#include "media/ffprobe.hpp"
#include "media/speed_range.hpp"
#include "platform/paths.hpp"
#include "text/number.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

// A remaining factor below this (0.5 - 2^-52, just under 0.5) takes another atempo=0.5.
constexpr double kAtempoLowLimit = 0.5 - 0x1p-52;

bool uses_libx264(ContainerKind kind) {
  return kind != ContainerKind::WebM;
}

bool is_odd(std::optional<PictureSize> picture) {
  return picture && (picture->width % 2 != 0 || picture->height % 2 != 0);
}

}  // namespace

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

std::string ffmpeg_path_arg(const fs::path& path) {
  return platform::display(local_file_argument(path));
}

std::vector<std::string> build_ffmpeg_args(const EncodeJob& job) {
  const ContainerKind kind = job.kind;
  const std::string speed_text = text::shortest_decimal(job.speed);
  std::vector<std::string> args{"-hide_banner", "-y",     "-i",      ffmpeg_path_arg(job.input),
                                "-progress",    "pipe:1", "-nostats"};

  std::string video_filter = "setpts=PTS/" + speed_text;
  // libx264 refuses odd picture sizes; drop the last column or row instead.
  if (uses_libx264(kind) && is_odd(job.picture))
    video_filter += ",crop=trunc(iw/2)*2:trunc(ih/2)*2";
  args.insert(args.end(), {"-filter:v", video_filter});

  if (kind == ContainerKind::WebM) {
    args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1"});
  } else {
    args.insert(args.end(),
                {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"});
  }

  if (job.has_audio) {
    std::string audio_filter;
    if (!job.preserve_pitch) {
      // Bring any source rate to 48 kHz first, so relabelling the samples scales both the
      // duration and the pitch by exactly the speed.
      audio_filter = fmt::format("aresample=48000,asetrate=48000*{},aresample=48000", speed_text);
    } else {
      if (job.speed < kMinSpeed || job.speed > kMaxSpeed) {
        throw AppError::message("Speed is outside the supported range for pitch preservation.");
      }
      audio_filter = build_atempo_filter(job.speed);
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

  // Subtitles, data streams and chapters carry the old timing; they are not re-timed, so they
  // stay out of the output.
  args.insert(args.end(), {"-sn", "-dn", "-map_chapters", "-1"});

  if (kind == ContainerKind::Mp4) args.insert(args.end(), {"-movflags", "+faststart"});
  args.insert(args.end(), {"-f", std::string(muxer_name(kind)), ffmpeg_path_arg(job.output)});
  return args;
}

}  // namespace velora::media
