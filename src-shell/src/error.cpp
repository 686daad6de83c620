/*
 * Carries a failure from where it happens to the page: an AppError has one of three kinds, and
 * CommandError::from turns that kind into a code and a message, which to_json writes out. Only a
 * Failed has a text of its own and perhaps a technical detail; the other two get their fixed text
 * from user_message.
 */
#include "error.hpp"

namespace velora {

AppError AppError::message(std::string message) {
  return AppError(Kind::Failed, std::move(message), std::nullopt);
}

AppError AppError::with_technical(std::string message, std::string technical) {
  return AppError(Kind::Failed, std::move(message), std::move(technical));
}

AppError AppError::cancelled() {
  return AppError(Kind::Cancelled, {}, std::nullopt);
}

AppError AppError::busy() {
  return AppError(Kind::Busy, {}, std::nullopt);
}

std::string AppError::user_message() const {
  switch (kind_) {
    case Kind::Cancelled:
      return "Export cancelled.";
    case Kind::Busy:
      return "Another export is already running.";
    case Kind::Failed:
      break;
  }
  return message_;
}

CommandError CommandError::failed(std::string message, std::optional<std::string> technical) {
  return CommandError{std::move(message), "failed", std::move(technical)};
}

CommandError CommandError::from(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::Cancelled:
      return CommandError{error.user_message(), "cancelled", std::nullopt};
    case AppError::Kind::Busy:
      return CommandError{error.user_message(), "busy", std::nullopt};
    case AppError::Kind::Failed:
      break;
  }
  // Only a Failed gets here; its technical detail travels beside the message, never inside it.
  return CommandError{error.user_message(), "failed", error.technical()};
}

json::Json CommandError::to_json() const {
  json::Json out = json::Json::object();
  out["code"] = code;
  out["message"] = message;
  out["technical"] = json::from_optional(technical);
  return out;
}

}  // namespace velora
