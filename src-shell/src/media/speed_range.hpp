// The supported speed range, both ends included: for processing requests and for presets.
#pragma once

namespace velora::media {

inline constexpr double kMinSpeed = 0.1;
inline constexpr double kMaxSpeed = 100.0;

}  // namespace velora::media
