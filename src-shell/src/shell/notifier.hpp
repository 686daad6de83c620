// Desktop notifications for the page: posted only while the main window is not the active window;
// clicking one raises the window. Through the application's GNotification when Velora runs as a
// registered GApplication, otherwise through libnotify.
#pragma once

#include <string>

#include <gtk/gtk.h>
#include <libnotify/notify.h>

namespace velora::shell {

class Notifier {
 public:
  explicit Notifier(GtkWindow* window);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Posts `body` under `title` unless the window is active. Yields whether it was posted; a
  // notification service that cannot be reached is logged and counts as not posted.
  bool notify_if_inactive(const std::string& title, const std::string& body);

 private:
  bool send_through_application(GApplication* app, const std::string& title,
                                const std::string& body);
  bool send_through_libnotify(const std::string& title, const std::string& body);

  GtkWindow* window_;
  bool libnotify_ready_ = false;
  // The last notification posted through libnotify, kept so that its click still reaches us.
  NotifyNotification* last_ = nullptr;
};

}  // namespace velora::shell
