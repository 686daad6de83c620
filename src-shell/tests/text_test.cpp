/*
 * Checks the text helpers by comparing their results with literal strings and byte offsets:
 * escaping, trimming, UTF-8 validation, number formatting and cutting to a length. Most tests walk
 * a table of cases and share no state, so a case can be added without touching the others. Lengths
 * and offsets are in bytes, except for the code point count. Non-ASCII input is partly spelled as
 * raw bytes, because several cases need sequences that are not valid UTF-8.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "text/escape.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace velora::text {
namespace {

TEST(TextEscape, EachStyleWritesTheControlCharactersItsWay) {
  // The zero byte is added as a char, since a literal converted to std::string would end at it.
  const std::string in = std::string("a\"\\\n\r\t\b\f") + '\0' + "\x01\x1f\x7f\xc3\xa9";
  struct Case {
    EscapeStyle style;
    std::string out;
  };
  // A style changes only what it names: without del the byte 0x7f stays raw, without quotes the
  // quote does, and without backspace_formfeed those two take the numeric form. The two bytes of é
  // pass through in all three.
  const Case cases[] = {
      {{.quotes = true, .backspace_formfeed = true, .numeric = "\\u{:04x}"},
       "a\\\"\\\\\\n\\r\\t\\b\\f\\u0000\\u0001\\u001f\x7f\xc3\xa9"},
      {{.del = true, .numeric = "\\x{:02x}"},
       "a\"\\\\n\\r\\t\\x08\\x0c\\x00\\x01\\x1f\\x7f\xc3\xa9"},
      {{.quotes = true, .nul = true, .del = true, .numeric = "\\u{{{:x}}}"},
       "a\\\"\\\\\\n\\r\\t\\u{8}\\u{c}\\0\\u{1}\\u{1f}\\u{7f}\xc3\xa9"},
  };
  for (const auto& c : cases) {
    // The output starts with the first letter of the input and the rest is appended, which shows
    // that existing text is kept.
    std::string out = "a";
    append_escaped(out, in.substr(1), c.style);
    EXPECT_EQ(out, c.out) << c.style.numeric;
  }
}

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  Fast  ", "Fast"},
      {"\u00A0\u3000Fast\u2003\u202F", "Fast"},  // no-break, ideographic, em and narrow spaces
      {"\u0085a b\u2028", "a b"},
      {"\u200Bzero-width\u200B", "\u200Bzero-width\u200B"},  // not white space
      {"école ", "école"},
      {" \xFF ", "\xFF"},  // a broken byte is never white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(TextUtf8, FindsTheFirstInvalidByte) {
  EXPECT_EQ(first_invalid_utf8("plain é 日本 😀"), std::nullopt);
  EXPECT_EQ(first_invalid_utf8("ab\xFF"), 2u);
  EXPECT_EQ(first_invalid_utf8("\xC3"), 0u);              // truncated sequence
  EXPECT_EQ(first_invalid_utf8("x\xC0\xAF"), 1u);         // overlong form
  EXPECT_EQ(first_invalid_utf8("\xED\xA0\x80"), 0u);      // surrogate
  EXPECT_EQ(first_invalid_utf8("\xF4\x90\x80\x80"), 0u);  // beyond U+10FFFF
  // Ten bytes, 2 + 3 + 4 + 1, but four code points.
  EXPECT_EQ(code_point_count("é日😀a"), 4u);
}

TEST(TextNumber, ShortestDecimalHasNoExponentAndNoTrailingZero) {
  EXPECT_EQ(shortest_decimal(2.0), "2");
  EXPECT_EQ(shortest_decimal(0.25), "0.25");
  EXPECT_EQ(shortest_decimal(4.0), "4");
  EXPECT_EQ(shortest_decimal(1.1), "1.1");
  EXPECT_EQ(shortest_decimal(1.5), "1.5");
  // The sum is not the double nearest to 0.3, so 17 digits are needed to read the same value back.
  EXPECT_EQ(shortest_decimal(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(shortest_decimal(0.00001), "0.00001");
  EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
  EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_decimal(std::nan("")), "NaN");
  EXPECT_EQ(shortest_decimal(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(TextTrimAndCut, TrimsThenCutsOnACharacterBoundary) {
  const std::string ellipsis = "\u2026";
  const std::string long_ascii(900, 'x');
  // 799 ASCII bytes then "é" (2 bytes): byte 800 is inside the character.
  std::string split_char(799, 'a');
  split_char += "\u00e9";
  split_char.append(10, 'b');
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // The limit counts bytes after trimming and leaves out the ellipsis. The split character moves
  // the cut from 800 back to 799. Two ellipses are 6 bytes, so a limit of 4 falls back to 3, one
  // whole character, and the ellipsis is added after it.
  const Case cases[] = {
      {"  \n\tshort error\r\n ", 800, "short error"},
      {"\u00a0\u2003unicode blanks\u3000", 800, "unicode blanks"},
      {"inner  \n  blanks stay", 800, "inner  \n  blanks stay"},
      {long_ascii, 800, std::string(800, 'x') + ellipsis},
      {std::string(800, 'y'), 800, std::string(800, 'y')},
      {"  " + std::string(800, 'y') + "  ", 800, std::string(800, 'y')},
      {split_char, 800, std::string(799, 'a') + ellipsis},
      {"\u2026\u2026", 4, "\u2026" + ellipsis},
      {"", 800, ""},
      {" \n ", 800, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_and_cut(c.text, c.limit), c.expected) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace velora::text
