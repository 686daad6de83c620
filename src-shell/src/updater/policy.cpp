/*
 * Builds the feed address for one major version and decides whether the release a feed names
 * counts as an update for the running version; neither function keeps state.
 */
#include "updater/policy.hpp"

#include <fmt/format.h>

#include "config.hpp"
#include "updater/error.hpp"
#include "updater/http.hpp"

namespace velora::updater {

std::string channel_endpoint(std::string_view base, std::uint64_t major) {
  std::string address = fmt::format("{}/updater-v{}/latest.json", base, major);
  UrlCheck check;
  try {
    check = inspect_url(address);
  } catch (const UpdateError& error) {
    throw UpdateError(fmt::format("Invalid update endpoint: {}", error.text()));
  }
  if (config::kReleaseBuild && check.scheme == "http" && !check.loopback)
    throw UpdateError("Invalid update endpoint: plain http is allowed only for a loopback address");
  return address;
}

bool should_offer_update(const Version& current, const Version& remote) {
  // From 1.4.0, both 2.0.0 and 0.9.0 are declined; from 0.9.0, 1.0.0 is offered at once, while
  // 0.10.0 goes on to the minor comparison and wins there, 10 against 9.
  if (current.major != 0) {
    if (remote.major != current.major) return false;
  } else if (remote.major != 0) {
    return true;
  }
  if (remote.minor != current.minor) return remote.minor > current.minor;
  if (remote.patch != current.patch) return remote.patch > current.patch;
  if (int c = compare_prerelease(remote.pre, current.pre); c != 0) return c > 0;
  return compare_build(remote.build, current.build) > 0;
}

}  // namespace velora::updater
