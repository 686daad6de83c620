// The check of a finished output: after FFmpeg says it succeeded, is the file it wrote readable
// and as long as the source asked for? A source read only in part (a truncated or damaged file)
// or an output cut short (a full disk) leaves a file that ends early although FFmpeg exited 0.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "media/ffmpeg_progress.hpp"
#include "media/ffprobe.hpp"

namespace velora::media {

// What the output of a run must hold. Durations in seconds; none where the source does not say.
struct ExpectedOutput {
  bool audio = false;                // an audio stream must be there
  std::optional<double> video_secs;  // the video stream's duration
  std::optional<double> audio_secs;  // the audio stream's duration
  std::optional<double> total_secs;  // the whole file's, used where no stream duration is known
  double frame_secs = 0.04;          // one output frame
  bool constant_rate = false;        // every output frame lasts frame_secs (the source's rate
                                     // is known, and the output's follows from it)
};

// The output a source re-timed at `speed` must give: each duration the source reports, divided
// by the speed, with an audio stream when the source has one and `with_audio`. A source without
// a container duration or stream durations leaves those checks out.
ExpectedOutput expected_output(const InspectedVideo& source, double speed, bool with_audio = true);

// What FFmpeg itself says about the output it has just finished: the bytes its muxer wrote (the
// last progress report's total_size) and the frames and samples it encoded (its report).
struct WrittenOutput {
  std::optional<std::uint64_t> bytes;
  EncodedCounts counts;
};

// Whether FFmpeg's own account shows the output complete, so that it need not be read back: the
// file on disk holds exactly the bytes the muxer wrote, the video frames at the output's constant
// rate last the expected video duration, and the audio samples at their rate the expected audio
// duration, with the same tolerances output_fault allows. False whenever a count is missing or
// falls short; output_fault then decides.
bool written_output_complete(const std::filesystem::path& output, const ExpectedOutput& expected,
                             const WrittenOutput& written);

// Looks at `output` with one FFprobe run that reads headers only (nothing is decoded, so it
// costs tens of milliseconds whatever the length). Nothing when the file is readable, has a
// video stream (and an audio stream when one is expected), and no stream ends short of its
// expected duration by more than one output frame (video) or 30 ms (audio), plus a margin for
// what headers round. Otherwise a short English description of the fault for the technical
// detail. `ffprobe` replaces the FFprobe sidecar when given.
std::optional<std::string> output_fault(const std::filesystem::path& output,
                                        const ExpectedOutput& expected,
                                        const std::optional<std::filesystem::path>& ffprobe = {});

}  // namespace velora::media
