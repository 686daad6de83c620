/*
 * Lets any thread open paths and links through an Opener that must run on the GTK thread; the
 * caller waits for the work and gets its exceptions. page_may_open() is a separate test of a
 * link's scheme, which open_url() does not make itself.
 */
#include "shell/opener.hpp"

#include <glib.h>

#include <exception>
#include <functional>
#include <future>
#include <utility>

#include "shell/main_thread.hpp"

namespace velora::shell {
namespace {

// Runs `work` on the GTK thread and waits for it; rethrows what it throws.
void on_gtk_thread(const std::function<void()>& work) {
  // Queueing and then waiting on the GTK thread would block the very loop that has to run the
  // work.
  if (g_main_context_is_owner(g_main_context_default())) return work();
  std::promise<void> done;
  auto result = done.get_future();
  // Capturing locals by reference works because result.get() below holds this frame until the
  // promise is fulfilled.
  on_main_thread([&work, &done] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  result.get();
}

}  // namespace

bool page_may_open(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  // Schemes ignore case, so "HTTPS:" passes; "file:" does not.
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

MainThreadOpener::MainThreadOpener(std::shared_ptr<platform::Opener> opener)
    : opener_(std::move(opener)) {}

void MainThreadOpener::open_path(const std::string& path) {
  on_gtk_thread([&] { opener_->open_path(path); });
}

void MainThreadOpener::open_url(const std::string& url) {
  on_gtk_thread([&] { opener_->open_url(url); });
}

void MainThreadOpener::reveal(const std::string& path) {
  on_gtk_thread([&] { opener_->reveal(path); });
}

}  // namespace velora::shell
