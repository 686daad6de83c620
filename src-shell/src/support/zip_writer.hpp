// A ZIP archive being written: entries are added, then the archive is written in one step by
// close(). An archive that was not closed is discarded, with every file its entries hold open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "misc/unique_fd.hpp"

struct zip;

namespace velora::support {

// What every entry of a package shares: Deflate at level 6 and one modification time, as the
// MS-DOS time and date fields of a ZIP entry.
struct EntryOptions {
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;

  // The wall-clock time in UTC of the given instant (1980-01-01 00:00:00 for earlier instants).
  static EntryOptions at(std::int64_t unix_seconds);
};

// Failures throw AppError "Could not write the support zip." with the writer's text; a failed add
// leaves the archive as it was.
class ZipWriter {
 public:
  // Opens `path` for writing, truncating it.
  explicit ZipWriter(const std::filesystem::path& path);
  ~ZipWriter();
  ZipWriter(ZipWriter&& other) noexcept;
  ZipWriter& operator=(ZipWriter&& other) noexcept;
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds a copy of `data` as the entry `name`.
  void add_buffer(const std::string& name, std::string_view data, const EntryOptions& options);

  // Adds `header` followed by `length` bytes of the open file `fd` from `offset` as the entry
  // `name`. The writer owns `fd` from the call on, and reads it when the archive is written; a
  // file cut short by then fails close().
  void add_file_slice(const std::string& name, misc::UniqueFd fd, std::string header,
                      std::uint64_t offset, std::uint64_t length, const EntryOptions& options);

  // The number of entries added so far.
  std::uint64_t entry_count() const;

  // Writes the archive. On failure the archive stays open and is discarded by the destructor.
  void close();

 private:
  ::zip* archive_ = nullptr;
};

}  // namespace velora::support
