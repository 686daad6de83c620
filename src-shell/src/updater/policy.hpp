// What the updater offers and where it looks: the version policy and the channel's feed address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "updater/semver.hpp"

namespace velora::updater {

// "{base}/updater-v{major}/latest.json". Throws UpdateError "Invalid update endpoint: {reason}"
// when that is not a usable address.
std::string channel_endpoint(std::string_view base, std::uint64_t major);

// The version policy: never across a major version (except out of 0.x), otherwise only a greater
// minor, patch, pre-release or build metadata.
bool should_offer_update(const Version& current, const Version& remote);

}  // namespace velora::updater
