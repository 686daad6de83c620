#include "shell/opener.hpp"

#include <gio/gio.h>

#include <functional>
#include <future>
#include <stdexcept>

#include "logging/log.hpp"
#include "shell/main_thread.hpp"

namespace velora::shell {
namespace {

constexpr const char* kTarget = "velora_lib::shell::opener";

// Runs `work` on the GTK thread and waits for it; rethrows what it throws.
void on_gtk_thread(const std::function<void()>& work) {
  if (g_main_context_is_owner(g_main_context_default())) return work();
  std::promise<void> done;
  auto result = done.get_future();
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

void launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string text = error ? error->message : "no handler";
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
}

std::string file_uri(const std::string& path) {
  GError* error = nullptr;
  char* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "not an absolute path";
    g_clear_error(&error);
    throw std::runtime_error(text);
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

bool show_in_file_manager(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    LOG_WARN(kTarget, "reveal without session bus error={}", error ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!reply) {
    LOG_WARN(kTarget, "file manager unavailable error={}", error ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool page_may_open(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme(url.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(g_ascii_tolower(c));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

void GioOpener::open_path(const std::string& path) {
  on_gtk_thread([&] { launch_uri(file_uri(path)); });
}

void GioOpener::open_url(const std::string& url) {
  on_gtk_thread([&] { launch_uri(url); });
}

void GioOpener::reveal(const std::string& path) {
  on_gtk_thread([&] {
    if (show_in_file_manager(file_uri(path))) return;
    char* folder = g_path_get_dirname(path.c_str());
    std::string parent = folder;
    g_free(folder);
    launch_uri(file_uri(parent));
  });
}

}  // namespace velora::shell
