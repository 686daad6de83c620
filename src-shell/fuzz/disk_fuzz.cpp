// The outputs of the disk probes: `df -P` and the device names in it (Linux), and macOS's
// `diskutil info`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/disk_tools.hpp"
#include "platform/hardware.hpp"
#include "platform/macos/diskutil.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto device = velora::platform::df_device(text)) {
    (void)velora::platform::whole_disk_name(*device);
    // Roots that do not exist: the name handling runs, no real device is read.
    const velora::platform::BlockDeviceRoots roots{"/nonexistent/dev", "/nonexistent/class",
                                                   "/nonexistent/dev-block"};
    (void)velora::platform::device_is_rotational(*device, roots);
  }
  (void)velora::platform::whole_disk_name(text);
  (void)velora::platform::diskutil_disk_kind(text);
  return 0;
}
