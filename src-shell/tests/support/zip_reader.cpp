/*
 * Loads a whole archive into memory through libzip and reports trouble as test failures, not
 * exceptions. A caller may get back just the entries read before the trouble, so it should check
 * the count before indexing.
 */
#include "support/zip_reader.hpp"

#include <zip.h>

#include <gtest/gtest.h>

namespace velora::test {

std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
  int error = 0;
  // ZIP_CHECKCONS asks libzip for stricter consistency checks, so a sloppily written archive fails
  // to open.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (!archive) {
    ADD_FAILURE() << "cannot open " << path << " as a ZIP archive (libzip error " << error << ")";
    return {};
  }
  std::vector<ZipEntry> entries;
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0) {
      ADD_FAILURE() << "cannot stat entry " << i << ": " << zip_strerror(archive);
      // Leaves the loop instead of returning, so the archive is still released below.
      break;
    }
    ZipEntry entry{st.name, {}, st.comp_method, st.encryption_method != ZIP_EM_NONE, st.mtime};
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
      ADD_FAILURE() << "cannot open entry " << st.name << ": " << zip_strerror(archive);
      break;
    }
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(file, buf, sizeof(buf))) > 0)
      entry.data.append(buf, static_cast<std::size_t>(n));
    // zip_fread gives 0 at the end and a negative value on error, such as a CRC mismatch. The
    // entry is kept with the data read so far.
    if (n < 0) ADD_FAILURE() << "cannot read entry " << st.name << ": " << zip_file_strerror(file);
    zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  return entries;
}

std::vector<std::string> entry_names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

}  // namespace velora::test
