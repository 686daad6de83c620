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

// Parses a whole text. Refuses syntax errors and objects with a repeated key
// ("duplicate field `{key}`"). Throws DecodeError.
Json parse_strict(std::string_view text);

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
