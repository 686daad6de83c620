/*
 * Checks how JSON text becomes a request and how a chunked stream becomes lines of text. The first
 * two tests pass each text straight to `parse_request`: one compares the fields it returns, the
 * other the id and reason carried by the `RequestError` it throws. The last passes chunks to a
 * `LineSplitter` through `feed`, then calls `finish` once to collect an unterminated last line.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/request.hpp"
#include "json/json.hpp"

namespace velora::bridge {
namespace {

using json::Json;

// A missing `id` reads as null, a missing `kind` as empty and missing `args` as an empty object.
// The name comes from `op` when the kind is "op", otherwise from `cmd`; "ready" needs neither, and
// an unknown kind is passed through.
TEST(Request, ReadsTheHostsLinesAndTheWindowsMessages) {
  struct Case {
    std::string text;
    // Held as JSON because an id may be a text or a whole number. The 64-bit limits must come back
    // exactly: through a double, 18446744073709551615 would become 18446744073709551616.
    Json id;
    std::string kind;
    std::string name;
    Json args;
  };
  const Case cases[] = {
      {R"({"id":7,"cmd":"inspect_video","args":{"path":"/v/a.mp4"}})",
       7,
       "",
       "inspect_video",
       {{"path", "/v/a.mp4"}}},
      {R"({"cmd":"get_app_status"})", nullptr, "", "get_app_status", Json::object()},
      {R"({"id":"a","cmd":"x","args":[1]})", "a", "", "x", Json::array({1})},
      {R"({"id":-9223372036854775808,"cmd":"x"})", INT64_MIN, "", "x", Json::object()},
      {R"({"id":18446744073709551615,"cmd":"x"})", UINT64_MAX, "", "x", Json::object()},
      {R"({"kind":"invoke","cmd":"get_settings","args":{}})", nullptr, "invoke", "get_settings",
       Json::object()},
      {R"({"kind":"op","op":"open_url","args":{"url":"https://velora.app"}})",
       nullptr,
       "op",
       "open_url",
       {{"url", "https://velora.app"}}},
      {R"({"kind":"ready"})", nullptr, "ready", "", Json::object()},
      {R"({"kind":"other","cmd":"x"})", nullptr, "other", "x", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Request request = parse_request(c.text);
    EXPECT_EQ(request.id, c.id);
    EXPECT_EQ(request.kind, c.kind);
    EXPECT_EQ(request.name, c.name);
    EXPECT_EQ(request.args, c.args);
  }
}

// An id is recovered even from text cut off later: `{"id":8,"cmd":"get_app` still reports 8. An id
// of a refused type, such as `[1]` or 1.5, is reported as null.
TEST(Request, RefusesWhatCannotBeServedWithTheIdWhenItCouldBeRead) {
  struct Case {
    std::string text;
    Json id;
    std::string reason;  // its start
  };
  const Case cases[] = {
      {"not json", nullptr, "parse error at line 1, column 2"},
      {R"({"id":8,"cmd":"get_app)", 8, "parse error"},
      {R"({"id":[1],"cmd":"get_app)", nullptr, "parse error"},
      {"[1]", nullptr, "a request must be an object"},
      {R"({"id":5,"args":{}})", 5, "a request needs a text `cmd`"},
      {R"({"id":5,"cmd":3})", 5, "a request needs a text `cmd`"},
      {R"({"id":1.5,"cmd":"x"})", nullptr, "an `id` must be a text, a whole number"},
      {R"({"id":123456789012345678901234567890,"cmd":"x"})", nullptr, "an `id` must be"},
      {R"({"kind":"op","cmd":"open_url"})", nullptr, "a request needs a text `op`"},
      {R"({"kind":1,"cmd":"x"})", nullptr, "a request's `kind` must be a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse_request(c.text);
      // Non-fatal, so the remaining cases still run.
      ADD_FAILURE() << "read";
    } catch (const RequestError& error) {
      EXPECT_EQ(error.id, c.id);
      EXPECT_TRUE(error.reason.find(c.reason) != std::string::npos) << error.reason;
    }
  }
}

TEST(Request, LineSplitterCutsAtNewlinesAndDropsLinesOverTheCap) {
  struct Case {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;  // "!" marks a line refused as too long
  };
  const Case cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"ab", "c\nd", "e\n"}, {"abc", "de"}},
      {{"a\n\n"}, {"a", ""}},
      {{"last"}, {"last"}},  // handed over when the stream ends
      {{"12345678\n"}, {"12345678"}},
      {{"123456789\nok\n"}, {"!", "ok"}},
      {{"12345", "6789", "0123", "\nok"}, {"!", "ok"}},  // reported once, the rest dropped
      {{"123456789"}, {"!"}},                            // nothing left at the end
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chunks));
    // The cap of 8 leaves out the newline: "12345678" passes, "123456789" is refused.
    LineSplitter splitter(8);
    std::vector<std::string> seen;
    const auto on_line = [&](const std::string& line) { seen.push_back(line); };
    // One splitter takes all chunks of a case, so "ab" then "c\nd" gives "abc" and keeps "d" for
    // the next chunk. Both callbacks append to `seen`, which also checks the order of refusals
    // among lines.
    for (const auto& chunk : c.chunks) splitter.feed(chunk, on_line, [&] { seen.push_back("!"); });
    splitter.finish(on_line);
    EXPECT_EQ(seen, c.lines);
  }
}

}  // namespace
}  // namespace velora::bridge
