#include "shell/notifier.hpp"

#include "logging/log.hpp"

namespace velora::shell {
namespace {

constexpr const char* kTarget = "velora_lib::shell::notifier";
constexpr const char* kRaiseAction = "raise-main-window";
constexpr const char* kNotificationId = "velora-run";

void raise(GtkWindow* window) {
  gtk_window_present_with_time(window, GDK_CURRENT_TIME);
  LOG_INFO(kTarget, "notification clicked: window raised");
}

}  // namespace

Notifier::Notifier(GtkWindow* window) : window_(window) {}

Notifier::~Notifier() {
  if (last_) g_object_unref(last_);
  if (libnotify_ready_) notify_uninit();
}

bool Notifier::notify_if_inactive(const std::string& title, const std::string& body) {
  if (gtk_window_is_active(window_)) return false;
  GApplication* app = g_application_get_default();
  if (app && g_application_get_is_registered(app) && !g_application_get_is_remote(app))
    return send_through_application(app, title, body);
  return send_through_libnotify(title, body);
}

bool Notifier::send_through_application(GApplication* app, const std::string& title,
                                        const std::string& body) {
  GActionMap* actions = G_ACTION_MAP(app);
  if (!g_action_map_lookup_action(actions, kRaiseAction)) {
    GSimpleAction* action = g_simple_action_new(kRaiseAction, nullptr);
    g_signal_connect_swapped(action, "activate",
                             G_CALLBACK(+[](GtkWindow* window) { raise(window); }), window_);
    g_action_map_add_action(actions, G_ACTION(action));
    g_object_unref(action);
  }
  GNotification* notification = g_notification_new(title.c_str());
  g_notification_set_body(notification, body.c_str());
  g_notification_set_default_action(notification, (std::string("app.") + kRaiseAction).c_str());
  g_application_send_notification(app, kNotificationId, notification);
  g_object_unref(notification);
  LOG_INFO(kTarget, "notification posted body={}", body);
  return true;
}

bool Notifier::send_through_libnotify(const std::string& title, const std::string& body) {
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
  notify_notification_add_action(
      notification, "default", "Show Velora",
      +[](NotifyNotification*, char*, gpointer window) { raise(static_cast<GtkWindow*>(window)); },
      window_, nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(notification, &error)) {
    LOG_WARN(kTarget, "notification not posted error={}", error ? error->message : "unknown error");
    g_clear_error(&error);
    g_object_unref(notification);
    return false;
  }
  if (last_) g_object_unref(last_);
  last_ = notification;
  LOG_INFO(kTarget, "notification posted body={}", body);
  return true;
}

}  // namespace velora::shell
