// The outputs of the disk probes: `df -P`, the device names in it, and `diskutil info`.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/hardware.hpp"
#include "platform/hardware.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto device = velora::media::df_device(text)) {
    (void)velora::media::whole_disk_name(*device);
    // Roots that do not exist: the name handling runs, no real device is read.
    const velora::platform::BlockDeviceRoots roots{"/nonexistent/dev", "/nonexistent/class",
                                                   "/nonexistent/dev-block"};
    (void)velora::platform::device_is_rotational(*device, roots);
  }
  (void)velora::media::whole_disk_name(text);
  (void)velora::media::diskutil_disk_kind(text);
  return 0;
}
