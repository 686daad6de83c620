// One reader of the calls that reach the core from outside: a request object (a line of the
// host's input, a message of the window's page) decoded into its id, kind, name and arguments,
// and the splitter that cuts the host's input into lines of bounded length.
//
//   host:   {"id": 7, "cmd": "inspect_video", "args": {"path": "/v/a.mp4"}}
//   window: {"kind": "invoke", "cmd": "inspect_video", "args": {...}}
//           {"kind": "op", "op": "dialog_open", "args": {...}}
//           {"kind": "ready"}
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "json/json.hpp"

namespace velora::bridge {

struct Request {
  // Comes back exactly as sent: a text, a whole number within 64 bits, or null (also when absent).
  json::Json id = nullptr;
  std::string kind;  // empty when the request has none (the host's requests)
  std::string name;  // the command, or the window operation of kind "op"; empty for "ready"
  json::Json args = json::Json::object();  // as sent; an object when absent
};

// A request that cannot be served: why, and the id to answer with (null when none could be read).
struct RequestError {
  json::Json id = nullptr;
  std::string reason;
};

// Decodes one request. The name is read from "op" for kind "op", from "cmd" otherwise, and is
// required except for kind "ready". Throws RequestError.
Request parse_request(std::string_view text);

// The longest request line read. The largest request the page sends is a batch, some hundred bytes
// per video besides its path; 16 MiB holds thousands of videos even at the longest paths the
// system allows, while a runaway or hostile writer cannot make the host hold more.
inline constexpr std::size_t kMaxRequestLineBytes = 16 * 1024 * 1024;

// Cuts a stream of bytes into lines at '\n'. A line longer than the cap is reported once, as soon
// as it passes the cap, and the rest of it is read and dropped, never kept.
class LineSplitter {
 public:
  using OnLine = std::function<void(const std::string& line)>;
  using OnTooLong = std::function<void()>;

  explicit LineSplitter(std::size_t max_bytes = kMaxRequestLineBytes) : max_bytes_(max_bytes) {}

  // Takes the next bytes of the stream, calling `on_line` for every line they complete.
  void feed(std::string_view chunk, const OnLine& on_line, const OnTooLong& on_too_long);
  // The stream ended: a last line without its '\n' goes to `on_line` as well.
  void finish(const OnLine& on_line);

 private:
  std::size_t max_bytes_;
  std::string pending_;
  bool skipping_ = false;  // inside a line that is too long
};

}  // namespace velora::bridge
