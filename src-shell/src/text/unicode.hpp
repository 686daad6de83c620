// Small UTF-8 text helpers.
#pragma once

#include <cstddef>
#include <string_view>

namespace velora::text {

// The text without Unicode white space (the White_Space property) at either end. Bytes that are
// not valid UTF-8 are never taken for white space.
std::string_view trim_white_space(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace velora::text
