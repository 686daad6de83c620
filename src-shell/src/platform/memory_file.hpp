// A file that lives in memory only, for a child process to write and the parent to read back:
// nothing reaches a disk, and it is gone with its owner, however the program ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "misc/unique_fd.hpp"

namespace velora::platform {

class MemoryFile {
 public:
  // A new empty file; nothing when the system cannot make one. `name` only labels it.
  static std::optional<MemoryFile> create(const char* name);

  // The name under which another process of this user opens the file, for as long as this object
  // lives.
  std::filesystem::path path() const;

  // The whole content; nothing when it is larger than `limit` bytes or cannot be read.
  std::optional<std::string> read(std::size_t limit) const;

 private:
  explicit MemoryFile(misc::UniqueFd fd) : fd_(std::move(fd)) {}
  misc::UniqueFd fd_;
};

}  // namespace velora::platform
