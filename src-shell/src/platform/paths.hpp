// Per-user folders and the running executable, as the platform defines them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace velora::platform {

// The user's home folder. Throws std::runtime_error when none is known.
std::filesystem::path home_dir();
// The per-user configuration and state roots (XDG on Linux).
std::filesystem::path user_config_dir();
std::filesystem::path user_state_dir();
// The per-user cache root (XDG_CACHE_HOME on Linux): files that can be made again.
std::filesystem::path user_cache_dir();

// The application's own folders under those roots, named by its identifier. Not created here.
std::filesystem::path app_config_dir();
std::filesystem::path app_log_dir();
// Previews and samples: the cache root followed by the identifier.
std::filesystem::path app_cache_dir();

// The running executable's path. Throws std::runtime_error when it cannot be read.
std::filesystem::path executable_path();

// What tells one file apart from another, and from its own earlier contents: the device and inode
// it lives on, its size and the times of its last data and status changes (nanoseconds).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (symbolic links followed); nothing when there is
// none or it cannot be read.
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The display text of a path: its bytes with invalid UTF-8 replaced.
std::string display(const std::filesystem::path& path);

}  // namespace velora::platform
