// The bridge transport: the page posts JSON messages to the script message handler "velora" and
// gets its answer through the message's reply. A message is one of
//   {"kind":"invoke","cmd":name,"args":{...}}  a command of the command table
//   {"kind":"op","op":name,"args":{...}}       a window-shell operation (PageOps)
//   {"kind":"ready"}                           the page listens: deliver the held events
// Answers are JSON texts: the result, or (as the reply's error message) the error value.
#pragma once

#include <atomic>
#include <memory>

#include <webkit2/webkit2.h>

#include "bridge/bridge.hpp"
#include "shell/events.hpp"
#include "shell/page_ops.hpp"

namespace velora::shell {

inline constexpr const char* kMessageHandler = "velora";

class Transport {
 public:
  Transport(bridge::Bridge& bridge, PageOps& ops, PageEvents& events);

  // Registers the handler on the view's content manager. Only messages from a page on one of the
  // allowed origins are served.
  void attach(WebKitWebView* view);

  // Calls to the bridge that have not been answered yet.
  int calls_in_flight() const { return in_flight_->load(); }

 private:
  static gboolean on_message(WebKitUserContentManager* manager, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  void serve(const std::string& text, WebKitScriptMessageReply* reply);

  bridge::Bridge& bridge_;
  PageOps& ops_;
  PageEvents& events_;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<std::atomic<int>> in_flight_ = std::make_shared<std::atomic<int>>(0);
};

// Whether a URI belongs to the page's own origin (app://localhost, and in development builds the
// development server).
bool is_page_uri(std::string_view uri);

}  // namespace velora::shell
