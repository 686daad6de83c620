/*
 * Walks the text byte by byte, trying the style's short escapes first, then its numeric form, then
 * a plain copy.
 */
#include "text/escape.hpp"

#include <fmt/format.h>

namespace velora::text {

namespace {

// The short escape of `c` in `style`, or nothing.
std::string_view short_escape(unsigned char c, const EscapeStyle& style) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '"':
      return style.quotes ? "\\\"" : "";
    case '\\':
      return style.quotes ? "\\\\" : "";
    case '\b':
      return style.backspace_formfeed ? "\\b" : "";
    case '\f':
      return style.backspace_formfeed ? "\\f" : "";
    case '\0':
      return style.nul ? "\\0" : "";
    default:
      return "";
  }
}

}  // namespace

void append_escaped(std::string& out, std::string_view text, const EscapeStyle& style) {
  // Unsigned, so UTF-8 bytes above 0x7F do not count as below 0x20.
  for (unsigned char c : text) {
    if (const std::string_view escape = short_escape(c, style); !escape.empty()) {
      out += escape;
    } else if (c < 0x20 || (c == 0x7F && style.del)) {
      // With numeric "\\x{:02x}", byte 0x1B becomes \x1b. A backspace without its short form also
      // lands here.
      out += fmt::format(fmt::runtime(style.numeric), c);
    } else {
      out += static_cast<char>(c);
    }
  }
}

}  // namespace velora::text
