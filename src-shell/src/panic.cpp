/*
 * Raises faults and logs caught ones, also from the terminate handler, reading each
 * std::exception_ptr by rethrowing it into typed catch clauses because it gives no direct access
 * to what it holds.
 */
#include "panic.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace velora {

void panic(const std::string& message, SourceLocation where) {
  throw Panic(message, where);
}

std::string location_text(const SourceLocation& where) {
  return fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
}

std::string panic_payload(const std::exception_ptr& fault) {
  if (!fault) return "unknown panic payload";
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (const std::string& text) {
    return text;
  } catch (const char* text) {
    // Building a std::string from a null pointer is undefined behaviour, so a thrown null gets the
    // generic text.
    return text ? text : "unknown panic payload";
  } catch (...) {
  }
  return "unknown panic payload";
}

void log_panic(const std::exception_ptr& fault, SourceLocation fallback) {
  SourceLocation where = fallback;
  if (fault) {
    try {
      std::rethrow_exception(fault);
    } catch (const Panic& p) {
      where = p.where();
    } catch (...) {
    }
  }
  LOG_ERROR("velora_lib", "PANIC at {}: {}", location_text(where), panic_payload(fault));
}

namespace {
[[noreturn]] void on_terminate() {
  // Termination can also start without an active exception; the pointer is then null and the
  // record carries the generic text and this location.
  log_panic(std::current_exception());
  std::abort();
}
}  // namespace

void install_panic_hook() {
  std::set_terminate(on_terminate);
}

}  // namespace velora
