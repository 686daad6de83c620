// Reading FFmpeg's output: the percent a progress line stands for, the user's message for its
// error output, and the technical detail attached to that message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velora::media {

// The percent (0 to 99) that an FFmpeg progress line "out_time_us=..." or "out_time_ms=..." stands
// for, given the expected output length in milliseconds; nothing for any other line.
std::optional<double> progress_percent_from_line(std::string_view line,
                                                 std::optional<double> expected_ms);

// Whether the line is FFmpeg's last progress line ("progress=end").
bool is_progress_end(std::string_view line);

// What FFmpeg's progress lines show, one line at a time: the percentage and the seconds left as a
// progress event carries them ("Encoding video…"), then "Finishing export…" at 99 % on
// "progress=end". A line that shows nothing new gives nothing: FFmpeg writes the same time as
// out_time_us and out_time_ms in every block, and a page that is told twice draws twice. Within
// the same whole percent, a new reading comes at most once a second, time left counting down.
class ProgressLines {
 public:
  struct Shown {
    double percent = 0;
    std::optional<std::uint64_t> eta_secs;
    bool finishing = false;  // "progress=end" was read
    bool operator==(const Shown&) const = default;
  };

  explicit ProgressLines(std::optional<double> expected_ms) : expected_ms_(expected_ms) {}

  // The line read `elapsed_secs` after FFmpeg started.
  std::optional<Shown> read(std::string_view line, double elapsed_secs);

 private:
  std::optional<double> expected_ms_;
  std::optional<Shown> last_;
  double last_secs_ = 0;  // when the last reading was given
};

// The byte count of a progress line "total_size=..." (what the muxer has written so far); nothing
// for any other line or a count that does not read.
std::optional<std::uint64_t> written_bytes_from_line(std::string_view line);

// What FFmpeg says it encoded into its output, from the report it writes at the verbose level:
// the first video and the first audio stream of "Output #0" (the audio's sample rate from its
// description) and their counts from the closing statistics ("Output stream #0:1 (audio): 66
// frames encoded (66774 samples); ..."; for the video, the frames encoded or the packets muxed,
// whichever is fewer, and for a copied video the packets muxed). Nothing where the report does
// not say.
struct EncodedCounts {
  std::optional<std::uint64_t> video_frames;
  std::optional<std::uint64_t> audio_samples;
  std::optional<std::uint32_t> audio_rate;  // samples per second
};
EncodedCounts encoded_counts(std::string_view report);

// The user's message for FFmpeg's error output.
std::string classify_ffmpeg_failure(std::string_view error_output);

// The text trimmed and cut to at most 800 bytes on a character boundary, with "…" when cut.
std::string technical_detail(std::string_view text);

// Whether FFmpeg's error output tells of a file it could not finish writing: "Error writing
// trailer", "No space left on device", "Error closing file" (any letter case). FFmpeg 5.1 still
// exits with status 0 after these, leaving an unplayable file.
bool reports_write_failure(std::string_view error_output);

// FFmpeg's error output without the description of its inputs and outputs: every "Input #..." and
// "Output #..." block (with the indented lines under it, where the files' metadata tags such as
// titles, locations and comments appear), the "Stream mapping:" block, the "Press [q]" hint and
// the three lines announcing the report file are dropped; the messages remain, in order, one per
// line.
std::string ffmpeg_error_lines(std::string_view error_output);

// The last lines of a text that fit in the technical-detail limit (800 bytes), whole lines where
// possible, so the detail shows how a run ended rather than how it began.
std::string last_lines(std::string_view text);

// The technical detail of a failed run: the lines of FFmpeg's messages that tell of a failure
// ("Error ...", "... failed", "No space left on device", "Permission denied", ...), as last_lines
// keeps them; the last lines of all the messages when none does. Encoders print their statistics
// after the muxer's errors, so the last lines alone may not show what went wrong.
std::string failure_detail(std::string_view error_lines);

}  // namespace velora::media
