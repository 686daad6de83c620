/*
 * Turns version text into its three numbers plus the pre-release and build texts, writes it back,
 * and ranks those two text parts. Parsing walks the text once with a shared position: each step
 * leaves it on the first character it did not consume, and the next step decides from that
 * character whether to go on or throw UpdateError. The comparisons split their arguments at the
 * dots and expect identifiers that parsing has already checked, since they report no errors
 * themselves.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "text/ascii.hpp"
#include "updater/error.hpp"

namespace velora::updater {

namespace {

bool is_identifier_char(char c) {
  return velora::text::is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), velora::text::is_ascii_digit);
}

// Gives back at least one part: "a..b" yields "a", "" and "b", and an empty text yields one empty
// part, which is how check_identifiers notices a missing identifier. The parts are views into
// `text`, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

std::string describe_char(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return "end of input";
  return fmt::format("character '{}'", text[pos]);
}

// Reads one numeric component at `pos`, followed by `next` (or the end when `next` is 0).
std::uint64_t read_number(std::string_view text, std::size_t& pos, const char* what) {
  const std::size_t start = pos;
  while (pos < text.size() && velora::text::is_ascii_digit(text[pos])) ++pos;
  if (pos == start)
    throw UpdateError(fmt::format("unexpected {} while parsing {} version number",
                                  describe_char(text, pos), what));
  // A lone "0" passes, "01" does not.
  if (pos - start > 1 && text[start] == '0')
    throw UpdateError(fmt::format("invalid leading zero in {} version number", what));
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data() + start, text.data() + pos, value);
  // Only digits reach from_chars, so the failure left is overflow: 18446744073709551615 fits, one
  // more does not.
  if (ec != std::errc() || end != text.data() + pos)
    throw UpdateError(fmt::format("value of {} version number exceeds u64::MAX", what));
  return value;
}

void check_identifiers(std::string_view part, const char* what, bool numeric_leading_zero_ok) {
  for (std::string_view id : split_dots(part)) {
    if (id.empty()) throw UpdateError(fmt::format("empty identifier segment in {}", what));
    for (char c : id) {
      if (!is_identifier_char(c))
        throw UpdateError(fmt::format("unexpected character '{}' in {}", c, what));
    }
    // Concerns digits-only identifiers: pre-release "rc.01" is refused, while "rc.0" and "0a"
    // pass, and build metadata may hold "01".
    if (!numeric_leading_zero_ok && all_digits(id) && id.size() > 1 && id[0] == '0')
      throw UpdateError(fmt::format("invalid leading zero in {}", what));
  }
}

int compare_numeric_text(std::string_view a, std::string_view b) {
  // Both digits only: compare by value without converting (they may exceed 64 bits).
  auto strip = [](std::string_view s) {
    std::size_t i = 0;
    while (i + 1 < s.size() && s[i] == '0') ++i;
    return s.substr(i);
  };
  std::string_view x = strip(a), y = strip(b);
  // Without leading zeros the longer text is the larger number, so "10" beats "9" though it sorts
  // before it as text; `strip` keeps the last digit, so "000" becomes "0".
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int sign(int value) {
  return value < 0 ? -1 : (value > 0 ? 1 : 0);
}

}  // namespace

Version Version::parse(std::string_view text) {
  if (text.empty()) throw UpdateError("empty string, expected a semver version");
  Version v;
  std::size_t pos = 0;
  v.major = read_number(text, pos, "major");
  if (pos >= text.size() || text[pos] != '.')
    throw UpdateError(
        fmt::format("unexpected {} after major version number", describe_char(text, pos)));
  ++pos;
  v.minor = read_number(text, pos, "minor");
  if (pos >= text.size() || text[pos] != '.')
    throw UpdateError(
        fmt::format("unexpected {} after minor version number", describe_char(text, pos)));
  ++pos;
  v.patch = read_number(text, pos, "patch");
  if (pos < text.size() && text[pos] == '-') {
    // The first "+" ends the pre-release, while hyphens may occur inside it: "1.0.0-rc-1+b-2"
    // gives "rc-1" and "b-2". An empty part, as in "1.0.0-", is refused by check_identifiers.
    std::size_t end = text.find('+', pos + 1);
    if (end == std::string_view::npos) end = text.size();
    v.pre = std::string(text.substr(pos + 1, end - pos - 1));
    check_identifiers(v.pre, "pre-release identifier", false);
    pos = end;
  }
  if (pos < text.size() && text[pos] == '+') {
    v.build = std::string(text.substr(pos + 1));
    check_identifiers(v.build, "build metadata", true);
    pos = text.size();
  }
  if (pos < text.size())
    throw UpdateError(
        fmt::format("unexpected {} after patch version number", describe_char(text, pos)));
  return v;
}

std::string Version::to_string() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + pre;
  if (!build.empty()) out += "+" + build;
  return out;
}

namespace {

// Dot-separated identifiers, left to right: numeric ones by value and below alphanumeric ones,
// alphanumeric ones in ASCII order; a longer list ranks higher when all shared ones are equal.
// `leading_zeros_rank`: at equal numeric value, the text with fewer leading zeros ranks lower.
int compare_identifiers(std::string_view a, std::string_view b, bool leading_zeros_rank) {
  auto xs = split_dots(a), ys = split_dots(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    const bool xn = all_digits(xs[i]), yn = all_digits(ys[i]);
    int c = 0;
    if (xn && yn) {
      c = compare_numeric_text(xs[i], ys[i]);
      // Build "01" against "1": equal in value, so the shorter "1" ranks lower; a pre-release
      // comparison goes on to the next identifier instead.
      if (leading_zeros_rank && c == 0 && xs[i].size() != ys[i].size())
        c = xs[i].size() < ys[i].size() ? -1 : 1;
    } else if (xn != yn) {
      c = xn ? -1 : 1;
    } else {
      c = sign(xs[i].compare(ys[i]));
    }
    if (c != 0) return c;
  }
  if (xs.size() == ys.size()) return 0;
  return xs.size() < ys.size() ? -1 : 1;
}

}  // namespace

int compare_prerelease(std::string_view a, std::string_view b) {
  // A release ranks above any of its pre-releases.
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    return a.empty() ? 1 : -1;
  }
  return compare_identifiers(a, b, false);
}

int compare_build(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) {
    if (a.empty() && b.empty()) return 0;
    // The reverse of compare_prerelease: 1.0.0+1 ranks above 1.0.0, whereas 1.0.0-rc.1 ranks below
    // it.
    return a.empty() ? -1 : 1;
  }
  return compare_identifiers(a, b, true);
}

}  // namespace velora::updater
