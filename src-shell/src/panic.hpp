// Faults: unrecoverable errors raised inside the core, and the hook that logs them.
#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

namespace velora {

// A fault raised with velora::panic(); it remembers where it was raised.
class Panic : public std::logic_error {
 public:
  Panic(const std::string& message, std::source_location where)
      : std::logic_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// "{file}:{line}:{column}"
std::string location_text(const std::source_location& where);

// The payload text of a caught fault: the message of an exception or of a thrown text;
// "unknown panic payload" for anything else.
std::string panic_payload(const std::exception_ptr& fault);

// Writes "PANIC at {location}: {payload}" at error level, target "velora_lib". The location is the
// one the fault carries (a Panic), otherwise `fallback`, the place where it was caught.
void log_panic(const std::exception_ptr& fault,
               std::source_location fallback = std::source_location::current());

// Replaces the process's termination handler: a fault that nothing catches on any thread is
// logged as a PANIC record before the process ends.
void install_panic_hook();

}  // namespace velora
