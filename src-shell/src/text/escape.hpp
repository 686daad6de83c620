// Escaping of control characters, for the texts that show them as escapes: JSON strings, log
// records and the settings' debug form. Each shows line feed, carriage return and tab as \n, \r
// and \t; the forms differ in what else they escape and in how they write the other control
// characters.
#pragma once

#include <string>
#include <string_view>

namespace velora::text {

struct EscapeStyle {
  bool quotes = false;              // " and \ as \" and \\ (both left as they are otherwise)
  bool backspace_formfeed = false;  // \b and \f
  bool nul = false;                 // NUL as \0
  bool del = false;                 // DEL (0x7F) escaped like the control characters
  // The escape of any other byte below 0x20 (and of DEL when `del`): a format of one unsigned
  // number, such as "\\x{:02x}".
  std::string_view numeric;
};

// Appends `text` to `out` with its control characters escaped in `style`; every other byte is
// copied as it is.
void append_escaped(std::string& out, std::string_view text, const EscapeStyle& style);

}  // namespace velora::text
