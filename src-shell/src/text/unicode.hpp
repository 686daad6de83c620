// UTF-8 text helpers: validation and repair, Unicode white space trimming, cutting on a character
// boundary, code point counting and splitting into lines.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velora::text {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t cp);

// The byte offset of the first byte that does not start a well-formed UTF-8 sequence, or nullopt
// when the whole text is valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Whether the whole text is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text without leading and trailing Unicode white space. Bytes that are not valid UTF-8 are
// never taken for white space.
std::string_view trim(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8 sequence.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// The text with white space trimmed at both ends, cut to at most `limit` bytes on a character
// boundary with "…" appended when it was longer.
std::string trim_and_cut(std::string_view text, std::size_t limit);

// The number of code points of a valid UTF-8 text.
std::size_t code_point_count(std::string_view text);

// The lines of a text, without their line ends ("\n" or "\r\n"); a final empty line is dropped.
std::vector<std::string_view> lines_of(std::string_view text);

}  // namespace velora::text
