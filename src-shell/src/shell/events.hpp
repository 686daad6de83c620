// The event channel to the page. Events may be emitted from any thread; they are queued in order
// and delivered on the GTK thread, batched into one script call. Until the page says it listens
// (and again after every new page load) events are held, so nothing sent at start-up is lost.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include <webkit2/webkit2.h>

#include "bridge/events.hpp"

namespace velora::shell {

class PageEvents : public bridge::EventSink {
 public:
  // Events held beyond this count drop the oldest, so a page that never becomes ready cannot make
  // the queue grow without bound.
  static constexpr std::size_t kMaxHeld = 10000;

  void emit(std::string_view name, const json::Json& payload) override;

  // GTK thread only.
  void attach(WebKitWebView* view);
  void detach();
  void set_ready(bool ready);

 private:
  void schedule_locked();
  void flush();  // GTK thread

  std::mutex mutex_;
  std::deque<std::pair<std::string, std::string>> queue_;  // name, payload JSON
  bool ready_ = false;
  bool scheduled_ = false;
  WebKitWebView* view_ = nullptr;  // touched on the GTK thread only
};

}  // namespace velora::shell
