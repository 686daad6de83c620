/*
 * Writes JSON values as text, reads text back strictly and takes typed values out of the result.
 * Both dump functions share the recursive write_value; both readers run nlohmann's parser over
 * StrictSax, which builds the tree on a stack of open containers and stops at a repeated key or
 * too deep nesting. The accessors check the type before they read, and what goes wrong reaches the
 * caller as a DecodeError, except in top_level_member, which swallows it.
 */
#include "json/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "text/escape.hpp"
#include "text/unicode.hpp"

namespace velora::json {
namespace {

// A decoding message quotes the text it stopped at (a key, the last token read); from a hostile or
// broken file that can be megabytes, so the message is cut.
constexpr std::size_t kMaxMessageBytes = 400;

// The limit counts the quoted text alone; the ellipsis comes on top of it.
std::string capped(std::string text) {
  if (text.size() <= kMaxMessageBytes) return text;
  return std::string(text::utf8_prefix(text, kMaxMessageBytes)) + "\u2026";
}

void write_double(std::string& out, double value) {
  // JSON has no notation for NaN or infinity. The null written instead is refused by as_f64 when
  // read back.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Fixed notation never uses an exponent, so the largest double takes 309 digits and the tiniest
  // ones well over 300 characters. The buffer holds them all, which is why the result's error code
  // is not checked.
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::fixed);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  out += text;
  // Keeps a float a float when it is read again: 3 is written as 3.0, while 1.5 stays as it is.
  if (text.find('.') == std::string_view::npos) out += ".0";
}

// JSON's escapes: quotes and backslashes, the short control escapes and \u00XX for the rest.
constexpr text::EscapeStyle kJsonEscapes{
    .quotes = true, .backspace_formfeed = true, .nul = false, .del = false, .numeric = "\\u{:04x}"};

void write_string(std::string& out, std::string_view raw) {
  const std::string text = text::lossy_utf8(raw);
  out += '"';
  text::append_escaped(out, text, kJsonEscapes);
  out += '"';
}

// An indent of 0 gives compact text. `depth` is the level of the closing bracket, and the content
// sits one level deeper: with indent 2, {"a":[1]} puts "a" after 2 spaces, 1 after 4, and the ]
// after 2 again.
void write_value(std::string& out, const Json& v, int indent, int depth) {
  const bool pretty = indent > 0;
  auto newline = [&](int level) {
    if (!pretty) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent * level), ' ');
  };
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      write_double(out, v.get<double>());
      break;
    case Json::value_t::string:
      write_string(out, v.get_ref<const std::string&>());
      break;
    // Binary values have no JSON form, so their content is not written.
    case Json::value_t::binary:
      out += "null";
      break;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        break;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write_value(out, item, indent, depth + 1);
      }
      newline(depth);
      out += ']';
      break;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        break;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, item] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write_string(out, key);
        out += pretty ? ": " : ":";
        write_value(out, item, indent, depth + 1);
      }
      newline(depth);
      out += '}';
      break;
    }
  }
}

// Builds a value like nlohmann's own DOM parser, but refuses a key that an object already holds.
class StrictSax : public nlohmann::json_sax<Json> {
 public:
  // With a key, the value of that key in the top-level object is kept in `member` as soon as it is
  // complete, even when the text fails later on.
  explicit StrictSax(std::string_view watched = {}) : watched_(watched) {}

  // Set once the outermost value is complete; a text that fails earlier leaves it null.
  Json result;
  std::optional<Json> member;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool val) override { return put(Json(val)); }
  bool number_integer(number_integer_t val) override { return put(Json(val)); }
  bool number_unsigned(number_unsigned_t val) override { return put(Json(val)); }
  bool number_float(number_float_t val, const string_t&) override { return put(Json(val)); }
  bool string(string_t& val) override { return put(Json(val)); }
  bool binary(binary_t& val) override { return put(Json::binary(val)); }
  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& val) override {
    auto& frame = stack_.back();
    // Returning false stops the parser, so {"a":1,"a":2} fails at the second "a" instead of
    // keeping one of the two values.
    if (!frame.keys.insert(val).second) {
      error_ = fmt::format("duplicate field `{}`", val);
      return false;
    }
    frame.key = val;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    if (auto pos = what.find("] ");
        what.rfind("[json.exception", 0) == 0 && pos != std::string::npos)
      what = what.substr(pos + 2);
    error_ = what;
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // One container still open. `key` is the last key read and waits for its value; arrays leave
  // `keys` and `key` empty.
  struct Frame {
    Json value;
    std::set<std::string> keys;
    std::string key;
  };

  // Files a complete value where it belongs: as the root when nothing is open, under the waiting
  // key of an object, or at the end of an array.
  bool put(Json value) {
    if (stack_.empty()) {
      result = std::move(value);
    } else if (auto& frame = stack_.back(); frame.value.is_object()) {
      // A stack of one means the root object is the parent, so in {"id":7,"args":{"id":9}} only
      // the 7 matches "id". The copy must come before the move in the next statement.
      if (stack_.size() == 1 && !watched_.empty() && frame.key == watched_) member = value;
      frame.value[frame.key] = std::move(value);
    } else {
      frame.value.push_back(std::move(value));
    }
    return true;
  }
  bool open(Json value) {
    // For values read here this also bounds how deep write_value recurses.
    if (stack_.size() >= kMaxDepth) {
      error_ = fmt::format("nesting deeper than {} levels", kMaxDepth);
      return false;
    }
    stack_.push_back(Frame{std::move(value), {}, {}});
    return true;
  }
  bool close() {
    // Taken out before the pop destroys the frame. put then finds the parent on top, so a
    // container joins its parent only when complete.
    Json done = std::move(stack_.back().value);
    stack_.pop_back();
    return put(std::move(done));
  }

  std::string_view watched_;
  std::vector<Frame> stack_;
  std::string error_;
};

// Never returns, so the integer accessors can end with this call and no return value.
[[noreturn]] void invalid_type(const Json& value, std::string_view wanted) {
  throw DecodeError(fmt::format("invalid type: {}, expected {}", capped(describe(value)), wanted));
}

}  // namespace

std::string dump(const Json& value) {
  std::string out;
  write_value(out, value, 0, 0);
  return out;
}

std::string dump_pretty(const Json& value) {
  std::string out;
  write_value(out, value, 2, 0);
  return out;
}

namespace {

// False means the handler stopped the parse and holds the reason in error(); what nlohmann throws
// itself becomes a DecodeError.
bool run_sax(std::string_view text, StrictSax& sax) {
  try {
    // The last argument demands that the text ends after the value, so {} followed by x fails.
    return Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json,
                           true);
  } catch (const nlohmann::json::exception& ex) {
    throw DecodeError(capped(ex.what()));
  }
}

}  // namespace

// The outcome of the parse is ignored on purpose: {"id":7,"cmd": is broken, yet still yields 7 for
// "id". Nothing comes back when the text fails before that member is complete or the key is
// absent.
std::optional<Json> top_level_member(std::string_view text, std::string_view key) {
  StrictSax sax(key);
  try {
    run_sax(text, sax);
  } catch (const DecodeError&) {
  }
  return std::move(sax.member);
}

Json parse_strict(std::string_view text) {
  StrictSax sax;
  const bool ok = run_sax(text, sax);
  if (!ok) throw DecodeError(sax.error().empty() ? "invalid JSON" : capped(sax.error()));
  return std::move(sax.result);
}

// Scalars are shown with their value, containers only by kind, so a large array or object adds no
// length to a message.
std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
      std::string text;
      write_double(text, value.get<double>());
      return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::string: {
      std::string text;
      write_string(text, value.get_ref<const std::string&>());
      return fmt::format("string {}", text);
    }
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "unknown";
}

std::string as_string(const Json& value) {
  if (!value.is_string()) invalid_type(value, "a string");
  return value.get<std::string>();
}

// Integers pass too, so a speed of 1 is accepted; beyond 2^53 they may lose precision.
double as_f64(const Json& value) {
  if (!value.is_number()) invalid_type(value, "f64");
  return value.get<double>();
}

bool as_bool(const Json& value) {
  if (!value.is_boolean()) invalid_type(value, "a boolean");
  return value.get<bool>();
}

// The parser stores non-negative integers as unsigned, but a Json built from a signed C++ integer
// is signed; both are accepted. -1 is reported as an invalid value, 2.0 as an invalid type.
std::uint64_t as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  if (value.is_number_integer()) {
    throw DecodeError(
        fmt::format("invalid value: integer `{}`, expected u64", value.get<std::int64_t>()));
  }
  invalid_type(value, "u64");
}

std::uint32_t as_u32(const Json& value) {
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    auto n = as_u64(value);
    // 4294967295 still fits; 4294967296 throws instead of wrapping to 0.
    if (n > std::numeric_limits<std::uint32_t>::max())
      throw DecodeError(fmt::format("invalid value: integer `{}`, expected u32", n));
    return static_cast<std::uint32_t>(n);
  }
  if (value.is_number_integer()) {
    throw DecodeError(
        fmt::format("invalid value: integer `{}`, expected u32", value.get<std::int64_t>()));
  }
  invalid_type(value, "u32");
}

const Json& as_object(const Json& value, std::string_view what) {
  if (!value.is_object()) invalid_type(value, what);
  return value;
}

const Json& as_array(const Json& value, std::string_view what) {
  if (!value.is_array()) invalid_type(value, what);
  return value;
}

// A null value counts as present here. The reference points into `object`, which must outlive it.
const Json& field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) throw DecodeError(fmt::format("missing field `{}`", key));
  return *it;
}

const Json* optional_field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  // Missing and null are the same to the caller; a wrong type is left for the accessor applied
  // next.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace velora::json
