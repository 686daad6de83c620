/*
 * Turns a double into text through std::to_chars, whose fixed form of any double fits the 512-byte
 * buffer.
 */
#include "text/number.hpp"

#include <charconv>
#include <cmath>

namespace velora::text {

std::string shortest_decimal(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

}  // namespace velora::text
