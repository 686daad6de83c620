/*
 * Pure text parsing: one function cuts a device path down to its whole disk, the other reads a
 * disk's kind from already captured output, so neither runs a command.
 */
#include "platform/macos/diskutil.hpp"

#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace velora::platform {

namespace {

bool contains(std::string_view text, std::string_view token) {
  return text.find(token) != std::string_view::npos;
}

}  // namespace

std::string whole_disk_name(std::string_view device) {
  while (device.starts_with("/dev/")) device.remove_prefix(5);
  if (device.starts_with("disk")) {
    // "/dev/disk3s1" gives "disk3"; with no digit after "disk", the name falls through and is
    // returned whole.
    std::size_t digits = 4;
    while (digits < device.size() && device[digits] >= '0' && device[digits] <= '9') ++digits;
    if (digits > 4) return std::string(device.substr(0, digits));
  }
  return std::string(device);
}

std::optional<DiskKind> diskutil_disk_kind(std::string_view output) {
  constexpr std::string_view kSolidState = "Solid State:";
  std::string_view rest = output;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = text::trim(rest.substr(0, end));
    // The last line may lack a newline; npos + 1 would wrap to 0 and repeat it forever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with(kSolidState)) {
      const std::string value = text::ascii_lower(text::trim(line.substr(kSolidState.size())));
      if (value.starts_with("yes")) return DiskKind::SolidState;
      if (value.starts_with("no")) return DiskKind::Rotational;
      // Unknown means the line was there with another value; nullopt below means nothing matched.
      return DiskKind::Unknown;
    }
    if (contains(text::ascii_lower(line), "solid state") && contains(line, "Yes"))
      return DiskKind::SolidState;
  }
  const std::string lowered = text::ascii_lower(output);
  // Last resort: both words may stand anywhere in the output, not necessarily on one line.
  if (contains(lowered, "protocol:") &&
      (contains(lowered, "pci-express") || contains(lowered, "apple fabric") ||
       contains(lowered, "nvme")))
    return DiskKind::SolidState;
  return std::nullopt;
}

}  // namespace velora::platform
