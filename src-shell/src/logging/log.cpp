/*
 * Turns each record into one line and passes it to the console, to a size-limited file and to a
 * queue for the page. Console and file are written on the calling thread, each under its own
 * mutex, while a delivery thread empties the queue, so a slow page sink does not hold up writers.
 * The file is rotated before a line that would overfill it, and old rotated files are pruned by
 * name. The process-wide logger is a shared pointer under a separate mutex; writers work on a
 * copy, so shutdown cannot destroy a logger in use.
 */
#include "logging/log.hpp"
#include "misc/unique_fd.hpp"
#include "text/escape.hpp"
#include "text/os_error.hpp"
#include "text/unicode.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace velora::log {
namespace fs = std::filesystem;

namespace {

// Uses localtime_r because writers format on several threads and localtime would share one static
// buffer.
std::tm local_tm(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// Loops because write may take only part of the text. An interrupted call is retried; after
// another error, part of the text may already be in the file.
bool write_all(int fd, std::string_view text, std::string& error) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      error = text::errno_text(errno);
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Goes straight to stderr: write_file calls this with file_mutex held, so logging the failure
// through the logger would lock that mutex again.
void report_failure(std::string_view line, std::string_view error) {
  std::string text = fmt::format("Error performing logging. record=\"{}\" error={}\n", line, error);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "INFO";
}

// A record stays on one line: line breaks, tabs and the other control characters as escapes
// (\xXX), quotes as they are.
constexpr text::EscapeStyle kRecordEscapes{.del = true, .numeric = "\\x{:02x}"};

std::string record_text(std::string_view message) {
  // The limit applies before escaping, so the result can be longer than kMaxMessageBytes. An ASCII
  // message of 10,000 bytes keeps 8192 and reports 1808 more.
  const std::string_view kept = text::utf8_prefix(message, kMaxMessageBytes);
  std::string out;
  out.reserve(kept.size() + 32);
  text::append_escaped(out, kept, kRecordEscapes);
  if (kept.size() < message.size()) {
    out += fmt::format("\u2026 ({} more bytes)", message.size() - kept.size());
  }
  return out;
}

std::string format_line(std::chrono::system_clock::time_point when, Level level,
                        std::string_view target, std::string_view message) {
  std::tm tm = local_tm(when);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, level_name(level),
                     target, record_text(message));
}

// Zero-padded fields from year down to second make name order equal to local time order, which
// prune relies on.
std::string rotated_name(std::string_view stem, std::chrono::system_clock::time_point when) {
  std::tm tm = local_tm(when);
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", stem, tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

struct Logger::Impl {
  Options options;
  // File output, guarded by file_mutex.
  std::mutex file_mutex;
  misc::UniqueFd fd;
  // Bytes in the current file, counted here so that a write needs no fstat.
  std::uint64_t size = 0;
  fs::path current;

  // Console output.
  std::mutex console_mutex;

  // Page output: a queue drained by one delivery thread.
  std::mutex page_mutex;
  std::condition_variable page_cv;
  // Wakes flush_page, while page_cv wakes the delivery thread.
  std::condition_variable page_idle_cv;
  std::deque<std::pair<std::string, int>> page_queue;
  PageSink page_sink;
  // True while a line has left the queue but its sink call has not returned; an empty queue alone
  // does not mean delivered.
  bool page_busy = false;
  bool stopping = false;
  std::thread page_thread;

  // Writers call this without a lock, so a supplied clock must bear calls from several threads.
  std::chrono::system_clock::time_point now() const {
    return options.clock ? options.clock() : std::chrono::system_clock::now();
  }

  bool is_rotated(const std::string& name) const {
    const std::string& stem = options.file->stem;
    // The 5 covers "_" and ".log", so something must stand between them: "velora_.log" has 11
    // characters and is refused.
    return name.size() > stem.size() + 5 && name.rfind(stem + "_", 0) == 0 &&
           name.ends_with(".log") && name != current.filename().string();
  }

  // Deletes the oldest rotated files until at most `keep` remain.
  void prune(std::size_t keep) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(options.file->dir, ec)) {
      std::string name = entry.path().filename().string();
      if (is_rotated(name)) names.push_back(name);
    }
    if (ec) throw std::runtime_error("cannot list the log folder: " + ec.message());
    std::sort(names.begin(), names.end());
    // Adding keep to i avoids an unsigned underflow when there are fewer names than keep. Seven
    // names with keep 5 remove the first two, the oldest.
    for (std::size_t i = 0; i + keep < names.size(); ++i) {
      fs::remove(options.file->dir / names[i], ec);
      if (ec) throw std::runtime_error("cannot remove " + names[i] + ": " + ec.message());
    }
  }

  void open_current() {
    fd.reset(::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
      throw std::runtime_error("cannot open " + current.string() + ": " + text::errno_text(errno));
    struct stat st {};
    // A file left by an earlier run counts with its present length towards the limit.
    size = ::fstat(fd.get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  void rotate() {
    fd.reset();
    std::size_t keep = options.file->keep;
    // Leaves room for the file about to be renamed: with keep 5, four stay and the current one
    // becomes the fifth.
    prune(keep > 0 ? keep - 1 : 0);
    fs::path target = options.file->dir / rotated_name(options.file->stem, now());
    std::error_code ec;
    // Two rotations within one second produce the same name, and the rename would silently replace
    // the earlier file.
    if (fs::exists(target, ec)) {
      fs::rename(target, fs::path(target.string() + ".bak"), ec);
      if (ec) throw std::runtime_error("cannot set aside " + target.string() + ": " + ec.message());
    }
    fs::rename(current, target, ec);
    if (ec) throw std::runtime_error("cannot rotate " + current.string() + ": " + ec.message());
    open_current();
  }

  void write_file(const std::string& line) {
    std::lock_guard lock(file_mutex);
    std::string pending = line + "\n";
    try {
      // A rotation that failed after closing the file leaves no descriptor, so the next line tries
      // to open it again.
      if (!fd.valid()) open_current();
      // An empty file is never rotated, so a line longer than the limit is still written. At
      // 4,999,950 bytes with a limit of 5,000,000, a 60-byte line rotates and a 50-byte line still
      // fits.
      if (size > 0 && size + pending.size() > options.file->max_bytes) rotate();
    } catch (const std::exception& ex) {
      report_failure(line, ex.what());
      return;
    }
    std::string error;
    if (!write_all(fd.get(), pending, error)) {
      report_failure(line, error);
      return;
    }
    size += pending.size();
  }

  void deliver_loop() {
    std::unique_lock lock(page_mutex);
    for (;;) {
      page_cv.wait(lock, [&] { return stopping || !page_queue.empty(); });
      if (page_queue.empty()) break;  // stopping and drained
      auto [line, level] = std::move(page_queue.front());
      page_queue.pop_front();
      page_busy = true;
      // Copied under the lock, so set_page_sink can replace the sink while this call runs. The
      // call itself is made unlocked, which lets writers queue lines and lets the sink log.
      PageSink sink = page_sink;
      lock.unlock();
      try {
        if (sink) sink(line, level);
      } catch (...) {
        // A failed send is ignored.
      }
      lock.lock();
      page_busy = false;
      if (page_queue.empty()) page_idle_cv.notify_all();
    }
    page_idle_cv.notify_all();
  }
};

Logger::Logger(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (impl_->options.file) {
    auto& file = *impl_->options.file;
    std::error_code ec;
    fs::create_directories(file.dir, ec);
    if (ec) throw std::runtime_error("cannot create " + file.dir.string() + ": " + ec.message());
    impl_->current = file.dir / (file.stem + ".log");
    impl_->open_current();
    if (impl_->size >= file.max_bytes) impl_->rotate();
    // Also trims files left by earlier runs, for instance when keep has been lowered.
    impl_->prune(file.keep);
  }
}

Logger::~Logger() {
  {
    // Set under the lock so that the delivery thread cannot miss it between testing its condition
    // and going to sleep. The join then waits until the queued lines are delivered.
    std::lock_guard lock(impl_->page_mutex);
    impl_->stopping = true;
  }
  impl_->page_cv.notify_all();
  if (impl_->page_thread.joinable()) impl_->page_thread.join();
  impl_->fd.reset();
}

void Logger::write(Level level, std::string_view target, std::string_view message) {
  if (!enabled(level)) return;
  const std::string line = format_line(impl_->now(), level, target, message);
  if (impl_->options.console != Console::None) {
    std::lock_guard lock(impl_->console_mutex);
    FILE* out = impl_->options.console == Console::Stdout ? stdout : stderr;
    std::fwrite(line.data(), 1, line.size(), out);
    std::fputc('\n', out);
    std::fflush(out);
  }
  if (impl_->options.file) impl_->write_file(line);
  {
    std::lock_guard lock(impl_->page_mutex);
    // Lines written before a sink is set are not held back for it.
    if (impl_->page_sink && !impl_->stopping) {
      impl_->page_queue.emplace_back(line, static_cast<int>(level));
      impl_->page_cv.notify_one();
    }
  }
}

void Logger::set_page_sink(PageSink sink) {
  std::lock_guard lock(impl_->page_mutex);
  impl_->page_sink = std::move(sink);
  // The thread starts with the first call and serves later sinks too; lines still queued then go
  // to the new sink.
  if (!impl_->page_thread.joinable())
    impl_->page_thread = std::thread([this] { impl_->deliver_loop(); });
}

// Returns at once when no delivery thread was started. It must not be called from the sink, whose
// own line counts as undelivered until it returns.
void Logger::flush_page() {
  std::unique_lock lock(impl_->page_mutex);
  impl_->page_idle_cv.wait(lock, [&] {
    return (impl_->page_queue.empty() && !impl_->page_busy) || !impl_->page_thread.joinable();
  });
}

std::optional<fs::path> Logger::current_file() const {
  if (!impl_->options.file) return std::nullopt;
  // Read without a lock because the path does not change after construction; rotation reuses it.
  return impl_->current;
}

namespace {
std::mutex g_mutex;
std::shared_ptr<Logger> g_logger;
}  // namespace

void install(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(g_mutex);
  g_logger = std::move(logger);
}

std::shared_ptr<Logger> global() {
  std::lock_guard lock(g_mutex);
  return g_logger;
}

void shutdown() {
  // Outlives the lock below, so a logger released here is destroyed with g_mutex free. Its
  // destructor waits for the delivery thread, whose sink may itself log and need that mutex.
  std::shared_ptr<Logger> old;
  {
    std::lock_guard lock(g_mutex);
    old = std::move(g_logger);
  }
}

void write(Level level, std::string_view target, std::string_view message) {
  if (auto logger = global()) logger->write(level, target, message);
}

}  // namespace velora::log
