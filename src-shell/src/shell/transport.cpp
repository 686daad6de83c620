/*
 * Takes messages from the page's script handler, passes them on and returns the answers through
 * WebKit's reply objects. on_message checks which address the view shows, and serve parses the
 * text and chooses by its kind. Ready messages and window operations are answered on the GTK
 * thread, while bridge calls may finish on another thread and go through a ReplySlot. serve
 * receives one reference to the reply, which the answering path has to release. attach must run
 * first, since it stores the view and connects the handler.
 */
#include "shell/transport.hpp"

#include <fmt/format.h>

#include "bridge/request.hpp"
#include "logging/log.hpp"
#include "shell/assets.hpp"
#include "shell/main_thread.hpp"

namespace velora::shell {
namespace {

constexpr const char* kTarget = "velora_lib::shell::transport";

bool has_origin(std::string_view uri, std::string_view origin) {
  if (uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/';
}

// Answers a reply on the GTK thread. The reply's last reference is dropped there too.
void answer(WebKitScriptMessageReply* reply, bool ok, const std::string& text) {
  if (ok) {
    // Values are serialised for the page, so one context of the shell's own serves every reply.
    static JSCContext* context = jsc_context_new();
    // The page receives the JSON text as a string, not as an object.
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(reply, text.c_str());
  }
  // Releases the reference handed to serve, so the reply must not be used after this call.
  webkit_script_message_reply_unref(reply);
}

// Holds one reference to a reply for an answer that comes from another thread. Whatever happens,
// the reference is released on the GTK thread.
class ReplySlot {
 public:
  explicit ReplySlot(WebKitScriptMessageReply* reply) : reply_(reply) {}
  ~ReplySlot() {
    // The exchange lets only one of send and the destructor take the pointer. A callback dropped
    // without an answer still releases its reference here.
    if (WebKitScriptMessageReply* left = reply_.exchange(nullptr))
      on_main_thread([left] { webkit_script_message_reply_unref(left); });
  }
  ReplySlot(const ReplySlot&) = delete;
  ReplySlot& operator=(const ReplySlot&) = delete;

  void send(bool ok, std::string text) {
    WebKitScriptMessageReply* reply = reply_.exchange(nullptr);
    // A second send finds null and does nothing.
    if (!reply) return;
    on_main_thread([reply, ok, text = std::move(text)] { answer(reply, ok, text); });
  }

 private:
  // Null once the reference has been handed over.
  std::atomic<WebKitScriptMessageReply*> reply_;
};

}  // namespace

bool is_page_uri(std::string_view uri) {
#ifdef VELORA_DEV_SERVER_URL
  std::string_view dev = VELORA_DEV_SERVER_URL;
  if (dev.ends_with('/')) dev.remove_suffix(1);
  if (has_origin(uri, dev)) return true;
#endif
  return has_origin(uri, kAppOrigin);
}

Transport::Transport(bridge::Bridge& bridge, PageOps& ops, PageEvents& events)
    : bridge_(bridge), ops_(ops), events_(events) {}

void Transport::attach(WebKitWebView* view) {
  view_ = view;
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  // Connected before the handler is registered, so that no message arrives without a listener. The
  // signal holds a plain pointer to this object.
  g_signal_connect(manager,
                   (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(&Transport::on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kMessageHandler,
                                                                         nullptr);
}

gboolean Transport::on_message(WebKitUserContentManager*, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
  auto* transport = static_cast<Transport*>(self);
  // The address is read anew for each message, since the view may have navigated. A missing view
  // or address is refused.
  const char* uri = transport->view_ ? webkit_web_view_get_uri(transport->view_) : nullptr;
  if (!uri || !is_page_uri(uri)) {
    LOG_WARN(kTarget, "bridge message refused uri={}", uri ? uri : "");
    // No extra reference was taken yet, so the reply is used directly: answer would release one
    // that is not held.
    webkit_script_message_reply_return_error_message(
        reply, json::dump(json::Json("The Velora bridge serves only Velora's own page.")).c_str());
    return TRUE;
  }
  // A value that is not a string becomes an empty message and is left to the parser.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string message = text ? text : "";
  g_free(text);
  // The extra reference keeps the reply alive after this handler returns, as dialogs and bridge
  // calls answer later.
  transport->serve(message, webkit_script_message_reply_ref(reply));
  return TRUE;
}

void Transport::serve(const std::string& text, WebKitScriptMessageReply* reply) {
  const auto bad_message = [](const std::string& reason) {
    return json::dump(json::Json(fmt::format("bad message: {}", reason)));
  };
  bridge::Request request;
  try {
    request = bridge::parse_request(text);
  } catch (const bridge::RequestError& error) {
    return answer(reply, false, bad_message(error.reason));
  }

  if (request.kind == "ready") {
    // Ends the holding of events that began when the document started to load.
    events_.set_ready(true);
    return answer(reply, true, "null");
  }

  if (request.kind == "op") {
    // PageOps answers on the GTK thread, maybe later (dialogs).
    return ops_.run(request.name, request.args,
                    [reply](bool ok, std::string json) { answer(reply, ok, json); });
  }

  if (request.kind == "invoke") {
    auto slot = std::make_shared<ReplySlot>(reply);
    // The callback keeps its own handle to the counter, so it does not have to reach through this
    // object.
    auto in_flight = in_flight_;
    // Counted before the call, because the answer may arrive before invoke returns.
    in_flight->fetch_add(1);
    bridge_.invoke(request.name, std::move(request.args), [slot, in_flight](bridge::Answer result) {
      // Sent before the count drops, so a count of zero means each answer has already been handed
      // to the GTK thread.
      slot->send(result.ok, std::move(result.json));
      in_flight->fetch_sub(1);
    });
    return;
  }

  // A message without a kind gets its own reason, clearer than an unknown kind with nothing
  // between the quotes.
  if (request.kind.empty()) return answer(reply, false, bad_message("a message needs a `kind`"));
  answer(reply, false, bad_message(fmt::format("unknown kind `{}`", request.kind)));
}

}  // namespace velora::shell
