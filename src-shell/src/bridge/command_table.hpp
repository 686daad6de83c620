// The command table: every command's name, argument keys and types, error form and thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bridge/app_handle.hpp"
#include "json/json.hpp"

namespace velora::bridge {

// Main: on the command thread, one at a time in arrival order. Pool: on the task pool. Now: at
// once on the thread that delivers the call, ahead of anything queued; only for handlers that
// merely set flags and never block. Window: the window's own operations, on the GTK thread, which
// may answer later (a dialog); only the window shell serves them, never the Bridge.
enum class Runs { Main, Pool, Now, Window };
// How a handler's failure reaches the page: a CommandError object, or a plain JSON text.
enum class ErrorForm { Object, Text, None };

// Thrown by handlers of commands whose error form is text.
struct TextError {
  std::string text;
};

// A call whose argument is missing or does not decode; the bridge rejects it as plain text.
struct ArgError {
  std::string key;
  std::string reason;
};

// Decoding of one argument value. Types of the program's own provide
// `static T from_json(const json::Json&)` that throws json::DecodeError.
template <class T>
struct ArgDecoder {
  static T decode(const json::Json& value) { return T::from_json(value); }
};
template <>
struct ArgDecoder<std::string> {
  static std::string decode(const json::Json& value) { return json::as_string(value); }
};
template <>
struct ArgDecoder<double> {
  static double decode(const json::Json& value) { return json::as_f64(value); }
};
template <>
struct ArgDecoder<bool> {
  static bool decode(const json::Json& value) { return json::as_bool(value); }
};
template <class T>
struct ArgDecoder<std::optional<T>> {
  static std::optional<T> decode(const json::Json& value) {
    if (value.is_null()) return std::nullopt;
    return ArgDecoder<T>::decode(value);
  }
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The answer of a command that may finish later: ok with the result's JSON text, or not ok with the
// error value's JSON text. Called exactly once.
using Reply = std::function<void(bool ok, std::string json)>;

struct Command {
  std::string name;
  Runs runs = Runs::Main;
  ErrorForm error_form = ErrorForm::Object;
  // Decodes the arguments in table order (throwing ArgError) and runs the handler.
  std::function<json::Json(const AppHandle&, const json::Json& args)> call;
  // Runs::Window only: starts the operation with its arguments as sent; it answers through the
  // reply, at once or later. It throws json::DecodeError for arguments that do not decode, before
  // it has answered.
  std::function<void(const json::Json& args, Reply reply)> start;
};

class CommandTable {
 public:
  // Registers a command whose handler takes the application handle and then one value per key.
  // A handler answers its result as JSON; it fails by throwing AppError, CommandError or
  // TextError. Registering a name twice replaces the entry.
  template <class... Args, class Handler>
  void add(std::string name, Runs runs, ErrorForm form,
           std::array<std::string_view, sizeof...(Args)> keys, Handler handler) {
    Command command{name, runs, form, {}, {}};
    command.call = [name, keys, handler = std::move(handler)](const AppHandle& app,
                                                              const json::Json& args) {
      return invoke_decoded<Args...>(name, keys, handler, app, args,
                                     std::index_sequence_for<Args...>{});
    };
    commands_[command.name] = std::move(command);
  }

  // Registers a window operation (Runs::Window, errors as text).
  void add_window(std::string name, std::function<void(const json::Json&, Reply)> start) {
    Command command{name, Runs::Window, ErrorForm::Text, {}, std::move(start)};
    commands_[command.name] = std::move(command);
  }

  const Command* find(std::string_view name) const {
    auto it = commands_.find(std::string(name));
    return it == commands_.end() ? nullptr : &it->second;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
  }

 private:
  template <class T>
  static T decode_arg(const std::string& command, std::string_view key, const json::Json& args) {
    auto it = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || it == args.end()) {
      if constexpr (IsOptional<T>::value) {
        return std::nullopt;
      } else {
        throw ArgError{std::string(key),
                       fmt::format("command {} missing required key {}", command, key)};
      }
    }
    try {
      return ArgDecoder<T>::decode(*it);
    } catch (const json::DecodeError& ex) {
      throw ArgError{std::string(key), ex.what()};
    }
  }

  template <class... Args, class Handler, std::size_t... I>
  static json::Json invoke_decoded(const std::string& command,
                                   const std::array<std::string_view, sizeof...(Args)>& keys,
                                   const Handler& handler, const AppHandle& app,
                                   const json::Json& args, std::index_sequence<I...>) {
    // Braced initialisation evaluates left to right: arguments decode in table order.
    std::tuple<std::decay_t<Args>...> values{
        decode_arg<std::decay_t<Args>>(command, keys[I], args)...};
    return handler(app, std::move(std::get<I>(values))...);
  }

  std::map<std::string, Command, std::less<>> commands_;
};

}  // namespace velora::bridge
