#include "shell/window.hpp"

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "config.hpp"
#include "error.hpp"
#include "logging/log.hpp"
#include "platform/opener.hpp"
#include "platform/paths.hpp"
#include "settings/store.hpp"
#include "shell/assets.hpp"
#include "shell/opener.hpp"
#include "shell/transport.hpp"

namespace velora::shell {
namespace {

constexpr const char* kTarget = "velora_lib::shell::window";

// Every navigation of the page or of a frame inside it stays on the page's origin. A link to an
// address the system may open (web, mail, telephone) that the user followed goes to the system
// handler instead; everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = raw ? raw : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_page_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (page_may_open(uri) && webkit_navigation_action_is_user_gesture(action)) {
    try {
      platform::default_opener()->open_url(uri);
    } catch (const std::exception& error) {
      LOG_WARN(kTarget, "external link failed uri={} error={}", uri, error.what());
    }
    return TRUE;
  }
  LOG_WARN(kTarget, "navigation refused uri={}", uri);
  return TRUE;
}

#ifdef VELORA_AUTOMATION
WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, config::kProductName);
  webkit_application_info_set_version(info, config::kVersionMajor, config::kVersionMinor,
                                      config::kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_automation_view), view);
}
#endif

// The work area of the monitor the window will open on (the primary one, else the first).
GdkRectangle work_area() {
  GdkRectangle area{0, 0, 0, 0};
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return area;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (monitor) gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// The size while not maximised, updated as the user resizes, and whether the window is
// maximised; stored in the settings when the window closes.
struct SizeMemory {
  settings::WindowGeometry geometry;
};

gboolean on_configure(GtkWindow* window, GdkEvent*, gpointer data) {
  auto* memory = static_cast<SizeMemory*>(data);
  if (!memory->geometry.maximized)
    gtk_window_get_size(window, &memory->geometry.width, &memory->geometry.height);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* memory = static_cast<SizeMemory*>(data);
  memory->geometry.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// However the window ends (closed by the user, by a signal's quit, or with its view), the last
// size seen is what is stored.
void on_destroy(GtkWidget*, gpointer data) {
  const settings::WindowGeometry geometry = static_cast<SizeMemory*>(data)->geometry;
  try {
    settings::SettingsStore::open().update(
        [&](settings::AppSettings& stored) { stored.window = geometry; });
    LOG_INFO(kTarget, "window size stored width={} height={} maximized={}", geometry.width,
             geometry.height, geometry.maximized);
  } catch (const AppError& error) {
    LOG_WARN(kTarget, "window size not stored error={}", error.user_message());
  }
}

void remember_size_on_close(GtkWindow* window) {
  auto* memory = new SizeMemory{};
  gtk_window_get_default_size(window, &memory->geometry.width, &memory->geometry.height);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), memory);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), memory);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), memory);
  g_object_set_data_full(G_OBJECT(window), "velora-size-memory", memory,
                         [](gpointer data) { delete static_cast<SizeMemory*>(data); });
}

}  // namespace

std::optional<std::filesystem::path> set_default_icon() {
  gtk_window_set_default_icon_name(config::kIdentifier);
  std::filesystem::path folder;
  try {
    folder = platform::executable_path().parent_path() / "resources" / "icons";
  } catch (const std::runtime_error&) {
    return std::filesystem::path("resources/icons");
  }
  GList* icons = nullptr;
  for (int size : {16, 32, 48, 64, 128, 256, 512}) {
    const std::string file = (folder / ("velora-" + std::to_string(size) + ".png")).string();
    if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(file.c_str(), nullptr))
      icons = g_list_append(icons, pixbuf);
  }
  if (!icons) return folder;
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  return std::nullopt;
}

MainWindow create_main_window(GtkApplication* app, WebKitWebContext* context,
                              const WindowOptions& options) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The transport (and with it the preview token) exists only in documents of the page's origin.
  const std::string app_pattern = std::string(kAppOrigin) + "/*";
#ifdef VELORA_DEV_SERVER_URL
  // Patterns carry no port: this one admits the development server's host; the navigation
  // policy keeps the view on the server's own origin.
  const gchar* allow[] = {app_pattern.c_str(), "http://localhost/*", nullptr};
#else
  const gchar* allow[] = {app_pattern.c_str(), nullptr};
#endif
  WebKitUserScript* script =
      webkit_user_script_new(options.user_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  // The page is one flat view with a few small live previews: painted by the web process itself
  // it looks the same, and the web process needs about 100 MB less memory than with accelerated
  // compositing (a GL context and its layer buffers), and reaches the screen no later.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
#ifdef VELORA_DEV_SERVER_URL
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_application(GTK_WINDOW(window), app);
  gtk_window_set_title(GTK_WINDOW(window), "Velora");
  const GdkRectangle area = work_area();
  const settings::WindowGeometry size =
      settings::initial_window_size(options.remembered, area.width, area.height);
  gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
  GdkGeometry hints{};
  hints.min_width = std::min(settings::kMinWindowWidth, size.width);
  hints.min_height = std::min(settings::kMinWindowHeight, size.height);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  if (size.maximized) gtk_window_maximize(GTK_WINDOW(window));
  remember_size_on_close(GTK_WINDOW(window));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // A WebDriver session that ends closes the view: the application ends with it.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

#ifdef VELORA_AUTOMATION
  if (options.automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
  }
#endif

  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return MainWindow{GTK_WINDOW(window), view};
}

}  // namespace velora::shell
