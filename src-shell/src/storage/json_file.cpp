#include "storage/json_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include <fmt/format.h>

#include "error.hpp"
#include "platform/paths.hpp"
#include "platform/unique_fd.hpp"
#include "text/os_error.hpp"
#include "text/unicode.hpp"

namespace velora::storage {
namespace fs = std::filesystem;

namespace {

enum class Create { Truncate, Fresh };

// Writes all bytes to a file, flushed to the disk. Returns 0 or the errno. Truncate writes into
// the file at the path as it stands; Fresh makes a new file of its own, never following a link
// planted at the name (a leftover at the name is unlinked first, which removes a link itself, not
// its target). `created` tells whether the file was opened (and so exists now).
int write_whole_file(const fs::path& path, std::string_view bytes, bool& created, Create how) {
  created = false;
  const int flags = how == Create::Fresh ? O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC
                                         : O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
  platform::UniqueFd fd(::open(path.c_str(), flags, 0666));
  if (!fd.valid() && how == Create::Fresh && errno == EEXIST && ::unlink(path.c_str()) == 0) {
    fd = platform::UniqueFd(::open(path.c_str(), flags, 0666));
  }
  if (!fd.valid()) return errno;
  created = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0 && errno != EINVAL) return errno;
  return fd.close();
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

fs::path temp_path_for(const fs::path& path) {
  fs::path tmp = path;
  tmp.replace_extension("json.tmp");
  return tmp;
}

std::optional<std::string> read_text(const fs::path& path, std::string_view read_failed) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;

  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0)
    throw AppError::with_technical(std::string(read_failed), text::errno_text(errno));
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
  }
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
  const fs::path tmp = temp_path_for(path);
  bool created = false;
  if (int err = write_whole_file(tmp, bytes, created, Create::Fresh); err != 0) {
    // Never leave a partial temporary file; unlink() also leaves alone anything that is not a file.
    if (created) ::unlink(tmp.c_str());
    throw AppError::with_technical(std::string(messages.write_failed), text::errno_text(err));
  }
  std::error_code rename_error = rename(tmp, path);
  if (!rename_error) return;

  bool direct_created = false;
  int write_error = write_whole_file(path, bytes, direct_created, Create::Truncate);
  ::unlink(tmp.c_str());
  if (write_error == 0) return;
  throw AppError::with_technical(
      std::string(messages.finalize_failed),
      fmt::format("rename: {}; write: {}", rename_error.message(), text::errno_text(write_error)));
}

}  // namespace velora::storage
