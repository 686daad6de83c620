// The support package written in-process: log file selection, the tail rule, the temporary file
// and the replacement of an earlier package.
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "support/export.hpp"
#include "support/fixtures.hpp"
#include "support/log_dir.hpp"
#include "support/zip_reader.hpp"

namespace velora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Bytes that differ from one position to the next, so a cut at the wrong place shows.
std::string patterned(std::size_t size, unsigned seed = 0) {
  std::string out(size, '\0');
  // The factor 131 is odd, so i * 131 takes all 256 byte values before it repeats, and i / 251
  // shifts the sequence a little further every 251 bytes. Without that term the bytes at 0 and 256
  // would be equal; with it they are seed and seed + 1. A different seed gives a different file of
  // the same size.
  for (std::size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 131 + seed + i / 251) % 256);
  return out;
}

// Moves the modification time into the past, so a test decides which log counts as newer whatever
// order it writes the files in.
void set_age(const fs::path& path, std::chrono::minutes age) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Runs the export and returns the AppError it throws (fails the test when it succeeds).
AppError export_error(const fs::path& target) {
  try {
    support::export_support_zip(target);
  } catch (const AppError& error) {
    return error;
  }
  // ADD_FAILURE does not leave the function, so a value still has to be returned. The empty
  // message lets the caller's own comparisons go on and fail as well. Exceptions of other types
  // pass through to the test framework.
  ADD_FAILURE() << "export to " << target << " succeeded";
  return AppError::message("");
}

class SupportExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is emptied before each test because the tests assert exact entry counts, and a
    // log left by an earlier test would be counted too.
    fs::remove_all(log_file().parent_path());
    logs_ = support::log_dir();
  }
  fs::path logs_;
  TempDir out_;
};

// The limit is 8 * 1024 * 1024 = 8388608 bytes. The cases sit on it, one byte above it, well above
// it and at zero; only a file larger than the limit gets the notice line and loses its beginning.
TEST_F(SupportExport, LogEntriesHoldTheWholeFileOrItsLastEightMebibytes) {
  struct Case {
    std::string name;
    std::size_t size;
    bool truncated;
  };
  const Case cases[] = {
      {"ten-million.log", 10'000'000, true},
      {"exact.log", 8'388'608, false},
      {"one-over.log", 8'388'609, true},
      {"empty.log", 0, false},
  };
  // The ages rise with the index, 1 to 4 minutes, so newest first is also the order of the cases.
  // The same number seeds the content, which makes swapped entries visible.
  int age = 1;
  for (const auto& c : cases) {
    write_file(logs_ / c.name, patterned(c.size, static_cast<unsigned>(age)));
    set_age(logs_ / c.name, std::chrono::minutes(age++));
  }

  auto result = support::export_support_zip(out_ / "s.zip");
  // Four logs plus README.txt and meta.json.
  EXPECT_EQ(result.files_included, 6u);
  auto entries = read_zip(out_ / "s.zip");
  ASSERT_EQ(entries.size(), 6u);
  age = 1;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // The first two entries are README.txt and meta.json, so case i is found at entry i + 2.
    const auto& entry = entries[i + 2];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry.name, "logs/" + c.name);
    std::string content = patterned(c.size, static_cast<unsigned>(age++));
    // For ten-million.log the expected tail starts at 10000000 - 8388608 = 1611392, and for
    // one-over.log at 1. The notice comes on top of the 8388608 bytes and is not taken out of
    // them.
    std::string expected = c.truncated ? "[Velora] Truncated log; showing last 8388608 bytes of " +
                                             std::to_string(c.size) + " bytes.\n" +
                                             content.substr(c.size - 8'388'608)
                                       : content;
    EXPECT_EQ(entry.data.size(), expected.size());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data; the
    // size check before it gives the readable hint.
    EXPECT_TRUE(entry.data == expected);
  }
}

TEST_F(SupportExport, OnlyTheTwelveNewestOfFifteenLogsGoInNewestFirst) {
  // Written in an order unrelated to their age: file k is k minutes old.
  const int ages[] = {7, 1, 15, 3, 12, 9, 2, 14, 5, 11, 4, 13, 8, 6, 10};
  // File names carry the age, so the expected list can be built from the numbers 1 to 12, and the
  // files aged 13, 14 and 15 minutes must be missing.
  for (int age : ages) {
    fs::path path = logs_ / ("run-" + std::to_string(age) + ".log");
    write_file(path, "age " + std::to_string(age) + "\n");
    set_age(path, std::chrono::minutes(age));
  }
  auto result = support::export_support_zip(out_ / "s.zip");
  // The count includes README.txt and meta.json: 12 + 2 = 14. The cap of twelve applies to logs
  // alone.
  EXPECT_EQ(result.files_included, 14u);
  std::vector<std::string> expected{"README.txt", "meta.json"};
  for (int age = 1; age <= 12; ++age)
    expected.push_back("logs/run-" + std::to_string(age) + ".log");
  EXPECT_THAT(entry_names(read_zip(out_ / "s.zip")), ElementsAreArray(expected));
}

TEST_F(SupportExport, AnEmptyLogFolderGivesReadmeAndMetaOnly) {
  auto result = support::export_support_zip(out_ / "s.zip");
  EXPECT_EQ(result.files_included, 2u);
  EXPECT_EQ(result.zip_path, (out_ / "s.zip").string());
  EXPECT_EQ(result.log_dir, logs_.string());
  auto entries = read_zip(out_ / "s.zip");
  EXPECT_THAT(entry_names(entries), ElementsAre("README.txt", "meta.json"));
  // The fixed entries must be deflated and readable without a password.
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    EXPECT_FALSE(entry.encrypted) << entry.name;
  }
}

// The extension is compared without regard to case and must be exactly zip. The name ".zip" is
// refused because std::filesystem treats a leading dot as part of the stem, which leaves no
// extension. The last two names put a stray byte and a non-ASCII letter into the extension.
TEST_F(SupportExport, OnlyZipExtensionsAreAccepted) {
  struct Case {
    std::string name;
    bool accepted;
  };
  const Case cases[] = {
      {"a.zip", true},      {"b.ZIP", true},         {"c.Zip", true}, {"d.zip.bak", false},
      {"e.zipx", false},    {"noextension", false},  {".zip", false}, {"f.zi", false},
      {"g.\xffzip", false}, {"h.z\xc3\xadp", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path target = out_ / c.name;
    if (c.accepted) {
      EXPECT_NO_THROW(support::export_support_zip(target));
      EXPECT_THAT(entry_names(read_zip(target)), ElementsAre("README.txt", "meta.json"));
    } else {
      AppError error = export_error(target);
      EXPECT_EQ(error.user_message(), "Support export must be a .zip file.");
      EXPECT_EQ(error.technical(), std::nullopt);
      // A refused name must be turned down before anything is created at the target.
      EXPECT_FALSE(fs::exists(target));
    }
  }
  // Accepted names are written through "<name>.zip.partial", which is gone afterwards.
  for (const auto& entry : fs::directory_iterator(out_.path()))
    EXPECT_FALSE(entry.path().string().ends_with(".partial")) << entry.path();
}

TEST_F(SupportExport, CandidatesAreLogAndTextFilesAndFilesNamedAfterVelora) {
  // A folder whose name ends in .log, to show that the name alone does not make a candidate.
  fs::create_directories(logs_ / "old.log");
  const char* files[] = {"velora.log",       "notes.TXT", "velora_2025-03-14_09-05-07.log.bak",
                         "Velora-crash.dmp", "trace.Log", "data.json",
                         "VELORA.bin",       ".log",      "readme.md"};
  for (const char* name : files) write_file(logs_ / name, "x\n");
  // A link to a regular file counts as a log under its own name, while the dangling link made next
  // is left out.
  fs::create_symlink(logs_ / "notes.TXT", logs_ / "linked.log");
  fs::create_symlink(logs_ / "missing.log", logs_ / "dangling.log");

  std::vector<std::string> names;
  for (const auto& path : support::collect_log_files(logs_)) names.push_back(path.filename());
  // The files are written within moments of each other, so their order by time is not fixed and
  // only the set is compared. VELORA.bin is expected to be missing although Velora-crash.dmp is
  // taken, and ".log" has no extension for std::filesystem.
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(
                         "velora.log", "notes.TXT", "velora_2025-03-14_09-05-07.log.bak",
                         "Velora-crash.dmp", "trace.Log", "linked.log"));
  // A folder that does not exist gives an empty list instead of an exception.
  EXPECT_TRUE(support::collect_log_files(out_ / "does-not-exist").empty());
}

// Four logs share one time an hour ago and a fifth is new. The order in which a folder is listed
// is unspecified, so the expected order is read from the folder itself. A sort that is not stable
// could shuffle the four equal ones.
TEST_F(SupportExport, EqualTimesKeepTheListingOrder) {
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* name : {"a.log", "b.log", "c.log", "d.log"}) {
    write_file(logs_ / name, "x\n");
    fs::last_write_time(logs_ / name, when);
  }
  write_file(logs_ / "newest.log", "x\n");
  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(logs_)) {
    if (entry.path().filename() != "newest.log") listed.push_back(entry.path().filename());
  }
  std::vector<std::string> expected{"newest.log"};
  expected.insert(expected.end(), listed.begin(), listed.end());
  std::vector<std::string> names;
  for (const auto& path : support::collect_log_files(logs_)) names.push_back(path.filename());
  EXPECT_EQ(names, expected);
}

TEST_F(SupportExport, AStaleTemporaryFileIsRemovedNotWrittenThrough) {
  // A leftover "s.zip.partial" that is a link to another file: the export must replace the link,
  // never truncate or write the file it points to.
  const fs::path victim = out_ / "keep.txt";
  write_file(victim, "precious");
  fs::create_symlink(victim, out_ / "s.zip.partial");
  support::export_support_zip(out_ / "s.zip");
  EXPECT_EQ(read_file(victim), "precious");
  // symlink_status looks at the link itself. A plain exists() on the path would follow it and
  // answer for the file behind it.
  EXPECT_FALSE(fs::exists(fs::symlink_status(out_ / "s.zip.partial")));
  EXPECT_THAT(entry_names(read_zip(out_ / "s.zip")), ElementsAre("README.txt", "meta.json"));
}

TEST_F(SupportExport, AnEarlierPackageIsReplacedOnlyByACompleteOne) {
  const fs::path target = out_ / "s.zip";
  write_file(target, "earlier package");

  // The temporary file cannot be created: the earlier package stays as it was.
  fs::create_directories(out_ / "s.zip.partial" / "occupied");
  AppError error = export_error(target);
  EXPECT_EQ(error.user_message(), "Could not create the support zip file.");
  EXPECT_TRUE(error.technical().has_value());
  EXPECT_EQ(read_file(target), "earlier package");
  // Clears the obstacle so that the second export, to the same target, can go through.
  fs::remove_all(out_ / "s.zip.partial");

  // A complete package replaces it.
  write_file(logs_ / "velora.log", "line\n");
  EXPECT_EQ(support::export_support_zip(target).files_included, 3u);
  EXPECT_THAT(entry_names(read_zip(target)),
              ElementsAre("README.txt", "meta.json", "logs/velora.log"));
  EXPECT_FALSE(fs::exists(out_ / "s.zip.partial"));
}

// The target is a folder with content, which a file cannot be renamed over. Writing the archive
// therefore succeeds and only the last step fails, which must leave the folder alone and take the
// temporary file away.
TEST_F(SupportExport, AFailedRenameRemovesTheTemporaryFile) {
  const fs::path target = out_ / "taken.zip";
  fs::create_directories(target / "inside");
  AppError error = export_error(target);
  EXPECT_EQ(error.user_message(), "Could not finalize the support zip.");
  EXPECT_TRUE(error.technical().has_value());
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_FALSE(fs::exists(out_ / "taken.zip.partial"));
}

TEST_F(SupportExport, AParentThatCannotBeCreatedIsReported) {
  // A regular file stands where a parent folder would be needed, so creating "sub" below it fails,
  // for root too.
  write_file(out_ / "plain-file", "x");
  AppError error = export_error(out_ / "plain-file" / "sub" / "s.zip");
  EXPECT_EQ(error.user_message(), "Could not create the folder for the support zip.");
  EXPECT_TRUE(error.technical().has_value());
}

// append_file_capped on its own archive.
class SupportAppend : public ::testing::Test {
 protected:
  void SetUp() override { archive_.emplace(dir_ / "a.zip"); }
  // Writes the archive; false (with the writer's text in close_error_) when it could not be
  // written.
  bool close() {
    // Turns the exception into a bool so that tests can assert either result. The technical text
    // is preferred and the user message fills in when there is none.
    try {
      archive_->close();
      return true;
    } catch (const AppError& error) {
      close_error_ = error.technical().value_or(error.user_message());
      return false;
    }
  }
  // Declared before archive_, because members are destroyed in reverse order and the writer must
  // go before the folder it writes into.
  TempDir dir_;
  std::optional<support::ZipWriter> archive_;
  std::string close_error_;
  support::EntryOptions options_ = support::EntryOptions::at(1'700'000'000);
};

TEST_F(SupportAppend, NonRegularFilesAreSkippedAndMissingOnesFail) {
  fs::create_directories(dir_ / "folder.log");
  // Opening a FIFO for reading blocks until a writer appears, so an implementation that opened it
  // in the ordinary way would hang here instead of returning Skipped.
  ASSERT_EQ(mkfifo((dir_ / "pipe.log").c_str(), 0600), 0);
  EXPECT_EQ(
      support::append_file_capped(*archive_, "logs/folder.log", options_, dir_ / "folder.log"),
      support::AppendOutcome::Skipped);
  EXPECT_EQ(support::append_file_capped(*archive_, "logs/pipe.log", options_, dir_ / "pipe.log"),
            support::AppendOutcome::Skipped);
  EXPECT_EQ(archive_->entry_count(), 0u);
  // A missing file is an error and not a skip, and it must not leave a half-added entry behind,
  // which the count after it checks.
  try {
    support::append_file_capped(*archive_, "logs/missing.log", options_, dir_ / "missing.log");
    ADD_FAILURE() << "a missing file was added";
  } catch (const AppError& error) {
    EXPECT_EQ(error.user_message(), "Could not read a log file.");
    EXPECT_TRUE(error.technical().has_value());
  }
  EXPECT_EQ(archive_->entry_count(), 0u);
}

TEST_F(SupportAppend, TheEntryHoldsTheFileAsItWasWhenAdded) {
  const fs::path log = dir_ / "velora.log";
  write_file(log, "first line\n");
  ASSERT_EQ(support::append_file_capped(*archive_, "logs/velora.log", options_, log),
            support::AppendOutcome::Added);
  {
    // The inner block closes the stream, so the extra line is on disk before the archive is
    // written.
    std::ofstream more(log, std::ios::app);
    more << "written while the package was built\n";
  }
  ASSERT_TRUE(close()) << close_error_;
  auto entries = read_zip(dir_ / "a.zip");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].data, "first line\n");
}

TEST_F(SupportAppend, AFileCutShortBeforeTheArchiveIsWrittenFailsTheArchive) {
  const fs::path log = dir_ / "velora.log";
  write_file(log, patterned(100'000));
  ASSERT_EQ(support::append_file_capped(*archive_, "logs/velora.log", options_, log),
            support::AppendOutcome::Added);
  // The entry was added with 100000 bytes and only 10 are left when the archive is written. The
  // mismatch has to surface in close(), since adding had already succeeded.
  fs::resize_file(log, 10);
  EXPECT_FALSE(close());
}

TEST_F(SupportAppend, TheDuplicateOfAnEntryNameIsAnError) {
  write_file(dir_ / "one.log", "1\n");
  ASSERT_EQ(support::append_file_capped(*archive_, "logs/log.txt", options_, dir_ / "one.log"),
            support::AppendOutcome::Added);
  try {
    support::append_file_capped(*archive_, "logs/log.txt", options_, dir_ / "one.log");
    ADD_FAILURE() << "a second entry of the same name was added";
  } catch (const AppError& error) {
    EXPECT_EQ(error.user_message(), "Could not write the support zip.");
  }
  // The first entry survives the refused second one.
  EXPECT_EQ(archive_->entry_count(), 1u);
}

TEST(SupportEntryTime, IsTheUtcWallClockInMsDosForm) {
  // 2025-03-14 09:05:07 UTC: seconds are kept in two-second steps.
  auto options = support::EntryOptions::at(1'741'943'107);
  // The date packs years since 1980, month and day: 45 << 9 | 3 << 5 | 14 = 23150. In the time, 7
  // seconds become 7 / 2 = 3.
  EXPECT_EQ(options.dos_date, ((2025 - 1980) << 9) | (3 << 5) | 14);
  EXPECT_EQ(options.dos_time, (9 << 11) | (5 << 5) | 3);
  // Time 0 lies in 1970, before the format's first year, and is raised to 1 January 1980 at
  // midnight.
  auto before_dos = support::EntryOptions::at(0);
  EXPECT_EQ(before_dos.dos_date, (1 << 5) | 1);
  EXPECT_EQ(before_dos.dos_time, 0);
}

}  // namespace
}  // namespace velora::test
