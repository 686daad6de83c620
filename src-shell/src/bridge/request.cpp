#include "bridge/request.hpp"

#include <utility>

namespace velora::bridge {

namespace {

// An id that would not survive the round trip (a fraction, a number too large, an array...) is
// refused.
bool echoable(const json::Json& id) {
  return id.is_string() || id.is_number_integer() || id.is_null();
}

// The text member `key`: RequestError when it is absent or not a text.
std::string name_member(const json::Json& request, const char* key, const json::Json& id) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_string())
    throw RequestError{id, std::string("a request needs a text `") + key + "`"};
  return it->get<std::string>();
}

}  // namespace

Request parse_request(std::string_view text) {
  json::Json object;
  try {
    object = json::parse_strict(text);
  } catch (const json::DecodeError& ex) {
    // The answer carries the id when it could be read before the text went wrong.
    auto id = json::top_level_member(text, "id");
    throw RequestError{id && echoable(*id) ? *id : json::Json(nullptr), ex.what()};
  }
  if (!object.is_object()) throw RequestError{nullptr, "a request must be an object"};
  Request request;
  if (auto it = object.find("id"); it != object.end()) {
    if (!echoable(*it))
      throw RequestError{nullptr, "an `id` must be a text, a whole number within 64 bits or null"};
    request.id = std::move(*it);
  }
  if (auto it = object.find("kind"); it != object.end()) {
    if (!it->is_string()) throw RequestError{request.id, "a request's `kind` must be a text"};
    request.kind = it->get<std::string>();
  }
  if (request.kind != "ready")
    request.name = name_member(object, request.kind == "op" ? "op" : "cmd", request.id);
  if (auto it = object.find("args"); it != object.end()) request.args = std::move(*it);
  return request;
}

void LineSplitter::feed(std::string_view chunk, const OnLine& on_line,
                        const OnTooLong& on_too_long) {
  while (!chunk.empty()) {
    const auto end = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, end);
    if (!skipping_) {
      if (pending_.size() + piece.size() > max_bytes_) {
        pending_.clear();
        pending_.shrink_to_fit();
        skipping_ = true;
        on_too_long();
      } else {
        pending_.append(piece);
      }
    }
    if (end == std::string_view::npos) return;
    if (!skipping_) on_line(pending_);
    pending_.clear();
    skipping_ = false;
    chunk.remove_prefix(end + 1);
  }
}

void LineSplitter::finish(const OnLine& on_line) {
  if (!pending_.empty() && !skipping_) on_line(pending_);
  pending_.clear();
  skipping_ = false;
}

}  // namespace velora::bridge
