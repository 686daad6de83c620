// Error values of the core: AppError for every fallible operation, CommandError for the bridge.
#pragma once

#include <optional>
#include <string>

#include "json/json.hpp"

namespace velora {

// The error of every fallible core operation. Thrown by value and caught by the bridge, which turns
// it into a CommandError. Deliberately not derived from std::exception: anything that is a
// std::exception escaping a handler is a fault (a panic), not an expected failure.
class AppError {
 public:
  enum class Kind { Failed, Cancelled, Busy };

  static AppError message(std::string message);
  static AppError with_technical(std::string message, std::string technical);
  static AppError cancelled();
  static AppError busy();

  Kind kind() const { return kind_; }
  bool is_failed() const { return kind_ == Kind::Failed; }
  bool is_cancelled() const { return kind_ == Kind::Cancelled; }
  bool is_busy() const { return kind_ == Kind::Busy; }

  // The message of a Failed; empty for the fixed conditions (use user_message()).
  const std::string& raw_message() const { return message_; }
  const std::optional<std::string>& technical() const { return technical_; }

  // The text for the user: the message of a Failed, or the fixed texts of the two conditions.
  std::string user_message() const;
  // What a log record shows when it prints the error: the user message, never the detail.
  std::string to_string() const { return user_message(); }

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string message, std::optional<std::string> technical)
      : kind_(kind), message_(std::move(message)), technical_(std::move(technical)) {}

  Kind kind_;
  std::string message_;
  std::optional<std::string> technical_;
};

// The error object of the command bridge.
struct CommandError {
  std::string message;
  std::string code;  // "failed", "cancelled" or "busy"
  std::optional<std::string> technical;

  static CommandError failed(std::string message,
                             std::optional<std::string> technical = std::nullopt);
  static CommandError from(const AppError& error);

  // The JSON value the page receives. Keys come out as a generic JSON object would write them
  // (alphabetical): code, message, technical.
  json::Json to_json() const;

  bool operator==(const CommandError&) const = default;
};

}  // namespace velora
