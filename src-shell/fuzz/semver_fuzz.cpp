// SemVer texts and the two orderings of their pre-release and build parts. Whatever parses must
// print back to a text that parses to the same version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/error.hpp"
#include "updater/semver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velora::updater::Version;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Version version = Version::parse(text);
    const Version again = Version::parse(version.to_string());
    if (again.major != version.major || again.minor != version.minor ||
        again.patch != version.patch || again.pre != version.pre || again.build != version.build) {
      std::abort();
    }
  } catch (const velora::updater::UpdateError&) {
  }
  // Two parts split at the first newline: each ordering is antisymmetric.
  const auto cut = text.find('\n');
  const std::string_view a = text.substr(0, cut);
  const std::string_view b =
      cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
  const auto sign = [](int v) { return (v > 0) - (v < 0); };
  if (sign(velora::updater::compare_prerelease(a, b)) !=
      -sign(velora::updater::compare_prerelease(b, a))) {
    std::abort();
  }
  if (sign(velora::updater::compare_build(a, b)) != -sign(velora::updater::compare_build(b, a))) {
    std::abort();
  }
  return 0;
}
