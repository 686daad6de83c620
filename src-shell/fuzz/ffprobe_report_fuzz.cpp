// FFprobe's JSON report and the format names it carries.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/json.hpp"
#include "media/ffprobe.hpp"

// Parses the input as an FFprobe report and, when that succeeds, passes its format name and each
// stream's two frame-rate texts to the helpers that interpret them. DecodeError is an accepted
// outcome; an exception of another type escapes and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto report = velora::media::parse_ffprobe_output(text);
    if (report.format && report.format->format_name) {
      (void)velora::media::refers_to_other_media(*report.format->format_name);
      (void)velora::media::clearly_wrong_container(*report.format->format_name, "mp4");
    }
    for (const auto& stream : report.streams) {
      (void)velora::media::parse_frame_rate(stream.avg_frame_rate);
      (void)velora::media::parse_frame_rate(stream.r_frame_rate);
    }
  } catch (const velora::json::DecodeError&) {
  }
  return 0;
}
