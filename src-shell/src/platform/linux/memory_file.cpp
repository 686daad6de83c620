/*
 * Keeps an anonymous in-memory file that another process can open through /proc, and reads its
 * content back through the descriptor held here.
 */
#include "platform/memory_file.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace velora::platform {

std::optional<MemoryFile> MemoryFile::create(const char* name) {
  // Not inherited: the child opens it by name instead.
  misc::UniqueFd fd(::memfd_create(name, MFD_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return MemoryFile(std::move(fd));
}

std::filesystem::path MemoryFile::path() const {
  // Uses the real pid because "/proc/self" would mean the child when the child opens it. The path
  // works only while this object keeps the descriptor open.
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_.get());
}

std::optional<std::string> MemoryFile::read(std::size_t limit) const {
  struct stat info {};
  // Content over the limit is refused whole, not truncated.
  if (::fstat(fd_.get(), &info) != 0 || info.st_size < 0 ||
      static_cast<std::size_t>(info.st_size) > limit) {
    return std::nullopt;
  }
  std::string content(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  // pread may return fewer bytes than asked, and leaves the shared file offset alone.
  while (done < content.size()) {
    const ssize_t n =
        ::pread(fd_.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  content.resize(done);
  return content;
}

}  // namespace velora::platform
