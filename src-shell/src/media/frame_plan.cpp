/*
 * Decides the output rate of a re-timed video and what happens to its frames. plan_frames works in
 * doubles and feeds the line shown to people, while output_rate_text works in whole-number
 * fractions for FFmpeg. Both take their rate from planned_output_fps, so a policy change belongs
 * there to keep the description and the encode in agreement. Comparisons go through a small
 * relative tolerance, because products of doubles rarely land exactly on a limit.
 */
#include "media/frame_plan.hpp"

#include <charconv>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

namespace velora::media {

namespace {

// Rates within this fraction of each other count as equal (a rate text and its double).
constexpr double kSameRate = 1e-9;

struct Fraction {
  std::int64_t num = 0;
  std::int64_t den = 1;
};

// The closest fraction to a positive `value` with a denominator of at most `max_den`
// (continued fractions).
Fraction nearest_fraction(double value, std::int64_t max_den) {
  std::int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double x = value;
  for (int i = 0; i < 64; ++i) {
    const double whole = std::floor(x);
    // Keeps the cast below within the range of int64.
    if (whole > 1e15) break;
    const auto a = static_cast<std::int64_t>(whole);
    const std::int64_t q2 = q0 + a * q1;
    // Stopping before p1/q1 are replaced leaves the last fraction that respects the limit.
    if (q2 > max_den) break;
    const std::int64_t p2 = p0 + a * p1;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    const double rest = x - whole;
    // A remainder near zero means the value is already matched; going on would divide by it and
    // add terms made of rounding noise.
    if (rest < 1e-12 || std::fabs(static_cast<double>(p1) / q1 - value) <= value * 1e-15) break;
    x = 1.0 / rest;
  }
  // q1 is still 0 only if the loop stopped before taking its first term.
  if (q1 == 0) return {static_cast<std::int64_t>(std::llround(value)), 1};
  return {p1, q1};
}

std::optional<std::int64_t> whole_number(std::string_view text) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Trailing characters fail the parse, so "25.0" gives nothing. Zero is refused too, which keeps
  // a rate such as "0/0" from ever becoming a divisor.
  if (ec != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

// "30000/1001" or "25"; nothing for anything else.
std::optional<Fraction> parse_fraction(std::string_view text) {
  const auto slash = text.find('/');
  // Without a slash, find returns npos and substr takes the whole text, so "25" is read here as
  // well.
  const auto num = whole_number(text.substr(0, slash));
  if (!num) return std::nullopt;
  if (slash == std::string_view::npos) return Fraction{*num, 1};
  const auto den = whole_number(text.substr(slash + 1));
  if (!den) return std::nullopt;
  return Fraction{*num, *den};
}

bool same_rate(double a, double b) {
  return std::fabs(a - b) <= std::max(a, b) * kSameRate;
}

bool slow_motion_keeps_every_frame(double source_fps, double speed) {
  // The tolerance lets a product that rounding has put a hair under 24, as 240 fps at 0.1x might
  // be, still count as 24.
  return speed < 1 && source_fps * speed >= kMinSlowMotionFps * (1 - kSameRate);
}

std::string rate_text(double fps) {
  // Two decimals are always printed, so the trimming of zeros stops at the point at the latest:
  // "100.00" becomes "100", not "1".
  std::string text = fmt::format("{:.2f}", fps);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

double planned_output_fps(double source_fps, double speed) {
  // 30 fps at 0.5x would be 15, below 24, so it stays 30. 240 fps at 0.75x gives 180, which the
  // cap lowers to 120.
  double fps = slow_motion_keeps_every_frame(source_fps, speed) ? source_fps * speed : source_fps;
  return std::min(fps, kMaxOutputFps);
}

FramePlan plan_frames(double source_fps, double speed, bool smooth_motion) {
  FramePlan plan;
  plan.source_fps = source_fps;
  plan.output_fps = planned_output_fps(source_fps, speed);
  // Source frames per output frame.
  const double ratio = source_fps * speed / plan.output_fps;
  if (same_rate(ratio, 1.0)) {
    plan.fate = FrameFate::Kept;
  } else if (ratio < 1) {
    plan.fate = smooth_motion ? FrameFate::Interpolated : FrameFate::Repeated;
  } else if (smooth_motion) {
    plan.fate = FrameFate::Blended;
    // Rounds up so that a ratio of 2.5 blends 3 frames; the tolerance keeps a ratio a hair above 2
    // from becoming 3, and 12 is held to 8.
    plan.group = static_cast<std::uint32_t>(
        std::min<double>(std::ceil(ratio * (1 - kSameRate)), kMaxBlendedFrames));
  } else {
    // `ratio` source frames give one output frame: of every p/q-th, p - q are left out.
    plan.fate = FrameFate::Dropped;
    // The small denominator limit keeps the counts readable. 240 fps at 0.75x has the ratio 180 /
    // 120 = 1.5, or 3/2: 1 of 3 frames dropped.
    const Fraction f = nearest_fraction(ratio, 100);
    plan.group = static_cast<std::uint32_t>(f.num);
    plan.dropped = static_cast<std::uint32_t>(f.num - f.den);
  }
  return plan;
}

std::string describe_frame_plan(const FramePlan& plan) {
  std::string fate;
  switch (plan.fate) {
    case FrameFate::Kept:
      fate = "every frame kept";
      break;
    case FrameFate::Repeated:
      fate = "frames repeated";
      break;
    case FrameFate::Dropped:
      fate = fmt::format("{} of {} frames dropped", plan.dropped, plan.group);
      break;
    case FrameFate::Interpolated:
      fate = "frames interpolated";
      break;
    case FrameFate::Blended:
      fate = fmt::format("{} frames blended into each", plan.group);
      break;
  }
  return fmt::format("{} fps \u2192 {} fps: {}", rate_text(plan.source_fps),
                     rate_text(plan.output_fps), fate);
}

std::optional<std::string> frame_plan_line(std::optional<double> source_fps, double speed,
                                           bool smooth_motion) {
  // plan_frames divides by a rate derived from this one, so zero, negative, infinite and NaN rates
  // must stop here.
  if (!source_fps || !std::isfinite(*source_fps) || *source_fps <= 0) return std::nullopt;
  return describe_frame_plan(plan_frames(*source_fps, speed, smooth_motion));
}

std::string output_rate_text(const std::string& source_rate, double speed) {
  const std::optional<Fraction> source = parse_fraction(source_rate);
  // A rate that cannot be parsed is passed through unchanged, whatever the speed.
  if (!source) return source_rate;
  const double source_fps = static_cast<double>(source->num) / source->den;
  const double fps = planned_output_fps(source_fps, speed);
  if (same_rate(fps, source_fps)) return source_rate;
  // Past this return only slow motion that keeps its frames is left, so the rate is exactly source
  // times speed.
  if (same_rate(fps, kMaxOutputFps)) return fmt::format("{}/1", kMaxOutputFps);
  // The source's fraction times the speed's, reduced.
  const Fraction s = nearest_fraction(speed, 1000000);
  std::int64_t num = source->num;
  std::int64_t den = source->den;
  // Common factors are cancelled crosswise before multiplying, which keeps the products small. For
  // 60000/1001 at 1/2, g1 is 2 and g2 is 1, giving 30000/1001.
  const std::int64_t g1 = std::gcd(num, s.den);
  const std::int64_t g2 = std::gcd(s.num, den);
  num = (num / g1) * (s.num / g2);
  den = (den / g2) * (s.den / g1);
  return fmt::format("{}/{}", num, den);
}

}  // namespace velora::media
