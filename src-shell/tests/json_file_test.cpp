/*
 * Checks how stored JSON files are replaced, read and locked, using real temporary folders.
 * replace writes the new bytes to a temporary file beside the target and renames it over the
 * target; if the rename fails it writes the target directly, and a rename function passed in lets
 * a test force or watch that step. read_text gives the text, nothing for a missing or blank file,
 * or throws an AppError. locked_update runs a body while holding a lock file that sits next to the
 * stored one.
 */
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "error.hpp"
#include "storage/json_file.hpp"
#include "support/fixtures.hpp"

namespace velora::storage {
namespace {

using test::read_file;
using test::TempDir;
using test::TinyFilesystem;
using test::write_file;
namespace fs = std::filesystem;

// The first message is for a temporary file that could not be written, the second for a rename and
// a direct write that both failed, so the message tells which stage gave up.
const ReplaceMessages kMessages{"Could not write it.", "Could not finalize it."};

// Hands back the error that replace throws so a test can inspect it; success marks the test
// failed. With no rename function given, replace uses its default.
AppError replace_error(const fs::path& path, std::string_view bytes,
                       const platform::RenameFn* rename = nullptr) {
  try {
    if (rename) {
      replace(path, bytes, kMessages, *rename);
    } else {
      replace(path, bytes, kMessages);
    }
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "replace succeeded";
  return AppError::message("");
}

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  // Directory order is unspecified, so the names must be sorted before lists can be compared.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StoredJsonFile, ReplaceSwapsInTheNewBytesAndLeavesNoTempFile) {
  TempDir dir;
  const auto path = dir / "presets.json";
  // Because the new text is shorter, bytes left over from the old one would show in the comparison
  // below.
  write_file(path, "old content that is longer than the new one");
  replace(path, "{\n  \"a\": 1\n}", kMessages);
  EXPECT_EQ(read_file(path), "{\n  \"a\": 1\n}");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"presets.json"});
}

TEST(StoredJsonFile, FailedRenameFallsBackToWritingThePathDirectly) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, "old");
  int renames = 0;
  platform::RenameFn refuse = [&](const fs::path&, const fs::path&) {
    ++renames;
    // Nothing is moved here, so the new bytes found below can only come from the direct write.
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  replace(path, "new", kMessages, refuse);
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(StoredJsonFile, RenameAndDirectWriteBothFailingReportBothErrors) {
  // A folder that holds something where the file should be: neither rename nor open can replace it.
  TempDir dir;
  const auto path = dir / "presets.json";
  write_file(path / "keep", "x");
  AppError error = replace_error(path, "new");
  EXPECT_EQ(error.user_message(), "Could not finalize it.");
  ASSERT_TRUE(error.technical());
  // Linux answers EISDIR both when a file is renamed onto a directory and when a directory is
  // opened for writing, so the same reason appears twice, each time behind the name of its stage.
  EXPECT_EQ(*error.technical(),
            "rename: " + std::make_error_code(std::errc::is_a_directory).message() +
                "; write: " + std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"presets.json"});
  EXPECT_EQ(read_file(path / "keep"), "x");
}

TEST(StoredJsonFile, FailedTempWriteKeepsTheOldFileAndRemovesTheTempFile) {
  // The temporary file lands on a full filesystem.
  TempDir dir;
  TinyFilesystem tiny(dir / "full");
  VELORA_REQUIRE_MOUNTED(tiny);
  const auto path = dir / "full" / "presets.json";
  write_file(path, "old");
  tiny.fill();
  // 8192 bytes find no room on the filled filesystem, so the failure comes before the rename and
  // the old file is not touched.
  AppError error = replace_error(path, std::string(8192, 'n'));
  EXPECT_EQ(error.user_message(), "Could not write it.");
  EXPECT_EQ(error.technical(), std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(read_file(path), "old");
  EXPECT_EQ(names_in(dir / "full"), (std::vector<std::string>{".filler", "presets.json"}));
}

TEST(StoredJsonFile, EachWriteHasATempFileOfItsOwnAndLeavesOthersAlone) {
  // Whatever stands at a name another writer (or an older Velora) used is never touched or
  // followed: a link, a folder, another writer's temporary file.
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, "old");
  write_file(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "settings.json.tmp");
  fs::create_directory(dir / "settings.json.tmp-0");
  write_file(dir / "settings.json.tmp-1", "another writer's");
  std::vector<std::string> temp_names;
  platform::RenameFn observe = [&](const fs::path& from, const fs::path& to) {
    temp_names.push_back(from.filename());
    // A rename works only within one filesystem, so the temporary file must share the target's
    // folder.
    EXPECT_EQ(from.parent_path(), dir.path());
    EXPECT_EQ(read_file(from), "new");
    // errno is read only when the rename failed; 0 makes an error code that means success.
    return std::error_code(::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno,
                           std::system_category());
  };
  replace(path, "new", kMessages, observe);
  replace(path, "new", kMessages, observe);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_EQ(read_file(dir / "settings.json.tmp-1"), "another writer's");
  EXPECT_TRUE(fs::is_symlink(dir / "settings.json.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "settings.json.tmp-0"));
  ASSERT_EQ(temp_names.size(), 2u);
  EXPECT_NE(temp_names[0], temp_names[1]);
  for (const auto& name : temp_names) {
    EXPECT_TRUE(name.starts_with("settings.json.tmp-")) << name;
    // The names end in eight characters after the dash, while tmp-0 and tmp-1 set up above have
    // one, so they cannot collide with those.
    EXPECT_EQ(name.size(), std::string("settings.json.tmp-").size() + 8) << name;
  }
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"settings.json", "settings.json.tmp", "settings.json.tmp-0",
                                      "settings.json.tmp-1", "victim"}));
}

TEST(StoredJsonFile, AMissingFolderFailsAsATempWrite) {
  TempDir dir;
  // The temporary file would go into the same missing folder, so its creation is what fails. That
  // gives the first message, and the folder is not created on the way.
  AppError error = replace_error(dir / "gone" / "presets.json", "new");
  EXPECT_EQ(error.user_message(), "Could not write it.");
  EXPECT_EQ(error.technical(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(StoredJsonFile, ReadTextRefusesAFileOverTheCapAndLeavesIt) {
  TempDir dir;
  const std::string at_cap(kMaxStoredFileBytes, ' ');
  // The cap is 1048576 bytes; two more for the braces give the 1048578 named in the message.
  write_file(dir / "a.json", at_cap + "{}");
  try {
    // The third argument is the message for an invalid file, and passing it also turns the cap on.
    read_text(dir / "a.json", "Could not read.", "It is invalid. Fix or delete a.json.");
    ADD_FAILURE() << "a file over the cap was read";
  } catch (const AppError& error) {
    EXPECT_EQ(error.user_message(), "It is invalid. Fix or delete a.json.");
    EXPECT_EQ(error.technical(), "the file holds 1048578 bytes; at most 1048576 are read");
  }
  EXPECT_EQ(fs::file_size(dir / "a.json"), kMaxStoredFileBytes + 2);
  // Without a message for it, there is no cap.
  EXPECT_EQ(read_text(dir / "a.json", "Could not read.")->size(), kMaxStoredFileBytes + 2);
  // A file at the cap is read.
  write_file(dir / "b.json", at_cap.substr(2) + "{}");
  // Dropping two spaces and adding the braces gives 1048574 + 2 = 1048576 bytes, exactly the cap.
  EXPECT_EQ(read_text(dir / "b.json", "Could not read.", "invalid")->size(), kMaxStoredFileBytes);
}

TEST(StoredJsonFile, TheLockIsHeldByOneHolderAtATime) {
  TempDir dir;
  const auto path = dir / "presets.json";
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  int total = 0;  // changed only under the lock
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        locked_update(path, "Could not lock.", [&] {
          // If two threads were in the section at once, the second to enter would get 2 here.
          // total is a plain int, so it relies on the lock alone for a correct count.
          int now = ++inside;
          most = std::max(most.load(), now);
          ++total;
          --inside;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(most.load(), 1);
  // Four threads with 50 rounds each; a lost increment would leave less.
  EXPECT_EQ(total, 200);
  // The lock file stays beside the stored file; the stored file itself is not created.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"presets.json.lock"});
  // A lock file that cannot be made is a failure with the given message.
  try {
    locked_update(dir / "missing" / "presets.json", "Could not lock.", [] {});
    ADD_FAILURE() << "locked without a lock file";
  } catch (const AppError& error) {
    EXPECT_EQ(error.user_message(), "Could not lock.");
    EXPECT_EQ(error.technical(),
              "lock: " + std::make_error_code(std::errc::no_such_file_or_directory).message());
  }
}

TEST(StoredJsonFile, ReadTextTreatsMissingAndBlankFilesAsAbsent) {
  TempDir dir;
  EXPECT_EQ(read_text(dir / "none.json", "Could not read."), std::nullopt);
  fs::create_symlink(dir / "gone", dir / "dangling.json");
  EXPECT_EQ(read_text(dir / "dangling.json", "Could not read."), std::nullopt);
  // The last entry is U+3000, the ideographic space, so blank covers more than ASCII white space.
  for (const char* blank : {"", " \n\t\r\n", "\u3000"}) {
    write_file(dir / "blank.json", blank);
    EXPECT_EQ(read_text(dir / "blank.json", "Could not read."), std::nullopt);
  }
  write_file(dir / "a.json", " {} ");
  // White space matters only for deciding whether the file is blank; the text itself comes back
  // untrimmed.
  EXPECT_EQ(read_text(dir / "a.json", "Could not read."), " {} ");
}

TEST(StoredJsonFile, ReadTextRefusesUnreadableAndNonUtf8Files) {
  TempDir dir;
  // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. Thirteen bytes stand before
  // it, at offsets 0 to 12, so the error names offset 13.
  write_file(dir / "bad.json", "{\"presets\": \"\xC3\x28\"}");
  fs::create_directory(dir / "folder.json");
  struct Case {
    fs::path path;
    std::string technical;
  };
  const Case cases[] = {
      {dir / "bad.json", "invalid UTF-8 at byte offset 13"},
      {dir / "folder.json", std::make_error_code(std::errc::is_a_directory).message()},
  };
  for (const auto& c : cases) {
    try {
      read_text(c.path, "Could not read.");
      ADD_FAILURE() << c.path << " was read";
    } catch (const AppError& error) {
      EXPECT_EQ(error.user_message(), "Could not read.");
      EXPECT_EQ(error.technical(), c.technical);
    }
  }
}

}  // namespace
}  // namespace velora::storage
