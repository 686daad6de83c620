// Velora's logging facility: one process-wide logger, three outputs (console, rotating file,
// page), the line format "[{date}][{time}][{LEVEL}][{target}] {message}" in local time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace velora::log {

// Numbers are the levels the page receives with every record.
enum class Level : int { Trace = 1, Debug = 2, Info = 3, Warn = 4, Error = 5 };

std::string_view level_name(Level level);

// Records below info are dropped before they are formatted.
constexpr bool enabled(Level level) {
  return static_cast<int>(level) >= static_cast<int>(Level::Info);
}

struct FileOptions {
  std::filesystem::path dir;
  std::string stem = "velora";
  std::uint64_t max_bytes = 5'000'000;
  std::size_t keep = 5;
};

enum class Console { Stdout, Stderr, None };

using Clock = std::function<std::chrono::system_clock::time_point()>;
// Receives each record's line (without line feed) and level number, on the delivery thread.
using PageSink = std::function<void(const std::string& line, int level)>;

struct Options {
  Console console = Console::Stdout;
  std::optional<FileOptions> file;
  Clock clock;  // defaults to the system clock
};

// The longest message a record keeps; the rest is dropped and counted.
inline constexpr std::size_t kMaxMessageBytes = 8192;

// A message as a record carries it: one line, whatever it holds. Line feeds, carriage returns and
// tabs become "\n", "\r" and "\t", other control characters "\xHH", so text from a file name or
// a tool's output can never start a record of its own; beyond kMaxMessageBytes the message ends
// with "… (N more bytes)".
std::string record_text(std::string_view message);

// "[2025-03-14][09:05:07][INFO][velora_lib] Velora backend starting" for the given local time.
std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message);
// "velora_2025-03-14_09-05-07.log"
std::string rotated_name(std::string_view stem, std::chrono::system_clock::time_point when);

class Logger {
 public:
  // Creates the folder and opens (and if needed rotates) the current file. Throws
  // std::runtime_error when the folder or the file cannot be created or opened.
  explicit Logger(Options options);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  void write(Level level, std::string_view target, std::string_view message);

  // The page output. Records are handed to the sink asynchronously, in order.
  void set_page_sink(PageSink sink);
  // Blocks until every record queued for the page so far has been delivered.
  void flush_page();

  std::optional<std::filesystem::path> current_file() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide facility. Writing before install() (or after shutdown()) goes nowhere.
void install(std::shared_ptr<Logger> logger);
std::shared_ptr<Logger> global();
void shutdown();

void write(Level level, std::string_view target, std::string_view message);

}  // namespace velora::log

// Logging with the threshold checked before any formatting happens.
#define VELORA_LOG(level, target, ...)                                 \
  do {                                                                 \
    if (::velora::log::enabled(level))                                 \
      ::velora::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
  } while (0)
#define LOG_ERROR(target, ...) VELORA_LOG(::velora::log::Level::Error, target, __VA_ARGS__)
#define LOG_WARN(target, ...) VELORA_LOG(::velora::log::Level::Warn, target, __VA_ARGS__)
#define LOG_INFO(target, ...) VELORA_LOG(::velora::log::Level::Info, target, __VA_ARGS__)
#define LOG_DEBUG(target, ...) VELORA_LOG(::velora::log::Level::Debug, target, __VA_ARGS__)
#define LOG_TRACE(target, ...) VELORA_LOG(::velora::log::Level::Trace, target, __VA_ARGS__)
