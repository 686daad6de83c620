// The main window and its web view: the page on the application origin, the navigation policy,
// the transport script, and (in test builds) WebDriver automation.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "settings/model.hpp"

namespace velora::shell {

struct WindowOptions {
  std::string user_script;  // run at document start in the top frame
  bool automation = false;  // the view is handed to a WebDriver session
  // The size and state the window had when it was last closed, from the settings.
  std::optional<settings::WindowGeometry> remembered;
};

struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Creates the window (title "Velora", resizable, at least 800 x 560, with Velora's icon, see
// set_default_icon) holding the web view and shows it; the caller loads the page. It opens at the
// remembered size, else at 1360 x 860, in both cases within 90 % of the monitor's work area, and
// maximised when it was; its size is stored in the settings when it closes. The window belongs to
// `app`: destroying it ends the application.
MainWindow create_main_window(GtkApplication* app, WebKitWebContext* context,
                              const WindowOptions& options);

// Velora's icon for its windows: the images in resources/icons beside the executable, else the
// icon theme's com.velora.desktop. Answers the folder when it holds no image.
std::optional<std::filesystem::path> set_default_icon();

}  // namespace velora::shell
