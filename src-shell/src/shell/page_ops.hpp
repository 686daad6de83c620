// The window-shell operations the page may call besides the commands: open, save and message
// dialogs, opening URLs and paths with the system handler, revealing a file, a desktop
// notification while the window is in the background, restarting and exiting the application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "bridge/command_table.hpp"
#include "json/json.hpp"
#include "platform/opener.hpp"
#include "shell/notifier.hpp"

namespace velora::shell {

// ok: the result JSON text; not ok: the error value as a JSON text.
using OpDone = bridge::Reply;

class PageOps {
 public:
  // `options`: the options this start was given (no files), which a restart passes on.
  PageOps(GtkWindow* window, std::shared_ptr<platform::Opener> opener,
          std::vector<std::string> options);

  // Runs one operation of the table on the GTK thread; `done` is called exactly once, on the GTK
  // thread, maybe later (dialogs). An unknown operation and arguments that do not decode are
  // refused with a text.
  void run(const std::string& op, const json::Json& args, OpDone done);

  // The operations, each registered with the GTK-thread placement (Runs::Window).
  const bridge::CommandTable& operations() const { return table_; }

  // Set when the page asked to exit or restart; the loop has been told to quit.
  int exit_code() const { return exit_code_; }

  // Set when the page asked for a restart. The next instance is started by start_again once this
  // one has given up the application's identifier (else the new start would only hand over to
  // this one).
  bool restart_requested() const { return restart_requested_; }
  void start_again() const;

 private:
  bridge::CommandTable make_table();
  void open_dialog(const json::Json& args, OpDone& done);
  void save_dialog(const json::Json& args, OpDone& done);
  void message_dialog(const json::Json& args, OpDone& done);
  void open_url(const json::Json& args, OpDone& done);
  void exit_app(const json::Json& args, OpDone& done);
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
  bridge::CommandTable table_ = make_table();
};

}  // namespace velora::shell
