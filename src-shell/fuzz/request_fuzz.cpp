// The requests the host reads and the window's page sends: the shared request reader and line
// splitter, the writer, which must read back what it wrote, and the process request decoders.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/request.hpp"
#include "json/json.hpp"
#include "media/options.hpp"

using velora::json::Json;

namespace {

void decode_request(const velora::bridge::Request& request) {
  const std::string written = velora::json::dump(request.args);
  if (velora::json::dump(velora::json::parse_strict(written)) != written) std::abort();
  (void)velora::json::dump_pretty(request.args);
  if (!request.args.is_object() || !request.args.contains("request")) return;
  try {
    (void)velora::media::ProcessRequest::from_json(request.args["request"]).to_json();
  } catch (const velora::json::DecodeError&) {
  }
  try {
    (void)velora::media::BatchProcessRequest::from_json(request.args["request"]);
  } catch (const velora::json::DecodeError&) {
  }
}

void read_request(std::string_view text) {
  try {
    decode_request(velora::bridge::parse_request(text));
  } catch (const velora::bridge::RequestError& error) {
    if (!(error.id.is_null() || error.id.is_string() || error.id.is_number_integer())) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  read_request(text);
  // The same bytes as a stream of lines, in two pieces, with a small cap so that long lines are
  // cut too; every line handed over is within the cap.
  constexpr std::size_t kCap = 4096;
  velora::bridge::LineSplitter lines(kCap);
  const auto on_line = [](const std::string& line) {
    if (line.size() > kCap || line.find('\n') != std::string::npos) std::abort();
    read_request(line);
  };
  const std::size_t half = size / 2;
  lines.feed(text.substr(0, half), on_line, [] {});
  lines.feed(text.substr(half), on_line, [] {});
  lines.finish(on_line);
  return 0;
}
