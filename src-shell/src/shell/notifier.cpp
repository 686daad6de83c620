/*
 * Posts a desktop notification when the window is in the background, and brings the window forward
 * when it is clicked. notify_if_inactive() chooses between two routes, the running GApplication or
 * libnotify, and both end in raise() on a click. The GApplication route keeps its state in an
 * action on the application; the libnotify route starts the library on first use and holds on to
 * the last notification shown.
 */
#include "shell/notifier.hpp"

#include "logging/log.hpp"

// After our own headers: X11's headers define macros such as None.
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velora::shell {
namespace {

constexpr const char* kTarget = "velora_lib::shell::notifier";
constexpr const char* kRaiseAction = "raise-main-window";
constexpr const char* kNotificationId = "velora-run";

// The click is the user's request to see the window: with the activation token the notification
// service passes along when it has one, else with the X server's present time, so that the request
// is newer than the focus change that took the window to the background.
void raise(GtkWindow* window, const char* activation_token) {
  if (activation_token && *activation_token) {
    // The token is set before the window is presented, so that the request to come forward carries
    // it.
    gtk_window_set_startup_id(window, activation_token);
    gtk_window_present(window);
  } else {
    // Remains the value when the window is not an X11 one or has no GdkWindow yet.
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    // Checked at run time as well, because a GTK built with X11 support may be running on another
    // display system.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
    gtk_window_present_with_time(window, time);
  }
  LOG_INFO(kTarget, "notification clicked: window raised");
}

}  // namespace

Notifier::Notifier(GtkWindow* window) : window_(window) {}

Notifier::~Notifier() {
  // Released before libnotify is shut down, which happens just when this object started it.
  if (last_) g_object_unref(last_);
  if (libnotify_ready_) notify_uninit();
}

bool Notifier::notify_if_inactive(const std::string& title, const std::string& body) {
  if (gtk_window_is_active(window_)) return false;
  GApplication* app = g_application_get_default();
  // GApplication can send notifications only once registered, and only from the primary instance;
  // a remote one hands its work to another process.
  if (app && g_application_get_is_registered(app) && !g_application_get_is_remote(app))
    return send_through_application(app, title, body);
  return send_through_libnotify(title, body);
}

bool Notifier::send_through_application(GApplication* app, const std::string& title,
                                        const std::string& body) {
  GActionMap* actions = G_ACTION_MAP(app);
  // The action is added on the first post and reused after that. It holds a plain pointer to the
  // window, so the window must live as long as the action can be triggered.
  if (!g_action_map_lookup_action(actions, kRaiseAction)) {
    GSimpleAction* action = g_simple_action_new(kRaiseAction, nullptr);
    g_signal_connect_swapped(action, "activate",
                             G_CALLBACK(+[](GtkWindow* window) { raise(window, nullptr); }),
                             window_);
    g_action_map_add_action(actions, G_ACTION(action));
    g_object_unref(action);
  }
  GNotification* notification = g_notification_new(title.c_str());
  g_notification_set_body(notification, body.c_str());
  // Actions of the application are addressed with the "app." prefix, here as
  // "app.raise-main-window".
  g_notification_set_default_action(notification, (std::string("app.") + kRaiseAction).c_str());
  // The fixed id makes a new notification replace the previous one instead of piling up. The call
  // reports no outcome, so this route always yields true.
  g_application_send_notification(app, kNotificationId, notification);
  g_object_unref(notification);
  LOG_INFO(kTarget, "notification posted body={}", body);
  return true;
}

bool Notifier::send_through_libnotify(const std::string& title, const std::string& body) {
  // A failed start is not remembered, so the next notification tries again.
  if (!libnotify_ready_) {
    if (!notify_init("Velora")) {
      LOG_WARN(kTarget, "notification not posted: libnotify could not start");
      return false;
    }
    libnotify_ready_ = true;
  }
  NotifyNotification* notification =
      notify_notification_new(title.c_str(), body.c_str(), "video-x-generic");
  notify_notification_set_category(notification, "transfer.complete");
  // "default" is the action a notification service runs when the notification itself is clicked.
  notify_notification_add_action(
      notification, "default", "Show Velora",
      +[](NotifyNotification* clicked, char*, gpointer window) {
        raise(static_cast<GtkWindow*>(window), notify_notification_get_activation_token(clicked));
      },
      window_, nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    LOG_WARN(kTarget, "notification not posted error={}", error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(notification);
    return false;
  }
  // The old notification is let go only after the new one was shown, so a failed post leaves the
  // earlier one clickable. No extra reference is taken: `last_` takes over the one from creation.
  if (last_) g_object_unref(last_);
  last_ = notification;
  LOG_INFO(kTarget, "notification posted body={}", body);
  return true;
}

}  // namespace velora::shell
