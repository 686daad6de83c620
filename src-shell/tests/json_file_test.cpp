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

const ReplaceMessages kMessages{"Could not write it.", "Could not finalize it."};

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

bool exists_no_follow(const fs::path& path) {
  return fs::exists(fs::symlink_status(path));
}

TEST(StoredJsonFile, TempFileIsTheSiblingWithExtensionJsonTmp) {
  EXPECT_EQ(temp_path_for("/c/presets.json"), fs::path("/c/presets.json.tmp"));
  EXPECT_EQ(temp_path_for("/c/settings.json"), fs::path("/c/settings.json.tmp"));
}

TEST(StoredJsonFile, ReplaceSwapsInTheNewBytesAndLeavesNoTempFile) {
  TempDir dir;
  const auto path = dir / "presets.json";
  write_file(path, "old content that is longer than the new one");
  replace(path, "{\n  \"a\": 1\n}", kMessages);
  EXPECT_EQ(read_file(path), "{\n  \"a\": 1\n}");
  EXPECT_FALSE(exists_no_follow(dir / "presets.json.tmp"));
}

TEST(StoredJsonFile, FailedRenameFallsBackToWritingThePathDirectly) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, "old");
  int renames = 0;
  platform::RenameFn refuse = [&](const fs::path&, const fs::path&) {
    ++renames;
    return std::make_error_code(std::errc::device_or_resource_busy);
  };
  replace(path, "new", kMessages, refuse);
  EXPECT_EQ(renames, 1);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_FALSE(exists_no_follow(dir / "settings.json.tmp"));
}

TEST(StoredJsonFile, RenameAndDirectWriteBothFailingReportBothErrors) {
  // A folder that holds something where the file should be: neither rename nor open can replace it.
  TempDir dir;
  const auto path = dir / "presets.json";
  write_file(path / "keep", "x");
  AppError error = replace_error(path, "new");
  EXPECT_EQ(error.user_message(), "Could not finalize it.");
  ASSERT_TRUE(error.technical());
  EXPECT_EQ(*error.technical(),
            "rename: " + std::make_error_code(std::errc::is_a_directory).message() +
                "; write: " + std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_FALSE(exists_no_follow(dir / "presets.json.tmp"));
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
  AppError error = replace_error(path, std::string(8192, 'n'));
  EXPECT_EQ(error.user_message(), "Could not write it.");
  EXPECT_EQ(error.technical(), std::make_error_code(std::errc::no_space_on_device).message());
  EXPECT_EQ(read_file(path), "old");
  EXPECT_FALSE(exists_no_follow(dir / "full" / "presets.json.tmp"));
}

TEST(StoredJsonFile, ALinkPlantedAtTheTempNameIsReplacedNotFollowed) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, "old");
  write_file(dir / "victim", "precious");
  fs::create_symlink(dir / "victim", dir / "settings.json.tmp");
  replace(path, "new", kMessages);
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(read_file(dir / "victim"), "precious");
  EXPECT_FALSE(exists_no_follow(dir / "settings.json.tmp"));
}

TEST(StoredJsonFile, TempPathTakenByAFolderFailsWithoutTouchingEitherOne) {
  TempDir dir;
  const auto path = dir / "presets.json";
  write_file(path, "old");
  fs::create_directory(dir / "presets.json.tmp");
  AppError error = replace_error(path, "new");
  EXPECT_EQ(error.user_message(), "Could not write it.");
  EXPECT_TRUE(error.technical());
  EXPECT_EQ(read_file(path), "old");
  EXPECT_TRUE(fs::is_directory(dir / "presets.json.tmp"));
}

TEST(StoredJsonFile, ReadTextTreatsMissingAndBlankFilesAsAbsent) {
  TempDir dir;
  EXPECT_EQ(read_text(dir / "none.json", "Could not read."), std::nullopt);
  fs::create_symlink(dir / "gone", dir / "dangling.json");
  EXPECT_EQ(read_text(dir / "dangling.json", "Could not read."), std::nullopt);
  for (const char* blank : {"", " \n\t\r\n", "\u3000"}) {
    write_file(dir / "blank.json", blank);
    EXPECT_EQ(read_text(dir / "blank.json", "Could not read."), std::nullopt);
  }
  write_file(dir / "a.json", " {} ");
  EXPECT_EQ(read_text(dir / "a.json", "Could not read."), " {} ");
}

TEST(StoredJsonFile, ReadTextRefusesUnreadableAndNonUtf8Files) {
  TempDir dir;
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
