// The main window and its web view: the page on the application origin, the navigation policy,
// the transport script, and (in test builds) WebDriver automation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velora::shell {

struct WindowOptions {
  std::string user_script;  // run at document start in the top frame
  bool automation = false;  // the view is handed to a WebDriver session
};

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window (title "Velora", 1360 x 860, at least 1100 x 720, resizable, with Velora's
// icon, see set_default_icon) holding the web view and shows it; the caller loads the page. The
// window belongs to `app`: destroying it ends the application.
MainWindow create_main_window(GtkApplication* app, WebKitWebContext* context,
                              const WindowOptions& options);

// Velora's icon for its windows: the images in resources/icons beside the executable, else the
// icon theme's com.velora.desktop. Answers the folder when it holds no image.
std::optional<std::filesystem::path> set_default_icon();

}  // namespace velora::shell
