/*
 * Builds the inputs of update tests and describes what is on disk as text. MinisignKeys makes a
 * key pair in a folder when constructed, and its other methods read those key files, so the folder
 * must outlast the object's use. make_tar_gz returns the archive as a byte string, which can go
 * straight to sign. tree_listing and folder_names sort their results, so states taken before and
 * after an operation can be compared directly.
 */
#include "support/update_fixtures.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>
#include <sodium.h>

#include "support/fixtures.hpp"
#include "updater/updater.hpp"

namespace velora::test {

namespace {
// Debian's minisign, whatever else the PATH may offer.
constexpr const char* kMinisign = "/usr/bin/minisign";
}  // namespace

// The -W option leaves the secret key without a password, so sign can run without a prompt.
MinisignKeys::MinisignKeys(const fs::path& folder) : folder_(folder) {
  fs::create_directories(folder_);
  auto made = run_process({kMinisign, "-G", "-W", "-p", (folder_ / "key.pub").string(), "-s",
                           (folder_ / "key.sec").string()});
  if (made.exit_code != 0) throw std::runtime_error("minisign -G failed: " + made.err);
}

std::string MinisignKeys::public_key_base64() const {
  // Encodes the whole key file, its comment line included, so the result is base64 around text
  // that already contains base64.
  return base64(read_file(folder_ / "key.pub"));
}

// Works through two fixed file names in the key folder, so calls that share a folder must run one
// after another.
std::string MinisignKeys::sign(const std::string& data, bool legacy,
                               const std::string& trusted_comment) const {
  const fs::path file = folder_ / "data.bin";
  const fs::path signature = folder_ / "data.bin.minisig";
  write_file(file, data);
  std::vector<std::string> argv = {kMinisign, "-S",           "-s", (folder_ / "key.sec").string(),
                                   "-m",      file.string(),  "-x", signature.string(),
                                   "-t",      trusted_comment};
  // Lands right after -S, giving "minisign -S -l -s ...".
  if (legacy) argv.insert(argv.begin() + 2, "-l");
  auto signed_ = run_process(argv);
  if (signed_.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_.err);
  // The signature has to be read before both working files are removed.
  std::string text = read_file(signature);
  fs::remove(file);
  fs::remove(signature);
  return text;
}

// The target comes from the running build, so the comment fits the updater compiled into the same
// program.
std::string release_comment(const std::string& version) {
  return fmt::format("velora {} {}", version, updater::build_target());
}

std::string base64(const std::string& bytes) {
  // The macro counts the terminating NUL: 3 bytes need 4 characters and a size of 5, cut back to 4
  // below. Empty input needs a size of 1 and ends as an empty string.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_new(),
                                                              archive_write_free);
  archive_write_add_filter_gzip(out.get());
  archive_write_set_format_pax_restricted(out.get());
  std::string bytes;
  // Keeps libarchive from padding the last output block to its full block size.
  archive_write_set_bytes_in_last_block(out.get(), 1);
  // libarchive passes back the pointer given to archive_write_open, here the string that collects
  // the output. Returning the full length tells it that everything was taken. The lambda captures
  // nothing because it must convert to a C function pointer.
  auto append = [](archive*, void* data, const void* buffer, std::size_t length) -> la_ssize_t {
    static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
    return static_cast<la_ssize_t>(length);
  };
  if (archive_write_open(out.get(), &bytes, nullptr, append, nullptr) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_open failed");
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_perm(entry.get(), e.mode);
    // A fixed time keeps the entry headers independent of the clock.
    archive_entry_set_mtime(entry.get(), 1700000000, 0);
    switch (e.kind) {
      case TarEntry::Kind::File:
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size is part of the header, so it must be known before archive_write_header runs.
        archive_entry_set_size(entry.get(), static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Kind::Folder:
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
        break;
      case TarEntry::Kind::Symlink:
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_set_symlink(entry.get(), e.link.c_str());
        break;
      case TarEntry::Kind::Hardlink:
        // A hard link is a regular entry that names another path and carries no content of its
        // own.
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        archive_entry_set_hardlink(entry.get(), e.link.c_str());
        break;
      case TarEntry::Kind::CharDevice:
        archive_entry_set_filetype(entry.get(), AE_IFCHR);
        archive_entry_set_rdev(entry.get(), makedev(1, 3));
        break;
      case TarEntry::Kind::Fifo:
        archive_entry_set_filetype(entry.get(), AE_IFIFO);
        break;
    }
    // Anything short of ARCHIVE_OK stops here, warnings included.
    if (archive_write_header(out.get(), entry.get()) != ARCHIVE_OK)
      throw std::runtime_error(std::string("archive_write_header: ") +
                               archive_error_string(out.get()));
    if (e.kind == TarEntry::Kind::File && !e.content.empty())
      archive_write_data(out.get(), e.content.data(), e.content.size());
  }
  // Closing writes the end of the archive and flushes the compressor into the string, so it must
  // come before the return. Done explicitly, it can also report an error, which the deleter would
  // swallow.
  if (archive_write_close(out.get()) != ARCHIVE_OK)
    throw std::runtime_error("archive_write_close failed");
  return bytes;
}

// Gives one line per entry below the root: relative path, kind, octal mode, then the link target
// or content hash. A changed byte, mode or target therefore changes the text.
std::string tree_listing(const fs::path& root) {
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const fs::path& path = it->path();
    // Does not follow links, so a link to a folder is listed as a link; the iterator does not
    // descend into it either.
    const auto status = fs::symlink_status(path);
    std::string kind, detail;
    if (fs::is_symlink(status)) {
      kind = "link";
      detail = fs::read_symlink(path).string();
    } else if (fs::is_directory(status)) {
      kind = "folder";
    } else {
      kind = "file";
      crypto_generichash_state state;
      // Without a key and with 32 bytes of output, the detail becomes 64 hex digits.
      crypto_generichash_init(&state, nullptr, 0, 32);
      std::ifstream in(path, std::ios::binary);
      std::vector<char> block(1 << 16);
      // The last read usually comes up short and fails, yet gcount still holds its bytes. A file
      // of 70000 bytes is hashed as 65536 and then 4464.
      while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(block.data()),
                                  static_cast<unsigned long long>(in.gcount()));
      }
      unsigned char hash[32];
      crypto_generichash_final(&state, hash, sizeof hash);
      for (unsigned char byte : hash) detail += fmt::format("{:02x}", byte);
    }
    lines.push_back(fmt::format("{} {} {:o} {}", path.lexically_relative(root).string(), kind,
                                static_cast<unsigned>(status.permissions()), detail));
  }
  // Directory iteration has no defined order.
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace velora::test
