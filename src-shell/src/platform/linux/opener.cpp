// The default opener on Linux: GIO launches the desktop's default handler for a URI, and the
// file manager is asked over D-Bus (org.freedesktop.FileManager1) to show an item.
#include "platform/opener.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace velora::platform {
namespace {

constexpr int kShowItemsTimeoutMs = 5000;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GObjectDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter>;

// Takes the message of a GError and frees it.
std::string take_message(GError* error, const char* fallback) {
  if (!error) return fallback;
  std::string message = error->message ? error->message : fallback;
  g_error_free(error);
  return message;
}

std::string file_uri(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GCharPtr uri(g_file_get_uri(file.get()));
  return uri.get();
}

// Starts the default handler for a URI; GIO does not wait for the handler to finish.
void launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    throw std::runtime_error(take_message(error, "the default handler could not be started"));
}

// Calls ShowItems on the session bus through a short-lived connection of its own, so a bus that
// went away since an earlier call does not stand in the way.
void show_items(const std::string& uri) {
  GError* error = nullptr;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) throw std::runtime_error(take_message(error, "no session bus"));
  GObjectPtr<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  if (!connection)
    throw std::runtime_error(take_message(error, "cannot connect to the session bus"));

  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      connection.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &error);
  g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  if (!reply) throw std::runtime_error(take_message(error, "ShowItems failed"));
  g_variant_unref(reply);
}

class GioOpener : public Opener {
 public:
  void open_path(const std::string& path) override { launch_default(file_uri(path)); }

  void open_url(const std::string& url) override { launch_default(url); }

  void reveal(const std::string& path) override {
    std::string file_manager_error;
    try {
      show_items(file_uri(path));
      return;
    } catch (const std::runtime_error& ex) {
      file_manager_error = ex.what();
    }
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    try {
      open_path(folder.string());
    } catch (const std::runtime_error& ex) {
      throw std::runtime_error(std::string(ex.what()) + " (file manager: " + file_manager_error +
                               ")");
    }
  }
};

}  // namespace

std::shared_ptr<Opener> default_opener() {
  return std::make_shared<GioOpener>();
}

}  // namespace velora::platform
