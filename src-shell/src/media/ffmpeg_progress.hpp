// Reading FFmpeg's output: the percent a progress line stands for, the user's message for its
// error output, and the technical detail attached to that message.
#pragma once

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

// The user's message for FFmpeg's error output.
std::string classify_ffmpeg_failure(std::string_view error_output);

// The text trimmed and cut to at most 800 bytes on a character boundary, with "…" when cut.
std::string technical_detail(std::string_view text);

}  // namespace velora::media
