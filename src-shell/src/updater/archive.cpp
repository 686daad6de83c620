/*
 * Unpacks a tar archive, usually gzip-compressed, into an existing folder using libarchive. Both
 * public overloads differ only in how the reader is opened; each hands that step to a fresh
 * Unpacker. Entries are handled in archive order: the checks run on the header, the shared top
 * folder is stripped from the path, and the entry is written below the destination. Symbolic links
 * are followed up only after the disk writer has been closed. Every refusal or failure is an
 * UpdateError, and entries written before it stay in the destination.
 */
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

// Deleters that let unique_ptr release the libarchive handles, also when a check throws midway.
struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The reason is a clause without a final period; the message adds it.
[[noreturn]] void refuse(const std::string& reason) {
  throw UpdateError(fmt::format("The update archive is not safe to install: {}.", reason));
}

std::string error_text(archive* a) {
  const char* text = archive_error_string(a);
  // libarchive answers null when no error text was set.
  return text ? text : "unknown error";
}

// The components of an entry's path without "." and empty ones; refuses absolute paths and "..".
std::vector<std::string> entry_components(std::string_view name) {
  if (name.starts_with('/')) refuse(fmt::format("the entry {} has an absolute path", name));
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Running up to and including the size lets a trailing slash or an empty name yield one last
  // empty part, which is dropped. "./app//bin/" becomes "app", "bin".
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
    // The parent serves as a stack. From "lib", "../bin/x" ends at "bin/x" and stays inside;
    // "../../x" finds the stack empty at the second ".." and is refused.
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

// Compares whole components: for the root /a/app, the path /a/app2/x is "../app2/x" and so
// outside, though a plain string prefix would match. The root itself gives "." and counts as
// inside.
bool inside(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

namespace {

[[noreturn]] void unreadable(archive* in) {
  throw UpdateError(fmt::format("The update archive could not be read: {}.", error_text(in)));
}

[[noreturn]] void unwritable(archive* out) {
  throw UpdateError(fmt::format("The update could not be unpacked: {}.", error_text(out)));
}

// Unpacks one archive into its destination folder: each entry is checked, then written, then
// every symbolic link is checked where it leads on disk.
class Unpacker {
 public:
  Unpacker(const fs::path& destination, const UnpackLimits& limits) : limits_(limits) {
    std::error_code ec;
    // The folder must exist. Resolving its own links first gives verify_links a real path to
    // compare with, and keeps the secure symlink option from tripping over a link in the
    // destination's path.
    root_ = fs::canonical(destination, ec);
    if (ec)
      throw UpdateError(fmt::format("The update could not be unpacked: {}: {}.",
                                    platform::display(destination), ec.message()));
    // The member initializers have already created both handles; null means libarchive could not
    // allocate one.
    if (!in_ || !out_) throw UpdateError("The update could not be unpacked: out of memory.");
    archive_read_support_filter_gzip(in_.get());
    archive_read_support_format_tar(in_.get());
    // Restores times and permissions, and makes the disk writer itself refuse to write through
    // symbolic links or "..", in addition to the checks made here.
    archive_write_disk_set_options(out_.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  }

  // Unpacks the archive that `open` opens on the reader.
  void run(const std::function<int(archive*)>& open) {
    if (open(in_.get()) != ARCHIVE_OK) unreadable(in_.get());
    for (;;) {
      archive_entry* entry = nullptr;
      const int rc = archive_read_next_header(in_.get(), &entry);
      if (rc == ARCHIVE_EOF) break;
      // libarchive's failure codes lie below ARCHIVE_WARN, so mere warnings do not stop the
      // update.
      if (rc < ARCHIVE_WARN) unreadable(in_.get());
      if (auto parts = check_entry(entry)) write_entry(entry, *parts);
    }
    // Closing applies the directory times and permissions that the disk writer put off, so it must
    // be checked for failure too.
    if (archive_write_close(out_.get()) < ARCHIVE_WARN) unwritable(out_.get());
    // Still unset when the archive held nothing but entries such as "./".
    if (!top_) throw UpdateError("The update archive is empty.");
    verify_links();
  }

 private:
  // Refuses an entry the update may not hold. Answers the components of its path below the top
  // folder, or nothing for an entry that is not written (the top folder itself, "./").
  std::optional<std::vector<std::string>> check_entry(archive_entry* entry) {
    // Counted before the other checks, so entries that are not written count too. With a limit of
    // 2 the third entry is refused.
    if (++entries_ > limits_.max_entries)
      refuse(fmt::format("it holds more than {} entries", limits_.max_entries));
    const char* raw_name = archive_entry_pathname(entry);
    if (!raw_name) refuse("an entry has no readable name");
    const std::string name = raw_name;
    std::vector<std::string> parts = entry_components(name);
    if (parts.empty()) return std::nullopt;  // "./"
    // The first entry with a name decides the top folder; later ones must share it.
    if (!top_) top_ = parts.front();
    if (parts.front() != *top_) refuse("its entries are not inside one top folder");

    const mode_t type = archive_entry_filetype(entry);
    const mode_t mode = archive_entry_mode(entry);
    // Asked separately because a hard link is marked by its target, not by its file type.
    if (archive_entry_hardlink(entry)) refuse(fmt::format("the entry {} is a hard link", name));
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
      refuse(fmt::format("the entry {} is a device, FIFO or socket", name));
    // A set-group-id bit on a folder is let through here; write_entry masks it off.
    if ((mode & S_ISUID) || (type != AE_IFDIR && (mode & S_ISGID)))
      refuse(fmt::format("the entry {} has set-user-id or set-group-id bits", name));
    if (parts.size() == 1) {
      if (type != AE_IFDIR) refuse("its entries are not inside one top folder");
      return std::nullopt;  // the top folder itself: the destination takes its place
    }
    parts.erase(parts.begin());

    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      // A relative target is read from the folder holding the link, so the link's own name is left
      // out. The top folder is already stripped, so a link directly below it may not use a leading
      // "..".
      const std::vector<std::string> parent(parts.begin(), parts.end() - 1);
      if (!target || !link_stays_inside(parent, target))
        refuse(fmt::format("the symbolic link {} points outside the folder", name));
    }
    if (type == AE_IFREG) {
      const la_int64_t size = archive_entry_size(entry);
      // Adds up the sizes in the headers, so an oversized archive is refused before the data of
      // the entry that crosses the limit is written. copy_data counts the real bytes separately.
      announced_ += size > 0 ? static_cast<std::uint64_t>(size) : 0;
      if (announced_ > limits_.max_unpacked_bytes) too_large();
    }
    return parts;
  }

  // Writes a checked entry at its place inside the destination.
  void write_entry(archive_entry* entry, const std::vector<std::string>& parts) {
    const mode_t type = archive_entry_filetype(entry);
    fs::path target_path = root_;
    for (const auto& part : parts) target_path /= part;
    // Replaces the archive's name with a path built from the checked components, so the raw name
    // never reaches the disk writer.
    archive_entry_set_pathname(entry, target_path.c_str());
    // Keeps only the read, write and execute bits.
    archive_entry_set_perm(entry, archive_entry_mode(entry) & 0777);
    if (archive_write_header(out_.get(), entry) < ARCHIVE_WARN) unwritable(out_.get());
    if (type == AE_IFLNK) links_.push_back(target_path);
    if (type == AE_IFREG) copy_data();
    if (archive_write_finish_entry(out_.get()) < ARCHIVE_WARN) unwritable(out_.get());
  }

  // Copies the current entry's data, counting it against the limit as it comes.
  void copy_data() {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(in_.get(), &block, &size, &offset);
      if (r == ARCHIVE_EOF) return;
      if (r < ARCHIVE_WARN) unreadable(in_.get());
      written_ += size;
      // Checked before the block is written, so bytes beyond the limit do not reach the disk.
      if (written_ > limits_.max_unpacked_bytes) too_large();
      // The offset is passed on because a sparse file's blocks may leave gaps between them.
      if (archive_write_data_block(out_.get(), block, size, offset) < ARCHIVE_WARN)
        unwritable(out_.get());
    }
  }

  // A link may pass through other links: checks where each one leads on disk, now that all exist.
  void verify_links() const {
    // The lexical check cannot see through links. If p/q/l1 points to "../..", a link l2 to
    // "p/q/l1/../x" reads as p/q/x, yet on disk it leads to x beside the destination.
    for (const auto& link : links_) {
      std::error_code ec;
      const fs::path resolved = fs::weakly_canonical(link, ec);
      if (ec || !inside(resolved, root_)) {
        const fs::path shown = link.lexically_relative(root_);
        refuse(fmt::format("the symbolic link {}/{} points outside the folder", *top_,
                           platform::display(shown)));
      }
    }
  }

  [[noreturn]] void too_large() const {
    refuse(fmt::format("its content is larger than {} bytes", limits_.max_unpacked_bytes));
  }

  // Kept by reference, so the limits must outlive the unpacker; unpack() uses it only as a
  // temporary.
  const UnpackLimits& limits_;
  fs::path root_;
  std::unique_ptr<archive, ReadFree> in_{archive_read_new()};
  std::unique_ptr<archive, WriteFree> out_{archive_write_disk_new()};
  std::optional<std::string> top_;
  std::vector<fs::path> links_;
  std::uint64_t entries_ = 0;
  std::uint64_t announced_ = 0;
  std::uint64_t written_ = 0;
};

// Unpacks the archive that `open` opens on a new reader.
void unpack(const std::function<int(archive*)>& open, const fs::path& destination,
            const UnpackLimits& limits) {
  // A new Unpacker for each archive, because its counters, top folder and link list are not reset.
  Unpacker(destination, limits).run(open);
}

}  // namespace

void unpack_update_archive(std::span<const std::uint8_t> data, const fs::path& destination,
                           const UnpackLimits& limits) {
  // libarchive reads straight from the caller's bytes, which stay in place for the whole call.
  unpack([&](archive* in) { return archive_read_open_memory(in, data.data(), data.size()); },
         destination, limits);
}

void unpack_update_archive(const fs::path& file, const fs::path& destination,
                           const UnpackLimits& limits) {
  // Reads the file in blocks of 65536 bytes instead of loading it whole.
  unpack([&](archive* in) { return archive_read_open_filename(in, file.c_str(), 1 << 16); },
         destination, limits);
}

}  // namespace velora::updater
