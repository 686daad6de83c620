/*
 * Works on UTF-8 bytes without changing its input. Validation and trimming share one strict
 * decoder, decode_at, while cutting and counting only look for continuation bytes (10xxxxxx).
 * Functions that answer a string_view point into the caller's text, which must outlive the result.
 */
#include "text/unicode.hpp"

namespace velora::text {
namespace {

struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;  // 0 when the bytes at the position are not a well-formed sequence
};

// Needs i inside s. E2 82 AC decodes as 0x2, then 0x82, then 0x20AC, with length 3.
Decoded decode_at(std::string_view s, std::size_t i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {c, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  // C0 and C1 are left out because they could only start overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return {};
  }
  if (i + len > s.size()) return {};
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char cc = byte(i + k);
    if ((cc & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (cc & 0x3F);
  }
  // Rejects overlong forms and the surrogates, which UTF-8 may not encode.
  if (len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return {};
  // F4 can reach beyond U+10FFFF, so the upper bound needs its own check.
  if (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return {};
  return {cp, len};
}

}  // namespace

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    Decoded d = decode_at(bytes, i);
    if (d.len == 0) return i;
    i += d.len;
  }
  return std::nullopt;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    Decoded d = decode_at(text, begin);
    if (d.len == 0 || !is_white_space(d.cp)) break;
    begin += d.len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the first byte of the last sequence (at most three continuation bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    Decoded d = decode_at(text, start);
    // The length must match exactly: a space followed by a stray 0x80 decodes as one byte out of
    // two, so trimming stops there.
    if (d.len != end - start || !is_white_space(d.cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Each sequence has one byte that is not a continuation byte, so a two-byte "é" counts once.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte dropped. Cutting "café" (5 bytes) to 4 finds the second byte of
  // "é" there and steps back to 3, giving "caf".
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

bool is_valid_utf8(std::string_view bytes) {
  return !first_invalid_utf8(bytes).has_value();
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  // Each round removes at least the bad byte, so the loop ends. "a", E2, 82, "b" becomes "a", one
  // U+FFFD, "b".
  while (auto bad = first_invalid_utf8(bytes)) {
    out.append(bytes.substr(0, *bad));
    out += "\xEF\xBF\xBD";
    // A broken sequence and the continuation bytes that trail it become one replacement.
    std::size_t skip = *bad + 1;
    for (int k = 0;
         k < 3 && skip < bytes.size() && (static_cast<unsigned char>(bytes[skip]) & 0xC0) == 0x80;
         ++k)
      ++skip;
    bytes.remove_prefix(skip);
  }
  out.append(bytes);
  return out;
}

std::string trim_and_cut(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = trim(text);
  if (trimmed.size() <= limit) return std::string(trimmed);
  // The limit covers the text alone; the ellipsis adds three more bytes.
  return std::string(utf8_prefix(trimmed, limit)) + "\u2026";
}

// "a\r\n\nb\n" gives "a", "" and "b". A carriage return ending the last line is dropped even
// without a line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace velora::text
