// The host's request lines: the strict JSON reader, the id read from a broken line, the request
// decoders, and the writer, which must read back what it wrote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.hpp"
#include "media/options.hpp"

using velora::json::Json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)velora::json::top_level_member(text, "id");
  Json request;
  try {
    request = velora::json::parse_strict(text);
  } catch (const velora::json::DecodeError&) {
    return 0;
  }
  const std::string written = velora::json::dump(request);
  if (velora::json::dump(velora::json::parse_strict(written)) != written) std::abort();
  (void)velora::json::dump_pretty(request);
  if (!request.is_object()) return 0;
  const Json args = request.contains("args") ? request["args"] : Json::object();
  if (!args.is_object() || !args.contains("request")) return 0;
  try {
    (void)velora::media::ProcessRequest::from_json(args["request"]).to_json();
  } catch (const velora::json::DecodeError&) {
  }
  try {
    (void)velora::media::BatchProcessRequest::from_json(args["request"]);
  } catch (const velora::json::DecodeError&) {
  }
  return 0;
}
