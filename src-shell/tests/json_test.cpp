/*
 * Pins the exact texts of the JSON layer: compact and pretty output, repair of broken UTF-8,
 * strict parsing, typed reads and the lookup of one member in damaged text. Many cases sit in
 * tables that pair an input with its expected text. The parser and the typed readers both report
 * trouble as a DecodeError, whose wording is checked too, so changing a message means changing
 * these tables.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "json/json.hpp"
#include "text/unicode.hpp"

namespace velora::json {
namespace {

TEST(JsonDump, NumbersAreShortestWithoutExponent) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep ".0", which sets a float apart from an integer such as the -5 below. Very
  // small and very large values are written out in full: 1e21 becomes a 1 with 21 zeros.
  const Case cases[] = {
      {2.0, "2.0"},
      {1.5, "1.5"},
      {0.25, "0.25"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {1e21, "1000000000000000000000.0"},
      {-3.0, "-3.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {29.97002997002997, "29.97002997002997"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump(Json(c.value)), c.text) << c.text;
  EXPECT_EQ(dump(Json(std::uint64_t{18446744073709551615u})), "18446744073709551615");
  EXPECT_EQ(dump(Json(-5)), "-5");
}

TEST(JsonDump, KeepsKeyOrderAndWritesNullForAbsentOptionals) {
  Json obj = Json::object();
  obj["zeta"] = 1;
  // An empty optional is stored as null, so the key keeps its place instead of vanishing.
  obj["alpha"] = from_optional(std::optional<std::string>());
  obj["mid"] = from_optional(std::optional<std::string>("x"));
  EXPECT_EQ(dump(obj), R"({"zeta":1,"alpha":null,"mid":"x"})");
}

TEST(JsonDump, EscapesControlCharactersAndRepairsBrokenUtf8) {
  EXPECT_EQ(dump(Json("a\"b\\c\n\t\x01")), R"("a\"b\\c\n\t\u0001")");
  EXPECT_EQ(dump(Json("caf\xc3\xa9")), "\"caf\xc3\xa9\"");
  // The literal must be split: a hex escape takes in as many hex digits as follow, so without the
  // break the "e" of "end" would become part of the number.
  EXPECT_EQ(dump(Json(std::string("bad\xff"
                                  "end"))),
            "\"bad\xef\xbf\xbd"
            "end\"");
}

TEST(JsonText, LossyUtf8ReplacesEachBrokenSequenceOnce) {
  const std::string fffd = "\xef\xbf\xbd";
  struct Case {
    std::string in, out;
  };
  // One replacement mark stands for a whole broken sequence, such as the two bytes left of a cut
  // three-byte character. Five stray continuation bytes give two marks, not five.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xe6\x97\xa5\xf0\x9f\x98\x80", "\xe6\x97\xa5\xf0\x9f\x98\x80"},
      {"cut\xe6\x97", "cut" + fffd},
      {"\xc0\x80x", fffd + "x"},  // overlong
      {"a\xed\xa0\x80"
       "b",
       "a" + fffd + "b"},  // surrogate
      {"\x80\x80\x80\x80\x80", fffd + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
}

TEST(JsonDump, PrettyUsesTwoSpacesAndNoFinalLineFeed) {
  Json file = Json::object();
  file["presets"] = Json::array();
  EXPECT_EQ(dump_pretty(file), "{\n  \"presets\": []\n}");
  Json item = Json::object();
  item["id"] = "custom-1";
  item["speed"] = 2.0;
  file["presets"].push_back(item);
  EXPECT_EQ(dump_pretty(file),
            "{\n  \"presets\": [\n    {\n      \"id\": \"custom-1\",\n      \"speed\": 2.0\n    "
            "}\n  ]\n}");
  EXPECT_EQ(dump_pretty(Json::object()), "{}");
}

TEST(JsonParse, RefusesDuplicateKeysAtAnyDepth) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"b":1,"c":2,"b":3}})", "duplicate field `b`"},
      {R"([{"k":1},{"k":2,"k":3}])", "duplicate field `k`"},
  };
  for (const auto& c : cases) {
    try {
      parse_strict(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const DecodeError& ex) {
      EXPECT_EQ(std::string(ex.what()), c.message);
    }
  }
  // The same key in sibling objects is fine, and order is kept.
  Json ok = parse_strict(R"([{"k":1},{"k":2}, {"b":1,"a":2}])");
  EXPECT_EQ(dump(ok), R"([{"k":1},{"k":2},{"b":1,"a":2}])");
}

TEST(JsonParse, RefusesMalformedText) {
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{} extra", "nul"}) {
    EXPECT_THROW(parse_strict(text), DecodeError) << text;
  }
}

TEST(JsonRead, TypedReadersExplainWhatWasWrong) {
  struct Case {
    std::function<void()> read;
    const char* message;
  };
  // "invalid type" is for a value of the wrong kind, "invalid value" for an integer out of range:
  // -1 for u64, or 5000000000 for u32, which ends at 4294967295.
  const Case cases[] = {
      {[] { as_string(Json(5)); }, "invalid type: integer `5`, expected a string"},
      {[] { as_f64(Json("fast")); }, "invalid type: string \"fast\", expected f64"},
      {[] { as_bool(Json(nullptr)); }, "invalid type: null, expected a boolean"},
      {[] { as_u64(Json(-1)); }, "invalid value: integer `-1`, expected u64"},
      {[] { as_u64(Json(1.5)); }, "invalid type: floating point `1.5`, expected u64"},
      {[] { as_u32(Json(std::uint64_t{5000000000})); },
       "invalid value: integer `5000000000`, expected u32"},
      {[] { as_object(Json::array(), "struct Preset"); },
       "invalid type: sequence, expected struct Preset"},
      {[] { field(Json::object(), "name"); }, "missing field `name`"},
  };
  for (const auto& c : cases) {
    try {
      c.read();
      ADD_FAILURE() << "no error, expected " << c.message;
    } catch (const DecodeError& ex) {
      EXPECT_EQ(std::string(ex.what()), c.message);
    }
  }
  // An integer is accepted where a float is wanted; the reverse is not, as 1.5 was refused by
  // as_u64 above.
  EXPECT_DOUBLE_EQ(as_f64(Json(2)), 2.0);
  EXPECT_EQ(as_u32(Json(7)), 7u);
  EXPECT_EQ(optional_field(parse_strict(R"({"a":null})"), "a"), nullptr);
}

}  // namespace
TEST(JsonStrict, NestingIsCappedAtTheLimitAndATopLevelMemberSurvivesAFailure) {
  // For example, nested(2) gives [[]].
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  const Json deepest = parse_strict(nested(kMaxDepth));
  EXPECT_EQ(dump(deepest), nested(kMaxDepth));
  // In the second text the depth error must win over the missing closing brackets. In the third
  // the object counts as a level of its own, so 1 + 256 exceeds the limit.
  for (const std::string& text :
       {nested(kMaxDepth + 1), std::string(1'000'000, '['), R"({"a":)" + nested(kMaxDepth) + "}"}) {
    try {
      parse_strict(text);
      ADD_FAILURE() << "accepted " << text.size() << " bytes";
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), "nesting deeper than 256 levels");
    }
  }
  // A message never quotes a whole broken document: an unterminated 10 MB string, a huge key.
  for (const std::string& text :
       {R"({"a":")" + std::string(10'000'000, 'z'),
        R"({"a":1,")" + std::string(100'000, 'k') + R"(":1,"a":2})",
        R"({")" + std::string(100'000, 'k') + R"(":1,")" + std::string(100'000, 'k') + R"(":2})"}) {
    try {
      parse_strict(text);
      ADD_FAILURE() << "accepted";
    } catch (const DecodeError& error) {
      EXPECT_LE(std::string_view(error.what()).size(), 403u) << error.what();
    }
  }
  try {
    as_u64(Json(std::string(100'000, 's')));
    ADD_FAILURE() << "accepted";
  } catch (const DecodeError& error) {
    // Shortening cuts the quoted value and not the end of the message, so the expected type can
    // still be read.
    EXPECT_TRUE(std::string_view(error.what()).ends_with("\u2026, expected u64")) << error.what();
  }
  EXPECT_EQ(top_level_member(R"({"id":"a\u0041","cmd":)", "id"), Json("aA"));
  // The id inside `x` is nested and passed over; of the two at the top level the first one wins.
  EXPECT_EQ(top_level_member(R"({"x":{"id":1},"id":[2,{}],"id":3})", "id"), Json::parse("[2,{}]"));
  // The value itself breaks off here, so nothing is returned rather than a part of it.
  EXPECT_EQ(top_level_member(R"({"id":[1,)", "id"), std::nullopt);
  EXPECT_EQ(top_level_member(R"([{"id":1}])", "id"), std::nullopt);
}

}  // namespace velora::json
