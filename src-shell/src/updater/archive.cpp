#include "updater/archive.hpp"

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "platform/paths.hpp"
#include "updater/error.hpp"

namespace velora::updater {

namespace fs = std::filesystem;

namespace {

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

[[noreturn]] void refuse(const std::string& reason) {
  throw UpdateError(fmt::format("The update archive is not safe to install: {}.", reason));
}

std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  return text ? text : "unknown error";
}

// The components of an entry's path without "." and empty ones; refuses absolute paths and "..".
std::vector<std::string> entry_components(std::string_view name) {
  if (name.starts_with('/')) refuse(fmt::format("the entry {} has an absolute path", name));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") refuse(fmt::format("the entry {} leads outside its folder", name));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Whether a link at `parent` (components inside the folder) to `target` stays inside, read
// lexically.
bool link_stays_inside(std::vector<std::string> parent, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (parent.empty()) return false;
      parent.pop_back();
    } else if (!part.empty() && part != ".") {
      parent.emplace_back(part);
    }
    start = end + 1;
  }
  return true;
}

bool inside(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

namespace {

// Unpacks the archive that `open` opens on a new reader.
void unpack(const std::function<int(archive*)>& open, const fs::path& destination,
            const UnpackLimits& limits) {
  std::error_code ec;
  const fs::path root = fs::canonical(destination, ec);
  if (ec)
    throw UpdateError(fmt::format("The update could not be unpacked: {}: {}.",
                                  platform::display(destination), ec.message()));

  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) throw UpdateError("The update could not be unpacked: out of memory.");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (open(in.get()) != ARCHIVE_OK)
    throw UpdateError(
        fmt::format("The update archive could not be read: {}.", error_text(in.get())));

  std::optional<std::string> top;
  std::vector<fs::path> links;
  std::uint64_t entries = 0;
  std::uint64_t announced = 0;
  std::uint64_t written = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc < ARCHIVE_WARN)
      throw UpdateError(
          fmt::format("The update archive could not be read: {}.", error_text(in.get())));
    if (++entries > limits.max_entries)
      refuse(fmt::format("it holds more than {} entries", limits.max_entries));

    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) refuse("an entry has no readable name");
    const std::string name = raw_name;
    std::vector<std::string> parts = entry_components(name);
    if (parts.empty()) continue;  // "./"
    if (!top) top = parts.front();
    if (parts.front() != *top) refuse("its entries are not inside one top folder");

    const mode_t type = archive_entry_filetype(entry);
    const mode_t mode = archive_entry_mode(entry);
    if (archive_entry_hardlink(entry)) refuse(fmt::format("the entry {} is a hard link", name));
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      refuse(fmt::format("the entry {} is a device, FIFO or socket", name));
    if ((mode & S_ISUID) || (type != AE_IFDIR && (mode & S_ISGID)))
      refuse(fmt::format("the entry {} has set-user-id or set-group-id bits", name));
    if (parts.size() == 1) {
      if (type != AE_IFDIR) refuse("its entries are not inside one top folder");
      continue;  // the top folder itself: `destination` takes its place
    }
    parts.erase(parts.begin());

    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      std::vector<std::string> parent(parts.begin(), parts.end() - 1);
      if (!target || !link_stays_inside(parent, target))
        refuse(fmt::format("the symbolic link {} points outside the folder", name));
    }
    if (type == AE_IFREG) {
      const la_int64_t size = archive_entry_size(entry);
      announced += size > 0 ? static_cast<std::uint64_t>(size) : 0;
      if (announced > limits.max_unpacked_bytes)
        refuse(fmt::format("its content is larger than {} bytes", limits.max_unpacked_bytes));
    }

    fs::path target_path = root;
    for (const auto& part : parts) target_path /= part;
    archive_entry_set_pathname(entry, target_path.c_str());
    archive_entry_set_perm(entry, mode & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      throw UpdateError(
          fmt::format("The update could not be unpacked: {}.", error_text(out.get())));
    if (type == AE_IFLNK) links.push_back(target_path);

    if (type == AE_IFREG) {
      for (;;) {
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        const int r = archive_read_data_block(in.get(), &block, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r < ARCHIVE_WARN)
          throw UpdateError(
              fmt::format("The update archive could not be read: {}.", error_text(in.get())));
        written += size;
        if (written > limits.max_unpacked_bytes)
          refuse(fmt::format("its content is larger than {} bytes", limits.max_unpacked_bytes));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          throw UpdateError(
              fmt::format("The update could not be unpacked: {}.", error_text(out.get())));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN)
      throw UpdateError(
          fmt::format("The update could not be unpacked: {}.", error_text(out.get())));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN)
    throw UpdateError(fmt::format("The update could not be unpacked: {}.", error_text(out.get())));
  if (!top) throw UpdateError("The update archive is empty.");

  // A link may pass through other links: check where each one leads on disk, now that all exist.
  for (const auto& link : links) {
    const fs::path resolved = fs::weakly_canonical(link, ec);
    if (ec || !inside(resolved, root)) {
      const fs::path shown = link.lexically_relative(root);
      refuse(fmt::format("the symbolic link {}/{} points outside the folder", *top,
                         platform::display(shown)));
    }
  }
}

}  // namespace

void unpack_update_archive(std::span<const std::uint8_t> data, const fs::path& destination,
                           const UnpackLimits& limits) {
  unpack([&](archive* in) { return archive_read_open_memory(in, data.data(), data.size()); },
         destination, limits);
}

void unpack_update_archive(const fs::path& file, const fs::path& destination,
                           const UnpackLimits& limits) {
  unpack([&](archive* in) { return archive_read_open_filename(in, file.c_str(), 1 << 16); },
         destination, limits);
}

}  // namespace velora::updater
