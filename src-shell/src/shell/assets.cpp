#include "shell/assets.hpp"

#include <libsoup/soup.h>

#include <array>
#include <utility>

#include "json/json.hpp"
#include "logging/log.hpp"
#include "panic.hpp"

namespace velora::shell {
namespace {

constexpr const char* kTarget = "velora_lib::shell::assets";
constexpr std::string_view kUiPrefix = "/com/velora/desktop/ui";
constexpr const char* kBridgeResource = "/com/velora/desktop/shell/bridge.js";

// The body stays the caller's: the stream takes its own reference, so callers can drop theirs as
// soon as this returns. The reply length is the body's size in bytes.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason, GBytes* body,
            std::string_view mime) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  const std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Custom headers replace the defaults, so the type is repeated among them.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  // With nosniff the web view takes the declared type at its word, so a script whose extension is
  // not in the asset_mime_type() table would be refused.
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop just our own references; WebKit holds its own for as long as it reads the reply.
  g_object_unref(response);
  g_object_unref(stream);
}

void not_found(WebKitURISchemeRequest* request, std::string_view text) {
  GBytes* body = g_bytes_new(text.data(), text.size());
  finish(request, 404, "Not Found", body, "text/plain; charset=utf-8");
  g_bytes_unref(body);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (uri.rfind(std::string(kAppOrigin) + "/", 0) != 0) return not_found(request, "Not found.");
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // A request for "/" becomes "/index.html" and so looks up /com/velora/desktop/ui/index.html.
  const std::string resource = std::string(kUiPrefix) + path;
  GBytes* bytes = g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    LOG_WARN(kTarget, "asset not found path={}", path);
    // A missing start page means the page was not built in, so the reply says how to build it
    // instead of giving the bare message.
    if (path == "/index.html")
      return not_found(request,
                       "This build of Velora does not contain its page. Build the page "
                       "(npm run build in ui/) and then the application.");
    return not_found(request, "Not found.");
  }
  finish(request, 200, "OK", bytes, asset_mime_type(path));
  g_bytes_unref(bytes);
}

}  // namespace

// Looks at the text from the last dot on, in lower case: "/a.min.JS" gives ".js". A dot that has a
// slash after it belongs to a folder, so "/v1.2/readme" has no extension and, like an unknown one,
// gets application/octet-stream.
std::string_view asset_mime_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTable{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) {
    std::string ext(path.substr(dot));
    for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    for (const auto& [suffix, type] : kTable)
      if (ext == suffix) return type;
  }
  return "application/octet-stream";
}

void register_app_scheme(WebKitWebContext* context) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_request, nullptr, nullptr);
  // A secure context (clipboard, crypto); deliberately not "local", which would turn module
  // script loads into cross-origin requests.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

// The resource must be a single function expression with no semicolon after it, because it is
// wrapped in parentheses and called with the configuration as its argument: (function)({...}); The
// values pass through json::dump, so a quote or backslash in them cannot break the script.
std::string bridge_script(std::string_view handler_name, std::string_view preview_base) {
  GBytes* bytes = g_resources_lookup_data(kBridgeResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) panic("the transport script is missing from the embedded resources");
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // The text is copied out by its length before the reference to the bytes is given up.
  std::string function(data, size);
  g_bytes_unref(bytes);
  json::Json config = json::Json::object();
  config["handler"] = std::string(handler_name);
  config["previewBase"] = std::string(preview_base);
  return "(" + function + ")(" + json::dump(config) + ");";
}

}  // namespace velora::shell
