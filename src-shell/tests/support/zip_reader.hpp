// Reads a ZIP archive back for inspection.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace velora::test {

struct ZipEntry {
  std::string name;
  std::string data;
  std::uint16_t method = 0;  // ZIP_CM_*
  bool encrypted = false;
  std::time_t mtime = 0;  // as libzip reads the MS-DOS fields (local time of this process)
};

// Every entry in archive order, contents checked against their CRC. Fails the test (and returns
// nothing) when the archive cannot be read.
std::vector<ZipEntry> read_zip(const std::filesystem::path& path);

std::vector<std::string> entry_names(const std::vector<ZipEntry>& entries);

}  // namespace velora::test
