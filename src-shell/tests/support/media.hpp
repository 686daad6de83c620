// Test media: tiny clips generated with FFmpeg's lavfi sources, cached in the build folder, and
// the real-world samples shared between projects.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velora::test {

namespace fs = std::filesystem;

// What a generated clip looks like. The codecs follow the container:
//   mp4, m4v, mov, mkv: H.264 + AAC;  webm: VP9 + Opus (Opus always runs at 48 kHz);
//   avi: MPEG-4 Part 2 + MP3.
// Even sizes are coded as 4:2:0; odd sizes (which 4:2:0 cannot hold) keep the encoder's choice
// (4:4:4 for H.264).
struct ClipOptions {
  std::string ext = "mp4";  // mp4, m4v, mov, mkv, webm or avi (lower case)
  bool audio = true;
  int sample_rate = 44100;
  double duration_secs = 1.0;
  int width = 160;
  int height = 120;
  int fps = 25;
};

// The path of a clip with these options, generated on first use and cached under
// VELORA_BINARY_DIR/test-media with a name made of the options. Safe when several test processes
// ask for the same clip at once: each writes a private temporary file and renames it into place.
// Throws std::runtime_error with FFmpeg's error output when generation fails. Tests must not
// modify the returned file; copy it (copy_as) to rename or alter it.
fs::path clip(const ClipOptions& options = {});

// A file with an audio stream only (a sine tone), in the container of `ext`, cached likewise.
fs::path audio_only_clip(std::string_view ext = "mp4", int sample_rate = 44100,
                         double duration_secs = 1.0);

// A clip made by FFmpeg from `args` (its inputs, filters and codecs; the muxer follows the
// extension of `file_name`), cached under `file_name` like the clips above. The name must
// change whenever the arguments do.
fs::path generated_clip(std::string_view file_name, std::vector<std::string> args);

// A copy of the MP4 (or MOV) clip `source` whose audio track header (its mdhd box) gives
// `seconds` as the track's length, whatever its packets say, cached under `file_name` like the
// clips above. The shape of phone recordings whose header counts the samples although their
// timestamps have gaps, and of tracks whose header length was cut to the video's.
fs::path with_audio_header_length(std::string_view file_name, const fs::path& source,
                                  double seconds);

// Copies a file to `target` (creating its folder) and returns `target`.
fs::path copy_as(const fs::path& source, const fs::path& target);

// A real-world sample from the shared media folder (VELORA_SHARED_MEDIA/<name>).
fs::path shared_media(std::string_view name);

// Whether the shared media folder is there.
bool shared_media_present();

// Skips the running test, saying why, when the shared media folder is absent.
#define VELORA_REQUIRE_SHARED_MEDIA()                                                        \
  if (!::velora::test::shared_media_present())                                               \
  GTEST_SKIP() << "the shared media folder " << VELORA_SHARED_MEDIA                          \
               << " is absent; point the CMake cache path VELORA_SHARED_MEDIA at it to run " \
                  "this test"

}  // namespace velora::test
