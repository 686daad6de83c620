// Faults: unrecoverable errors raised inside the core, and the hook that logs them.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace velora {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// The standard library offers no std::source_location to this compiler (Clang 14 with
// libstdc++ 12, which the fuzz targets are built with): the same from the compiler's builtins.
class SourceLocation {
 public:
  static constexpr SourceLocation current(
      const char* file = __builtin_FILE(), std::uint_least32_t line = __builtin_LINE(),
      std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    SourceLocation where;
    where.file_ = file;
    where.line_ = line;
    where.column_ = column;
    return where;
  }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }

 private:
  const char* file_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};
#endif

// A fault raised with velora::panic(); it remembers where it was raised.
class Panic : public std::logic_error {
 public:
  Panic(const std::string& message, SourceLocation where)
      : std::logic_error(message), where_(where) {}
  const SourceLocation& where() const { return where_; }

 private:
  SourceLocation where_;
};

[[noreturn]] void panic(const std::string& message,
                        SourceLocation where = SourceLocation::current());

// "{file}:{line}:{column}"
std::string location_text(const SourceLocation& where);

// The payload text of a caught fault: the message of an exception or of a thrown text;
// "unknown panic payload" for anything else.
std::string panic_payload(const std::exception_ptr& fault);

// Writes "PANIC at {location}: {payload}" at error level, target "velora_lib". The location is the
// one the fault carries (a Panic), otherwise `fallback`, the place where it was caught.
void log_panic(const std::exception_ptr& fault,
               SourceLocation fallback = SourceLocation::current());

// Replaces the process's termination handler: a fault that nothing catches on any thread is
// logged as a PANIC record before the process ends.
void install_panic_hook();

}  // namespace velora
