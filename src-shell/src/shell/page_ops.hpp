// The window-shell operations the page may call besides the commands: open, save and message
// dialogs, opening URLs and paths with the system handler, revealing a file, a desktop
// notification while the window is in the background, restarting and exiting the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "json/json.hpp"
#include "platform/opener.hpp"
#include "shell/notifier.hpp"

namespace velora::shell {

// ok: the result JSON text; not ok: the error value as a JSON text.
using OpDone = std::function<void(bool ok, std::string json)>;

class PageOps {
 public:
  // `options`: the options this start was given (no files), which a restart passes on.
  PageOps(GtkWindow* window, std::shared_ptr<platform::Opener> opener,
          std::vector<std::string> options);

  // Runs one operation on the GTK thread; `done` is called exactly once, on the GTK thread, maybe
  // later (dialogs). An unknown operation is refused.
  void run(const std::string& op, const json::Json& args, OpDone done);

  // Set when the page asked to exit or restart; the loop has been told to quit.
  int exit_code() const { return exit_code_; }

  // Set when the page asked for a restart. The next instance is started by start_again once this
  // one has given up the application's identifier (else the new start would only hand over to
  // this one).
  bool restart_requested() const { return restart_requested_; }
  void start_again() const;

 private:
  void open_dialog(const json::Json& args, OpDone& done);
  void save_dialog(const json::Json& args, OpDone& done);
  void message_dialog(const json::Json& args, OpDone& done);
  void restart(OpDone& done);
  void quit(int code);

  GtkWindow* window_;
  std::shared_ptr<platform::Opener> opener_;
  std::vector<std::string> options_;
  Notifier notifier_;
  std::string executable_;  // the program's path when it started; empty when unknown
  std::string executable_error_;
  int exit_code_ = 0;
  bool restart_requested_ = false;
};

}  // namespace velora::shell
