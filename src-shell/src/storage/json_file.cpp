/*
 * Reads stored text files under an optional size limit, replaces them through a flushed temporary
 * file and a rename, and lets processes take turns by means of a lock file. A replace runs from
 * create_temp through write_and_close to the rename step, and writes the path itself when that
 * step fails. The helpers hand errno values up, and the public functions turn them into AppError
 * with the caller's wording. Reading and replacing take no lock themselves: a caller that does
 * both must hold one FileLock around them.
 */
#include "storage/json_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "error.hpp"
#include "misc/unique_fd.hpp"
#include "platform/paths.hpp"
#include "text/os_error.hpp"
#include "text/unicode.hpp"

namespace velora::storage {
namespace fs = std::filesystem;

namespace {

// Writes all bytes to an open file and flushes them to the disk, then closes it. Returns 0 or the
// errno.
int write_and_close(misc::UniqueFd fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write() may take fewer bytes than offered, so `done` marks where the next call resumes:
    // after 4096 of 10000 bytes, it offers the 5904 from offset 4096.
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  // EINVAL means this kind of file cannot be synced, which does not count against the write; other
  // errors do.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return fd.close();
}

// Eight random hexadecimal digits; the clock and a counter when the system gives no random bytes.
std::string random_suffix() {
  static std::atomic<std::uint32_t> counter{0};
  std::uint32_t value = 0;
  if (::getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
    // The process id in the upper half sets processes apart; the counter sets apart calls of one
    // process that see the same clock value.
    value =
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint32_t>(::getpid()) << 16) ^ counter.fetch_add(1);
  }
  return fmt::format("{:08x}", value);
}

// Creates a temporary file of this write's own beside `path`: "{name}.tmp-{random}", opened with
// O_EXCL and O_NOFOLLOW, so it is never another writer's file nor a link planted at the name.
// Returns 0 or the errno.
int create_temp(const fs::path& path, fs::path& tmp, misc::UniqueFd& fd) {
  constexpr int kAttempts = 64;
  const std::string base = path.filename().string() + ".tmp-";
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Staying in the target's folder keeps the later rename within one file system, which rename()
    // requires.
    tmp = path.parent_path() / (base + random_suffix());
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.valid()) return 0;
    // Only a taken name is worth another draw. An error such as a missing folder would just
    // repeat, so it ends the loop at once.
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

std::error_code system_rename(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return {};
  return std::error_code(errno, std::system_category());
}

}  // namespace

fs::path config_dir() {
  fs::path dir;
  try {
    dir = platform::app_config_dir();
  } catch (const std::exception& ex) {
    throw AppError::with_technical("Could not locate the app config folder.", ex.what());
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw AppError::with_technical("Could not create the app config folder.", ec.message());
  return dir;
}

std::optional<std::string> read_text(const fs::path& path, std::string_view read_failed,
                                     std::string_view too_large) {
  struct stat st {};
  // A failure of any kind here reads as "nothing stored", but once stat succeeds, a failing open
  // is an error.
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;

  misc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    throw AppError::with_technical(std::string(read_failed), text::errno_text(errno));
  const auto too_large_error = [&](const std::string& size) {
    return AppError::with_technical(
        std::string(too_large),
        fmt::format("the file holds {} bytes; at most {} are read", size, kMaxStoredFileBytes));
  };
  // Without a `too_large` message there is no limit at all. The size is taken from the open
  // descriptor, because the path may have come to name another file since the stat above.
  const bool capped = !too_large.empty();
  if (capped && ::fstat(fd.get(), &st) == 0 &&
      static_cast<std::uint64_t>(st.st_size) > kMaxStoredFileBytes)
    throw too_large_error(std::to_string(st.st_size));
  // The size is checked again as the text comes: the file may grow while it is read.
  std::string text;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw AppError::with_technical(std::string(read_failed), text::errno_text(errno));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // Checking after each append bounds the memory used: the text passes the limit by at most one
    // buffer, 1048576 + 16384 bytes.
    if (capped && text.size() > kMaxStoredFileBytes)
      throw too_large_error(fmt::format("over {}", kMaxStoredFileBytes));
  }
  // Checked on the whole text, since a character of several bytes may be split between two reads.
  if (auto bad = text::first_invalid_utf8(text)) {
    throw AppError::with_technical(std::string(read_failed),
                                   fmt::format("invalid UTF-8 at byte offset {}", *bad));
  }
  if (text::trim(text).empty()) return std::nullopt;
  return text;
}

void replace(const fs::path& path, std::string_view bytes, const ReplaceMessages& messages) {
  replace(path, bytes, messages, system_rename);
}

void replace(const fs::path& path, std::string_view bytes, const ReplaceMessages& messages,
             const platform::RenameFn& rename) {
  fs::path tmp;
  misc::UniqueFd fd;
  int err = create_temp(path, tmp, fd);
  // The unlink belongs inside this branch: when create_temp fails, `tmp` may hold the name of
  // another writer's file.
  if (err == 0) {
    err = write_and_close(std::move(fd), bytes);
    // Never leave a partial temporary file.
    if (err != 0) ::unlink(tmp.c_str());
  }
  if (err != 0)
    throw AppError::with_technical(std::string(messages.write_failed), text::errno_text(err));
  // The bytes were flushed before this point, so the path never comes to name a file whose
  // contents are still being written.
  std::error_code rename_error = rename(tmp, path);
  if (!rename_error) return;

  // Writing through the path keeps the existing file in place, which can work where a rename onto
  // it is refused, as when the file is itself a mount point.
  misc::UniqueFd direct(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  int write_error = direct.valid() ? write_and_close(std::move(direct), bytes) : errno;
  ::unlink(tmp.c_str());
  if (write_error == 0) return;
  throw AppError::with_technical(
      std::string(messages.finalize_failed),
      fmt::format("rename: {}; write: {}", rename_error.message(), text::errno_text(write_error)));
}

// The lock sits on a separate file because replace() puts a new file at the stored path, and a
// lock on the old one would no longer hold off newcomers. Each FileLock opens the file anew, so a
// second one for the same path in the same process also waits, and a nested one throws after
// kLockWaitMs.
FileLock::FileLock(const fs::path& stored, std::string_view failed) {
  const fs::path lock_path = stored.parent_path() / (stored.filename().string() + ".lock");
  fd_.reset(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd_.valid())
    throw AppError::with_technical(std::string(failed),
                                   fmt::format("lock: {}", text::errno_text(errno)));
  // Polled rather than waited for, so that a process that hangs holding the lock cannot hang
  // this one too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  for (;;) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return;
    // Saved at once, since the calls below may change errno.
    const int error = errno;
    if (error == EINTR) continue;
    // EWOULDBLOCK means another holder has the lock and is the one error worth waiting out. The
    // deadline is looked at after an attempt, so the lock is tried at least once.
    if (error != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
      throw AppError::with_technical(std::string(failed),
                                     fmt::format("lock: {}", text::errno_text(error)));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace velora::storage
