// ASCII helpers: case, where only A-Z and a-z are folded (every other byte, UTF-8 included, is
// compared as it is), and digits.
#pragma once

#include <string>
#include <string_view>

namespace velora::text {

// The text with A-Z lowered.
std::string ascii_lower(std::string_view text);

// Whether two texts are equal when A-Z and a-z are taken as the same letters.
bool equals_ascii_ci(std::string_view a, std::string_view b);

// Whether the byte is one of 0-9.
inline bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace velora::text
