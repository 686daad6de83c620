// get_log_dir, open_log_dir and export_support_zip through velora-host.
#include <chrono>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "config.hpp"
#include "support/desktop.hpp"
#include "support/fixtures.hpp"
#include "support/zip_reader.hpp"

namespace velora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Whole seconds, rounded down like the time stored in the package, so readings taken before and
// after an export can bracket it inclusively.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "YYYY-MM-DD HH:MM:SS" of broken-down time.
std::string wall(const std::tm& tm) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The names `unzip -l` lists, in its order.
std::vector<std::string> unzip_listing(const fs::path& archive) {
  // Uses a separate program, so the archive is also checked by a reader other than libzip.
  auto listing = run_process({"unzip", "-l", archive.string()});
  EXPECT_EQ(listing.exit_code, 0) << listing.err;
  std::vector<std::string> names;
  std::istringstream lines(listing.out);
  std::string line;
  // unzip prints one ruler above the entries and one below, so names are taken while exactly one
  // has been seen. The headings and the totals line are left out.
  int rulers = 0;
  while (std::getline(lines, line)) {
    if (line.starts_with("---------")) {
      ++rulers;
    } else if (rulers == 1) {
      // The name is the last column. Cutting at the last space suits names that contain no spaces
      // themselves.
      names.push_back(line.substr(line.find_last_of(' ') + 1));
    }
  }
  return names;
}

// The error body expected in an answer. By default "technical" is an explicit null, so the
// comparison also needs that key to be present.
Json failed(const std::string& message, Json technical = nullptr) {
  Json error = Json::object();
  error["code"] = "failed";
  error["message"] = message;
  error["technical"] = std::move(technical);
  return error;
}

// Gives each test an empty log folder and a temporary folder of its own. The log folder's path is
// the same for all of them, so it is removed before each test, and log assertions see only what
// that test's host run wrote.
class SupportCommands : public ::testing::Test {
 protected:
  void SetUp() override { fs::remove_all(logs_); }
  const fs::path logs_ = log_file().parent_path();
  TempDir dir_;
};

// Neither "new" nor "folder" exists yet, so the export has to create both. The test then checks
// the answer, the file list, the exact text of the entries, the log and the stored times.
TEST_F(SupportCommands, ExportWritesThePackageIntoANewFolder) {
  const fs::path target = dir_ / "new" / "folder" / "velora-support.zip";
  const std::int64_t before = unix_now();
  // A time zone far from UTC shows that entry times are UTC.
  auto run = run_host({request(1, "export_support_zip", {{"outputPath", target.string()}})}, {},
                      {"TZ=XYZ-9"});
  const std::int64_t after = unix_now();
  ASSERT_EQ(run.process.exit_code, 0) << run.process.err;

  Json ok = Json::object();
  ok["zipPath"] = target.string();
  ok["logDir"] = logs_.string();
  // README.txt, meta.json and one log.
  ok["filesIncluded"] = 3;
  EXPECT_EQ(run.answer(1), Json({{"id", 1}, {"ok", ok}}));

  EXPECT_THAT(unzip_listing(target), ElementsAre("README.txt", "meta.json", "logs/velora.log"));
  // The archive must be alone in its folder, so a leftover temporary file would fail here.
  std::vector<fs::path> beside;
  for (const auto& entry : fs::directory_iterator(target.parent_path()))
    beside.push_back(entry.path());
  EXPECT_THAT(beside, ElementsAre(target));

  auto entries = read_zip(target);
  // Asserted, because the lines below index the entries.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].data,
            "Velora support package\n"
            "=========================\n"
            "\n"
            "Attach this zip to an email to " +
                std::string(config::kSupportEmail) +
                ".\n"
                "Write the steps you took, in order, until it failed.\n"
                "\n"
                "Contents\n"
                "--------\n"
                "- meta.json \u2014 app version, OS\n"
                "- logs/ \u2014 recent Velora log files from this computer\n"
                "- README.txt \u2014 this file\n"
                "\n"
                "Privacy\n"
                "-------\n"
                "Logs stay on your machine until you send this zip.\n"
                "We do not upload diagnostics automatically.\n"
                "Paths in logs may include folder names from your computer.\n"
                "Video files themselves are never included.\n"
                "\n"
                "Log folder on this device:\n" +
                logs_.string() + "\n");

  // The export time cannot be known beforehand. It is read from the parsed JSON, checked against
  // the bracket, and then put into the expected text, so that key order and spacing are compared
  // byte for byte.
  const Json meta = json::parse_strict(entries[1].data);
  const std::int64_t exported = meta.value("exportedAtUnix", std::int64_t{0});
  EXPECT_GE(exported, before);
  EXPECT_LE(exported, after);
  EXPECT_EQ(entries[1].data,
            "{\n"
            "  \"appName\": \"Velora\",\n"
            "  \"appVersion\": \"" +
                std::string(config::kVersion) +
                "\",\n"
                "  \"identifier\": \"com.velora.desktop\",\n"
                "  \"os\": \"" +
                config::kOs + "\",\n  \"arch\": \"" + config::kArch +
                "\",\n"
                "  \"exportedAtUnix\": " +
                std::to_string(exported) +
                ",\n"
                "  \"note\": \"Local diagnostics only. No video files.\"\n"
                "}");

  // The copy of the current log already holds the record of the export that made it.
  EXPECT_THAT(entries[2].data, HasSubstr("[INFO][velora_lib::commands::support] "
                                         "export_support_zip output=" +
                                         target.string() + "\n"));
  // This count covers logs only, hence 1 here and 3 in the answer.
  EXPECT_THAT(read_file(log_file()),
              HasSubstr("[INFO][velora_lib::support] support zip written path=" + target.string() +
                        " logs_included=1\n"));

  // Deflate, not encrypted, one modification time: the UTC wall clock of the export.
  std::vector<std::string> allowed;
  // Lists every time the entries may carry, starting two seconds early.
  for (std::int64_t t = before - 2; t <= after; ++t) {
    std::time_t moment = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&moment, &tm);
    // ZIP's MS-DOS time field counts in steps of two seconds, so an odd second is stored as the
    // even one before it: 07 becomes 06. The second never drops below zero, so no other field
    // changes.
    tm.tm_sec -= tm.tm_sec % 2;
    allowed.push_back(wall(tm));
  }
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    EXPECT_FALSE(entry.encrypted) << entry.name;
    EXPECT_EQ(entry.mtime, entries[0].mtime) << entry.name;
  }
  std::tm stored{};
  // Converting back with the same local time zone recovers the fields as written. The host ran
  // nine hours ahead of UTC, so entries stamped with its local time would match none of the
  // allowed values.
  localtime_r(&entries[0].mtime, &stored);  // libzip read the fields as this process's local time
  EXPECT_THAT(allowed, ::testing::Contains(wall(stored)));
}

TEST_F(SupportCommands, BlankOutputPathsAreRefusedWithoutALogRecord) {
  // The second path mixes ASCII whitespace with an ideographic space and a no-break space, so
  // trimming ASCII characters alone would not leave it blank.
  auto run = run_host({request(1, "export_support_zip", {{"outputPath", "   "}}),
                       request(2, "export_support_zip", {{"outputPath", " \t\n\u3000\u00a0"}})});
  for (int id : {1, 2})
    EXPECT_EQ(run.answer(id)["err"], failed("No save path was chosen for the support zip."));
  EXPECT_THAT(read_file(log_file()), Not(HasSubstr("export_support_zip")));
}

// The extension ".zipx" starts with ".zip", so a check for the prefix alone would accept it. The
// path is sent with spaces before it and a tab after it, and the log must show it without them.
TEST_F(SupportCommands, RefusedTargetsAnswerTheirMessageAfterTheCallIsLogged) {
  const fs::path target = dir_ / "support.zipx";
  auto run =
      run_host({request(1, "export_support_zip", {{"outputPath", "  " + target.string() + "\t"}})});
  EXPECT_EQ(run.answer(1)["err"], failed("Support export must be a .zip file."));
  EXPECT_THAT(read_file(log_file()),
              HasSubstr("[INFO][velora_lib::commands::support] export_support_zip output=" +
                        target.string() + "\n"));
  // A refused export must leave nothing behind.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(SupportCommands, LogsThatCannotBeAddedAreLoggedAndSkipped) {
  // Two names that are not UTF-8 both become "logs/log.txt"; the second cannot be added.
  fs::create_directories(logs_);
  // The bytes 0xFF and 0xFE never occur in valid UTF-8.
  write_file(logs_ / "a\xff.log", "first\n");
  write_file(logs_ / "b\xfe.log", "second\n");
  // The ages settle which of the two is added first: the file one hour old goes in and the one two
  // hours old meets the taken name.
  fs::last_write_time(logs_ / "a\xff.log",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  fs::last_write_time(logs_ / "b\xfe.log",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  const fs::path target = dir_ / "s.zip";
  auto run = run_host({request(1, "export_support_zip", {{"outputPath", target.string()}})});
  // README.txt, meta.json, velora.log and one log.txt; the skipped log is not counted, and the
  // export still succeeds.
  EXPECT_EQ(run.answer(1)["ok"]["filesIncluded"], 4);
  auto entries = read_zip(target);
  EXPECT_THAT(entry_names(entries),
              ElementsAre("README.txt", "meta.json", "logs/velora.log", "logs/log.txt"));
  // The expectation above does not stop the test, so the size is checked before indexing.
  if (entries.size() == 4) {
    EXPECT_EQ(entries[3].data, "first\n");
  }
  // The warning shows the byte that is not UTF-8 as the replacement character U+FFFD.
  EXPECT_THAT(read_file(log_file()),
              HasSubstr("[WARN][velora_lib::support] could not add log " + logs_.string() +
                        "/b\uFFFD.log: Could not write the support zip.\n"));
}

TEST_F(SupportCommands, GetLogDirAnswersTheLogFolder) {
  auto run = run_host({request(1, "get_log_dir")});
  EXPECT_EQ(run.answer(1)["ok"], logs_.string());
  // SetUp removed the folder, so finding it here means the host run created it.
  EXPECT_TRUE(fs::is_directory(logs_));
  EXPECT_THAT(read_file(log_file()), Not(HasSubstr("get_log_dir")));
}

TEST_F(SupportCommands, OpenLogDirHandsTheFolderToTheDefaultHandler) {
  // The desktop's folders lie inside the temporary folder, and its environment is passed to the
  // host so that the lookup finds the test's handler.
  FakeDesktop desktop({dir_ / "config", dir_ / "data", dir_ / "data-dirs"}, dir_.path());
  auto run = run_host({request(1, "open_log_dir")}, {}, desktop.env());
  EXPECT_EQ(run.answer(1)["ok"], logs_.string());
  // The answer alone does not prove that the handler ran, so the test waits until the handler has
  // recorded the folder's path.
  EXPECT_TRUE(desktop.wait_for_record(logs_.string()))
      << "the handler received: " << read_file(desktop.record());
  EXPECT_THAT(read_file(log_file()),
              HasSubstr("[INFO][velora_lib::commands::support] open_log_dir path=" +
                        logs_.string() + "\n"));
}

TEST_F(SupportCommands, OpenLogDirWithoutAnyHandlerFails) {
  // This environment offers no handler, so opening has to fail.
  auto run = run_host({request(1, "open_log_dir")}, {}, empty_desktop_env(dir_.path()));
  const Json error = run.answer(1)["err"];
  EXPECT_EQ(error["code"], "failed");
  EXPECT_EQ(error["message"], "Could not open the log folder.");
  // The technical text is only required to be a non-empty string. The type is asserted first
  // because get would throw on null.
  ASSERT_TRUE(error["technical"].is_string());
  EXPECT_FALSE(error["technical"].get<std::string>().empty());
  // A failed attempt leaves no "open_log_dir" record, unlike the successful one in the test above.
  EXPECT_THAT(read_file(log_file()), Not(HasSubstr("open_log_dir")));
}

}  // namespace
}  // namespace velora::test
