/*
 * Takes a call by name from the command table to its handler and turns what the handler returns or
 * throws into an Answer. invoke picks the thread from the command's Runs value; run then calls the
 * handler there and serialises the result or the error. Queued work holds pointers to the bridge
 * and to a table entry, so the destructor waits for it before the members go.
 */
#include "bridge/bridge.hpp"

#include <system_error>

#include <fmt/format.h>

#include "error.hpp"
#include "panic.hpp"

namespace velora::bridge {

Bridge::Bridge(CommandTable table, AppHandle app) : table_(std::move(table)), app_(std::move(app)) {
  // Entries made by add_window leave `call` empty, and run depends on it, so they are refused at
  // construction instead of at the first invoke.
  for (const auto& name : table_.names()) {
    if (table_.find(name)->runs == Runs::Window)
      panic(fmt::format("the window operation {} is not a command of the bridge", name));
  }
}

Bridge::~Bridge() {
  wait_idle();
}

void Bridge::invoke(const std::string& name, json::Json args, Responder respond) {
  const Command* command = table_.find(name);
  if (!command) {
    respond(Answer{false, json::dump(json::Json(fmt::format("Command {} not found", name)))});
    return;
  }
  if (command->runs == Runs::Now) {
    run(*command, args, respond);
    return;
  }
  // `respond` is copied, not moved, because the catch below still needs it when the pool cannot
  // start a thread.
  auto work = [this, command, args = std::move(args), respond] { run(*command, args, respond); };
  if (command->runs == Runs::Main) {
    main_.post(std::move(work));
    return;
  }
  try {
    pool_.spawn(std::move(work));
  } catch (const std::system_error& error) {
    const std::string message = fmt::format("The command {} could not be started.", name);
    respond(Answer{false, command->error_form == ErrorForm::Text
                              ? json::dump(json::Json(message))
                              : json::dump(CommandError::failed(message, error.what()).to_json())});
  }
}

void Bridge::wait_idle() {
  // Main commands never wait on pool tasks, so draining the command thread first is safe.
  main_.drain();
  // The command thread is drained once more after this, for main commands posted while the pool
  // was finishing.
  pool_.wait_idle();
  main_.drain();
}

void Bridge::run(const Command& command, const json::Json& args, const Responder& respond) const {
  auto fail = [&](const json::Json& error) { respond(Answer{false, json::dump(error)}); };
  auto fail_error = [&](const AppError& error) {
    if (command.error_form == ErrorForm::Text) {
      fail(json::Json(error.user_message()));
    } else {
      fail(CommandError::from(error).to_json());
    }
  };
  // The result is kept outside the try so that the success answer is sent after it; an exception
  // from `respond` is then not mistaken for a handler failure and answered twice.
  std::string result;
  try {
    result = json::dump(command.call(app_, args));
  } catch (const ArgError& error) {
    return fail(json::Json(fmt::format("invalid args `{}` for command `{}`: {}", error.key,
                                       command.name, error.reason)));
  } catch (const AppError& error) {
    return fail_error(error);
  } catch (const CommandError& error) {
    return fail(error.to_json());
  } catch (const TextError& error) {
    return fail(json::Json(error.text));
  } catch (...) {
    // A fault inside the handler: log it like any other panic and answer the call, so the page
    // is never left waiting and the bridge keeps serving.
    auto fault = std::current_exception();
    log_panic(fault);
    std::string payload = panic_payload(fault);
    if (command.error_form == ErrorForm::Text) return fail(json::Json(payload));
    return fail(CommandError::failed(
                    fmt::format("The command {} failed unexpectedly.", command.name), payload)
                    .to_json());
  }
  respond(Answer{true, std::move(result)});
}

}  // namespace velora::bridge
