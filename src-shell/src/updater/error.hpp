// The failure of an update facility operation: a text the page shows as it is.
#pragma once

#include <string>
#include <utility>

namespace velora::updater {

// Thrown by value, like AppError, and deliberately not a std::exception: anything that is a
// std::exception escaping the facility is a fault, not an expected failure.
class UpdateError {
 public:
  explicit UpdateError(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace velora::updater
