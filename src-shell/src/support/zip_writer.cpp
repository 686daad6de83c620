/*
 * Builds a ZIP archive through libzip. Adding an entry only registers a source with the archive: a
 * private copy for buffers, or a FileSlice holding an open descriptor for files. libzip pulls the
 * content through these sources during close(), so an error reading a file surfaces there and not
 * in add_file_slice(). Ownership of each source passes to the archive once the entry is added, and
 * discarding the archive releases them all.
 */
#include "support/zip_writer.hpp"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "error.hpp"

namespace velora::support {

namespace {

constexpr const char* kWriteFailed = "Could not write the support zip.";

// Failures of the ZIP writer, including reading a file's content while the archive is written.
AppError zip_err(zip_t* archive) {
  return AppError::with_technical(kWriteFailed, zip_strerror(archive));
}

// Used when zip_open fails, as there is then no archive to ask for a text. The text belongs to the
// temporary error object, so the AppError is built before zip_error_fini.
AppError zip_err(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  AppError failure = AppError::with_technical(kWriteFailed, zip_error_strerror(&error));
  zip_error_fini(&error);
  return failure;
}

// One file entry's content: an optional header, then `length` bytes of the file from `offset`.
// Read when the archive is written.
struct FileSlice {
  misc::UniqueFd fd;
  std::string header;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // Position in header and body taken as one stream.
  std::uint64_t pos = 0;
  zip_error_t error{};

  std::uint64_t total() const { return header.size() + length; }

  zip_int64_t read(char* out, std::uint64_t want) {
    std::uint64_t done = 0;
    if (pos < header.size()) {
      std::uint64_t n = std::min<std::uint64_t>(want, header.size() - pos);
      std::memcpy(out, header.data() + pos, n);
      pos += n;
      done += n;
    }
    // Example: with a 10-byte header, offset 1000 and length 50, pos 15 is body byte 5, read from
    // file offset 1005, with at most 45 bytes left.
    while (done < want && pos < total()) {
      std::uint64_t body = pos - header.size();
      std::uint64_t n = std::min(want - done, length - body);
      // pread takes its offset from pos and leaves the descriptor's own position alone, so
      // resetting pos is enough to read the slice again.
      ssize_t got = ::pread(fd.get(), out + done, n, static_cast<off_t>(offset + body));
      if (got < 0) {
        if (errno == EINTR) continue;
        zip_error_set(&error, ZIP_ER_READ, errno);
        return -1;
      }
      if (got == 0) {  // the file was cut short since it was measured
        zip_error_set(&error, ZIP_ER_EOF, 0);
        return -1;
      }
      pos += static_cast<std::uint64_t>(got);
      done += static_cast<std::uint64_t>(got);
    }
    return static_cast<zip_int64_t>(done);
  }
};

// The callback through which libzip drives a FileSlice. Failures are stored in the slice and
// answered as -1; libzip then fetches the details with ZIP_SOURCE_ERROR.
zip_int64_t file_slice_source(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* slice = static_cast<FileSlice*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      slice->pos = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return slice->read(static_cast<char*>(data), len);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &slice->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid |= ZIP_STAT_SIZE;
      st->size = slice->total();
      // libzip expects the number of bytes filled in here, not 0.
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&slice->error, data, len);
    // The slice's lifetime ends here, which also closes the file descriptor it owns.
    case ZIP_SOURCE_FREE:
      zip_error_fini(&slice->error);
      delete slice;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&slice->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Adds a source as the named entry with the given options; the source is consumed either way.
void add_entry(zip_t* archive, const std::string& name, zip_source_t* source,
               const EntryOptions& options) {
  if (!source) throw zip_err(archive);
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // zip_file_add takes over the source only on success, so a rejected one is released here.
    zip_source_free(source);
    throw zip_err(archive);
  }
  auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 6) < 0 ||
      zip_file_set_dostime(archive, at, options.dos_time, options.dos_date, 0) < 0) {
    // The error is copied before zip_delete, which may change the archive's error state. The
    // source now belongs to the entry and goes with it.
    AppError error = zip_err(archive);
    zip_delete(archive, at);
    throw error;
  }
}

}  // namespace

EntryOptions EntryOptions::at(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // MS-DOS dates start in 1980; earlier instants become its first day.
  if (!gmtime_r(&t, &tm) || tm.tm_year < 80) return EntryOptions{0, (1 << 5) | 1};
  // tm_year counts from 1900 and tm_mon from 0, while seconds are stored in steps of two.
  // 2024-03-05 13:45:31 gives the date (44 << 9) | (3 << 5) | 5 = 22629 and the time (13 << 11) |
  // (45 << 5) | 15 = 28079.
  EntryOptions options;
  options.dos_time =
      static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  options.dos_date =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return options;
}

ZipWriter::ZipWriter(const std::filesystem::path& path) {
  int open_error = 0;
  archive_ = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error);
  if (!archive_) throw zip_err(open_error);
}

ZipWriter::~ZipWriter() {
  if (archive_) zip_discard(archive_);
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)) {}

ZipWriter& ZipWriter::operator=(ZipWriter&& other) noexcept {
  if (this != &other) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(other.archive_, nullptr);
  }
  return *this;
}

void ZipWriter::add_buffer(const std::string& name, std::string_view data,
                           const EntryOptions& options) {
  // libzip frees the copy with the source.
  void* copy = std::malloc(data.empty() ? 1 : data.size());
  // At least one byte was requested, so null means out of memory, not empty data.
  if (!copy) throw std::bad_alloc();
  if (!data.empty()) std::memcpy(copy, data.data(), data.size());
  zip_source_t* source = zip_source_buffer(archive_, copy, data.size(), 1);
  // Without a source nothing else owns the copy; add_entry then throws for the null source.
  if (!source) std::free(copy);
  add_entry(archive_, name, source, options);
}

void ZipWriter::add_file_slice(const std::string& name, misc::UniqueFd fd, std::string header,
                               std::uint64_t offset, std::uint64_t length,
                               const EntryOptions& options) {
  // Held by a plain pointer because libzip deletes it through ZIP_SOURCE_FREE once the source
  // exists.
  auto* slice = new FileSlice{};
  slice->fd = std::move(fd);
  slice->header = std::move(header);
  slice->offset = offset;
  slice->length = length;
  zip_error_init(&slice->error);
  zip_source_t* source = zip_source_function(archive_, file_slice_source, slice);
  // No source was created, so the callback will not run and the slice is released by hand.
  if (!source) {
    zip_error_fini(&slice->error);
    delete slice;
    throw zip_err(archive_);
  }
  add_entry(archive_, name, source, options);
}

std::uint64_t ZipWriter::entry_count() const {
  zip_int64_t count = zip_get_num_entries(archive_, 0);
  // After close() or a move archive_ is null, for which libzip answers -1; that becomes 0.
  return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

void ZipWriter::close() {
  if (zip_close(archive_) < 0) throw zip_err(archive_);
  // A successful zip_close has freed the archive; clearing the pointer keeps the destructor from
  // discarding it again.
  archive_ = nullptr;
}

}  // namespace velora::support
