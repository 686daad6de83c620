// Dispatch of calls from the page: routing by name, argument rejections, the command thread for
// "main" commands and the task pool for "pool" commands, and the answer in the command's error
// form.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "bridge/app_handle.hpp"
#include "bridge/command_table.hpp"
#include "bridge/executor.hpp"
#include "json/json.hpp"

namespace velora::bridge {

// An answer: `ok` with the result's JSON text, or not ok with the error value's JSON text
// (a CommandError object or a JSON string).
struct Answer {
  bool ok = false;
  std::string json;
};

using Responder = std::function<void(Answer)>;

class Bridge {
 public:
  Bridge(CommandTable table, AppHandle app);
  ~Bridge();  // waits for every call in flight

  // Routes one call. Returns at once; `respond` is called exactly once, on the command thread or
  // a pool thread (or at once for an unknown name).
  void invoke(const std::string& name, json::Json args, Responder respond);

  // Waits until every call made so far has been answered.
  void wait_idle();

  const CommandTable& table() const { return table_; }
  const AppHandle& app() const { return app_; }

 private:
  void run(const Command& command, const json::Json& args, const Responder& respond) const;

  CommandTable table_;
  AppHandle app_;
  TaskPool pool_;
  CommandThread main_;
};

}  // namespace velora::bridge
