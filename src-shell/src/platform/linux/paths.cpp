/*
 * Finds the user's folders, the running executable and the identity of a file. The application's
 * folders build on the user's, which come from an XDG variable or else from home_dir, so an
 * unknown home throws only where that fallback is needed. The folders are only named here, not
 * created.
 */
#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "config.hpp"
#include "text/unicode.hpp"

namespace velora::platform {
namespace fs = std::filesystem;

namespace {

// An XDG variable counts only when it holds an absolute path.
fs::path xdg_or(const char* variable, const fs::path& fallback_under_home) {
  if (const char* value = std::getenv(variable); value && value[0] == '/') return fs::path(value);
  return home_dir() / fallback_under_home;
}

}  // namespace

fs::path home_dir() {
  if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to suggest, and 16384 bytes are used then.
  std::vector<char> buf(static_cast<std::size_t>(size > 0 ? size : 16384));
  struct passwd pw {};
  struct passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving `result` null. pw_dir points
  // into `buf`, so the path is copied out before returning.
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && pw.pw_dir &&
      pw.pw_dir[0] != '\0')
    return fs::path(pw.pw_dir);
  throw std::runtime_error("no home folder is known for this user");
}

fs::path user_config_dir() {
  return xdg_or("XDG_CONFIG_HOME", ".config");
}

fs::path user_state_dir() {
  return xdg_or("XDG_STATE_HOME", fs::path(".local") / "state");
}

fs::path user_cache_dir() {
  return xdg_or("XDG_CACHE_HOME", ".cache");
}

fs::path app_config_dir() {
  return user_config_dir() / config::kIdentifier;
}

fs::path app_log_dir() {
  return user_state_dir() / config::kIdentifier / "logs";
}

fs::path app_cache_dir() {
  return user_cache_dir() / config::kIdentifier;
}

fs::path executable_path() {
  std::error_code ec;
  // The kernel works this link out at each call, so once the executable's folder has been renamed
  // the answer is its new location.
  fs::path path = fs::read_symlink("/proc/self/exe", ec);
  if (ec) throw std::runtime_error("cannot read /proc/self/exe: " + ec.message());
  return path;
}

// For messages only: bytes that are not UTF-8 are altered, so the text may not open the file.
std::string display(const fs::path& path) {
  return text::lossy_utf8(path.native());
}

// Follows links, so a link to a regular file gives the target's identity.
std::optional<FileIdentity> file_identity(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  auto ns = [](const timespec& t) {
    // Seconds and nanoseconds become one count: 1 s and 5 ns give 1000000005.
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino),
                      static_cast<std::uint64_t>(info.st_size), ns(info.st_mtim), ns(info.st_ctim)};
}

}  // namespace velora::platform
