/*
 * Cuts the device out of the text with views into the caller's buffer and copies only the final
 * word, so the result outlives that buffer.
 */
#include "platform/disk_tools.hpp"

namespace velora::platform {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

}  // namespace

std::optional<std::string> df_device(std::string_view df_output) {
  const auto first_end = df_output.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view line = df_output.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const auto begin = line.find_first_not_of(kWhiteSpace);
  if (begin == std::string_view::npos) return std::nullopt;
  line.remove_prefix(begin);
  // On a line of one word find_first_of gives npos, and substr then keeps it whole.
  return std::string(line.substr(0, line.find_first_of(kWhiteSpace)));
}

}  // namespace velora::platform
