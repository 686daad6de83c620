/*
 * Makes media files on demand in one folder of the build tree and hands out their paths. The
 * makers work out a target name, return at once if that file exists, and otherwise build it under
 * a temporary name and rename it into place. codecs_for picks muxer and encoders by extension, and
 * generate runs FFmpeg; with_audio_header_length edits the bytes of an existing clip instead.
 * Existence is the whole cache check, so whatever changes a file's content has to change its name
 * too.
 */
#include "support/media.hpp"

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "support/fixtures.hpp"

namespace velora::test {

namespace {

// The recipe for one container: the name for FFmpeg's -f option and the encoder arguments for each
// kind of stream.
struct Codecs {
  std::string muxer;
  std::vector<std::string> video;
  std::vector<std::string> audio;
};

// The match is exact, so "MP4" or ".mp4" throws like an unknown extension.
Codecs codecs_for(std::string_view ext) {
  const std::vector<std::string> h264{"-c:v", "libx264", "-preset", "ultrafast"};
  const std::vector<std::string> aac{"-c:a", "aac", "-b:a", "64k"};
  if (ext == "mp4" || ext == "m4v") return {"mp4", h264, aac};
  if (ext == "mov") return {"mov", h264, aac};
  if (ext == "mkv") return {"matroska", h264, aac};
  if (ext == "webm")
    return {"webm",
            {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "200k"},
            {"-c:a", "libopus", "-b:a", "48k"}};
  if (ext == "avi")
    return {"avi", {"-c:v", "mpeg4", "-q:v", "5"}, {"-c:a", "libmp3lame", "-b:a", "64k"}};
  throw std::invalid_argument(fmt::format("no test clip recipe for extension \"{}\"", ext));
}

fs::path media_dir() {
  return fs::path(VELORA_BINARY_DIR) / "test-media";
}

// Runs FFmpeg into a private temporary name beside `target`, then renames it into place. A
// concurrent generator of the same clip renames an identical file over it, which is harmless.
void generate(const fs::path& target, const std::string& muxer, std::vector<std::string> args) {
  // The process id separates processes and the counter separates calls within one, threads
  // included.
  static std::atomic<int> counter{0};
  fs::create_directories(target.parent_path());
  // The temporary file sits in the target's own folder so that the rename stays within one file
  // system and replaces the name in one step.
  const fs::path temp =
      target.parent_path() /
      fmt::format(".{}.{}-{}.tmp", target.filename().string(), ::getpid(), counter.fetch_add(1));
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  // These are output options and must follow the caller's inputs. The muxer is named because
  // FFmpeg cannot tell it from a name ending in .tmp.
  argv.insert(argv.end(), {"-threads", "1", "-f", muxer, temp.string()});
  ProcessResult run;
  try {
    run = run_process(argv);
  } catch (...) {
    std::error_code ec;
    // The error_code overload does not throw, so the exception from run_process is the one that
    // reaches the caller.
    fs::remove(temp, ec);
    throw;
  }
  if (run.exit_code != 0 || !fs::exists(temp) || fs::file_size(temp) == 0) {
    std::error_code ec;
    fs::remove(temp, ec);
    throw std::runtime_error(
        fmt::format("generating {} failed (exit {}): {}", target.string(), run.exit_code, run.err));
  }
  fs::rename(temp, target);
}

}  // namespace

fs::path clip(const ClipOptions& o) {
  const Codecs codecs = codecs_for(o.ext);
  // The sample rate is left out of the name of a silent clip, since nothing in it depends on the
  // rate.
  const std::string audio_key = o.audio ? fmt::format("a{}", o.sample_rate) : "noaudio";
  const fs::path target =
      media_dir() / fmt::format("clip-{}-{}x{}-{}fps-{}s-{}.{}", o.ext, o.width, o.height, o.fps,
                                o.duration_secs, audio_key, o.ext);
  if (fs::exists(target)) return target;

  std::vector<std::string> args{"-f", "lavfi", "-i",
                                fmt::format("testsrc=size={}x{}:rate={}:duration={}", o.width,
                                            o.height, o.fps, o.duration_secs)};
  // The second input must come before the encoder arguments, because FFmpeg applies options to the
  // next file named after them.
  if (o.audio) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             fmt::format("sine=frequency=440:sample_rate={}:duration={}",
                                         o.sample_rate, o.duration_secs)});
  }
  args.insert(args.end(), codecs.video.begin(), codecs.video.end());
  if (o.width % 2 == 0 && o.height % 2 == 0) args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  if (o.audio) args.insert(args.end(), codecs.audio.begin(), codecs.audio.end());
  generate(target, codecs.muxer, std::move(args));
  return target;
}

fs::path audio_only_clip(std::string_view ext, int sample_rate, double duration_secs) {
  const Codecs codecs = codecs_for(ext);
  const fs::path target =
      media_dir() / fmt::format("audio-only-a{}-{}s.{}", sample_rate, duration_secs, ext);
  if (fs::exists(target)) return target;
  std::vector<std::string> args{
      "-f", "lavfi", "-i",
      fmt::format("sine=frequency=440:sample_rate={}:duration={}", sample_rate, duration_secs)};
  args.insert(args.end(), codecs.audio.begin(), codecs.audio.end());
  generate(target, codecs.muxer, std::move(args));
  return target;
}

fs::path generated_clip(std::string_view file_name, std::vector<std::string> args) {
  const fs::path target = media_dir() / file_name;
  if (fs::exists(target)) return target;
  // The extension includes its dot, so ".mp4" becomes "mp4". A name without an extension makes
  // substr throw.
  generate(target, codecs_for(target.extension().string().substr(1)).muxer, std::move(args));
  return target;
}

fs::path with_audio_header_length(std::string_view file_name, const fs::path& source,
                                  double seconds) {
  const fs::path target = media_dir() / file_name;
  if (fs::exists(target)) return target;
  std::string bytes = read_file(source);
  // MP4 numbers are big-endian: the bytes 00 00 AC 44 read as 44100. The cast to unsigned char
  // keeps bytes from 0x80 up from being sign-extended.
  const auto u32_at = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  const auto put_u32 = [&](std::size_t at, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
  };
  bool patched = false;
  // Each track's media header is followed by its handler box, which names the kind of track.
  for (std::size_t at = bytes.find("mdhd"); at != std::string::npos;
       at = bytes.find("mdhd", at + 4)) {
    // Both positions point at the four letters of the box type, not at the size before them. The
    // handler kind lies 12 bytes on, after the type, the version and flags, and one reserved
    // field.
    const std::size_t handler = bytes.find("hdlr", at);
    if (handler == std::string::npos || bytes.compare(handler + 12, 4, "soun") != 0) continue;
    // Version 0: version and flags, creation and modification times, time scale, duration.
    if (bytes[at + 4] != 0) throw std::runtime_error("only version 0 media headers are patched");
    const std::uint32_t scale = u32_at(at + 16);
    // The length is in units of the time scale: 1.5 s at 44100 is stored as 66150. Overwriting
    // four bytes in place leaves box sizes and offsets as they were.
    put_u32(at + 20, static_cast<std::uint32_t>(std::llround(seconds * scale)));
    patched = true;
  }
  if (!patched) throw std::runtime_error(fmt::format("{} has no audio track", source.string()));
  const fs::path temp = target.parent_path() / fmt::format(".{}.{}.tmp", file_name, ::getpid());
  write_file(temp, bytes);
  fs::rename(temp, target);
  return target;
}

fs::path copy_as(const fs::path& source, const fs::path& target) {
  // A bare file name has no parent, and create_directories must not be given an empty path.
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  return target;
}

fs::path shared_media(std::string_view name) {
  return fs::path(VELORA_SHARED_MEDIA) / name;
}

bool shared_media_present() {
  std::error_code ec;
  // With the error_code a missing or unreadable folder answers false instead of throwing.
  return fs::is_directory(VELORA_SHARED_MEDIA, ec);
}

}  // namespace velora::test
