// The update feed document, its publication time and the download entry for this platform.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "updater/error.hpp"
#include "updater/feed.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velora::updater;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Release release = Release::parse(text);
    if (release.pub_date) (void)release.pub_date->to_string();
    (void)release.version.to_string();
    (void)release.for_target("linux-x86_64");
  } catch (const UpdateError&) {
  }
  try {
    (void)DateTime::parse_rfc3339(text).to_string();
  } catch (const UpdateError&) {
  }
  return 0;
}
