// What FFmpeg writes: progress lines on standard output, messages on standard error, its report,
// and the log records and technical details made from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "logging/log.hpp"
#include "media/ffmpeg_progress.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (auto percent = velora::media::progress_percent_from_line(line, 1234.5)) {
      if (!(*percent >= 0 && *percent <= 99)) std::abort();
    }
    (void)velora::media::is_progress_end(line);
    (void)velora::media::written_bytes_from_line(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  (void)velora::media::encoded_counts(text);
  const std::string errors = velora::media::ffmpeg_error_lines(text);
  (void)velora::media::reports_write_failure(errors);
  (void)velora::media::classify_ffmpeg_failure(errors);
  // The detail stays within its limit: 800 bytes, an ellipsis and a line feed.
  if (velora::media::last_lines(errors).size() > 800 + 8) std::abort();
  const std::string record = velora::log::record_text(text);
  if (record.find('\n') != std::string::npos || record.find('\r') != std::string::npos)
    std::abort();
  return 0;
}
