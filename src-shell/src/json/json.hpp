// JSON conventions of Velora: ordered keys, null for absent optionals, shortest round-trip numbers
// without exponent, and strict decoding with readable messages.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velora::json {

// Objects keep their keys in insertion order, so every type writes its fixed key order.
using Json = nlohmann::ordered_json;

// A value that does not decode to the wanted type, or a text that is not JSON.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compact text: no spaces, shortest round-trip numbers, whole doubles as "2.0".
std::string dump(const Json& value);
// Two-space indented text without a final line feed, as Velora's stored files are written.
std::string dump_pretty(const Json& value);

// Arrays and objects nest at most this deep in a parsed text, so that every recursive walk over a
// parsed value (writing it, copying it) stays far within the stack.
inline constexpr std::size_t kMaxDepth = 256;

// Parses a whole text. Refuses syntax errors, objects with a repeated key ("duplicate field
// `{key}`") and nesting beyond kMaxDepth ("nesting deeper than 256 levels"). Throws DecodeError.
Json parse_strict(std::string_view text);

// The value of `key` in a text whose top level is an object, when it could be read completely,
// even if the text fails to parse after it. Never throws.
std::optional<Json> top_level_member(std::string_view text, std::string_view key);

// "integer `5`", "string \"x\"", "map", ... as used in the decoding messages.
std::string describe(const Json& value);

// Typed readers. Each throws DecodeError with "invalid type: {what}, expected {wanted}" or, for an
// integer out of range, "invalid value: integer `{n}`, expected {wanted}".
std::string as_string(const Json& value);
double as_f64(const Json& value);
bool as_bool(const Json& value);
std::uint64_t as_u64(const Json& value);
std::uint32_t as_u32(const Json& value);
// Requires an object; `what` names the expected type in the message (e.g. "struct Preset").
const Json& as_object(const Json& value, std::string_view what);
const Json& as_array(const Json& value, std::string_view what = "a sequence");

// A required key of an object: "missing field `{key}`" when absent.
const Json& field(const Json& object, std::string_view key);
// An optional key: nullptr when absent or null.
const Json* optional_field(const Json& object, std::string_view key);

template <class T>
Json from_optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace velora::json
