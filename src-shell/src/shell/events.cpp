#include "shell/events.hpp"

#include "logging/log.hpp"
#include "shell/main_thread.hpp"

namespace velora::shell {

void PageEvents::emit(std::string_view name, const json::Json& payload) {
  std::string text;
  try {
    text = json::dump(payload);
  } catch (const std::exception&) {
    return;  // an event that cannot be encoded is dropped; the sender is not told
  }
  std::lock_guard lock(mutex_);
  queue_.emplace_back(std::string(name), std::move(text));
  if (queue_.size() > kMaxHeld) queue_.pop_front();
  schedule_locked();
}

void PageEvents::attach(WebKitWebView* view) {
  view_ = view;
}

void PageEvents::detach() {
  view_ = nullptr;
  std::lock_guard lock(mutex_);
  ready_ = false;
}

void PageEvents::set_ready(bool ready) {
  std::lock_guard lock(mutex_);
  ready_ = ready;
  schedule_locked();
}

void PageEvents::schedule_locked() {
  if (!ready_ || scheduled_ || queue_.empty()) return;
  scheduled_ = true;
  on_main_thread([this] { flush(); });
}

void PageEvents::flush() {
  std::deque<std::pair<std::string, std::string>> batch;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (!ready_ || !view_) return;
    batch.swap(queue_);
  }
  if (batch.empty()) return;
  // The batch travels as one JSON text argument: [[name, payload], ...].
  std::string text = "[";
  for (const auto& [name, payload] : batch) {
    if (text.size() > 1) text += ',';
    text += '[';
    text += json::dump(json::Json(name));
    text += ',';
    text += payload;
    text += ']';
  }
  text += "]";
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "batch", "s", text.c_str());
  webkit_web_view_call_async_javascript_function(
      view_, "window.__VELORA__.deliver(JSON.parse(batch));", -1, g_variant_dict_end(&arguments),
      nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) {
          // A failed send is not reported to the sender; debug records never reach an output
          // under the info threshold, so this does not feed back into the event stream.
          LOG_DEBUG("velora_lib::shell::events", "event delivery failed error={}", error->message);
          g_error_free(error);
        }
      },
      nullptr);
}

}  // namespace velora::shell
