/*
 * Checks how settings are read, validated and written by calling the store and the model directly,
 * without a host process. The store tests put raw text into a temporary settings.json, load or
 * save through SettingsStore, and then compare both the returned AppSettings and the bytes left on
 * disk. A save reads the existing file first, so a file that cannot be read blocks saving too. The
 * remaining tests need no file: they cover the text form used for optional strings, the JSON round
 * trip of the model and the size the window opens with.
 */
#include <gtest/gtest.h>

#include "error.hpp"
#include "settings/model.hpp"
#include "settings/store.hpp"
#include "support/fixtures.hpp"

namespace velora::settings {
namespace {

using test::error_of;
using test::read_file;
using test::TempDir;
using test::TinyFilesystem;
using test::write_file;
namespace fs = std::filesystem;

constexpr const char* kInvalid = "Settings file is invalid. Fix or delete settings.json.";
// What settings.json holds after the export folder's line when nothing else was ever chosen.
constexpr const char* kUnchosen =
    ",\n  \"appearance\": \"system\",\n  \"window\": null,\n  \"lastSpeed\": null,"
    "\n  \"lastAudio\": null,\n  \"lastPresetId\": null,\n  \"keepFileDates\": true,\n  "
    "\"webmVideo\": \"vp9\",\n  \"losslessWhenPossible\": true\n}";

// The order of the members matters: path is built from dir and store from path, and C++
// initialises them as declared. GoogleTest makes a new object for each test, so every test starts
// without a settings.json.
class SettingsStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path path = dir / "settings.json";
  SettingsStore store{path};
};

TEST_F(SettingsStoreTest, LoadsTheExportFolderOrTheDefaults) {
  EXPECT_EQ(store.load().export_dir, std::nullopt);  // no settings.json
  struct Case {
    std::string content;
    std::optional<std::string> export_dir;
  };
  // An empty or blank file counts as nothing chosen, not as invalid. An unknown key is ignored,
  // and a stored folder is returned without a check that it exists.
  const Case cases[] = {
      {"", std::nullopt},
      {" \r\n\t", std::nullopt},
      {"{}", std::nullopt},
      {R"({"exportDir":null})", std::nullopt},
      {R"({"theme":"dark","exportDir":"/videos/out"})", "/videos/out"},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    EXPECT_EQ(store.load().export_dir, c.export_dir) << c.content;
  }
}

TEST_F(SettingsStoreTest, RefusesFilesThatAreNotSettings) {
  struct Case {
    std::string content;
    std::string message;
  };
  // A repeated key is refused rather than letting one of the two folders win. The last case holds
  // a lone byte E9, which is not valid UTF-8, so it fails as a reading error before its JSON
  // matters.
  const Case cases[] = {
      {"export=/x", kInvalid},
      {"[]", kInvalid},
      {R"({"exportDir":5})", kInvalid},
      {R"({"exportDir":["/x"]})", kInvalid},
      {R"({"exportDir":"/a","exportDir":"/b"})", kInvalid},
      {"{\"exportDir\":\"/v\xE9\"}", "Could not read settings."},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    AppError error = error_of([&] { store.load(); });
    EXPECT_EQ(error.user_message(), c.message) << c.content;
    EXPECT_TRUE(error.technical()) << c.content;
    // A save does not overwrite a file it cannot read.
    EXPECT_EQ(error_of([&] { store.save_export_dir(std::nullopt); }).user_message(), c.message);
    EXPECT_EQ(read_file(path), c.content);
  }
}

TEST_F(SettingsStoreTest, SaveStoresATrimmedFolderOrClearsTheSetting) {
  const fs::path folder = dir / "out dir";
  fs::create_directory(folder);
  // A link to a folder is accepted, and the path is stored as given, not as the link's target.
  fs::create_directory_symlink(folder, dir / "link");
  struct Case {
    std::optional<std::string> given;
    std::optional<std::string> stored;
  };
  // Cases that set a folder alternate with cases that clear it, so each clearing has something to
  // remove. Trimming also covers the no-break space U+00A0 and the wide space U+3000, not only
  // ASCII blanks.
  const Case cases[] = {
      {" \t" + folder.string() + "\u00A0 ", folder.string()},
      {std::nullopt, std::nullopt},
      {(dir / "link").string(), (dir / "link").string()},
      {"", std::nullopt},
      {folder.string(), folder.string()},
      {" \n\u3000", std::nullopt},
  };
  for (const auto& c : cases) {
    AppSettings saved = store.save_export_dir(c.given);
    EXPECT_EQ(saved.export_dir, c.stored) << c.given.value_or("<none>");
    EXPECT_EQ(store.load(), saved);
    EXPECT_EQ(read_file(path), encode_settings(saved));
    // symlink_status does not follow links, so even a dangling link left under the temporary name
    // would be found.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "settings.json.tmp")));
  }
  // The last case cleared the setting, so the file now holds null for the folder and the defaults
  // after it.
  EXPECT_EQ(read_file(path), std::string("{\n  \"exportDir\": null") + kUnchosen);
  store.save_export_dir("/");
  EXPECT_EQ(read_file(path), std::string("{\n  \"exportDir\": \"/\"") + kUnchosen);
}

TEST_F(SettingsStoreTest, SaveRefusesPathsThatAreNotFoldersAndWritesNothing) {
  write_file(dir / "clip.mp4", "x");
  fs::create_symlink(dir / "gone", dir / "dangling");
  // The compact layout and the unknown key would both disappear in a rewrite, so an unchanged text
  // proves that nothing was written.
  const std::string before = R"({"exportDir":"/kept","other":true})";
  write_file(path, before);
  struct Case {
    std::string given;
    std::string message;
  };
  // A device is not a folder, and a link whose target is gone counts as missing. The last path has
  // a zero byte after the name of an existing folder: a system call would stop reading there and
  // find that folder, so the path must be refused as a whole.
  const Case cases[] = {
      {(dir / "clip.mp4").string(), "The export path is not a folder."},
      {"/dev/null", "The export path is not a folder."},
      {(dir / "missing").string(), "The export folder does not exist."},
      {(dir / "dangling").string(), "The export folder does not exist."},
      {dir.path().string() + std::string("\0/x", 3), "The export folder does not exist."},
  };
  for (const auto& c : cases) {
    AppError error = error_of([&] { store.save_export_dir(c.given); });
    EXPECT_EQ(error.user_message(), c.message) << c.given;
    // A refused path has no technical detail, unlike a settings file that cannot be read.
    EXPECT_FALSE(error.technical()) << c.given;
    EXPECT_EQ(read_file(path), before);
  }
}

TEST_F(SettingsStoreTest, SaveDropsUnknownKeys) {
  write_file(path, R"({"theme":"dark","exportDir":"/old"})");
  // The file is rewritten from the known settings alone, so "theme" is gone although only the
  // folder was changed.
  store.save_export_dir(std::nullopt);
  EXPECT_EQ(read_file(path), std::string("{\n  \"exportDir\": null") + kUnchosen);
}

TEST(SettingsStoreFull, FailedReplacementKeepsTheOldFileAndNoTempFile) {
  TempDir dir;
  TinyFilesystem tiny(dir / "full");
  VELORA_REQUIRE_MOUNTED(tiny);
  const fs::path file = dir / "full" / "settings.json";
  SettingsStore full{file};
  // The old file has to be written before fill() uses up the space.
  write_file(file, R"({"exportDir":null})");
  tiny.fill();
  // The folder being saved exists and lies outside the small filesystem, so it passes the path
  // checks and the error comes from writing the file.
  AppError error = error_of([&] { full.save_export_dir(dir.path().string()); });
  EXPECT_EQ(error.user_message(), "Could not write settings.");
  EXPECT_TRUE(error.technical());
  EXPECT_EQ(read_file(file), R"({"exportDir":null})");
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "full" / "settings.json.tmp")));
}

TEST(SettingsDebugForm, WritesNoneOrSomeWithEscapes) {
  struct Case {
    std::optional<std::string> value;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "None"},
      {"", R"(Some(""))"},
      {"/Users/me/Movies", R"(Some("/Users/me/Movies"))"},
      {R"(C:\out "new")", R"(Some("C:\\out \"new\""))"},
      {"a\nb\tc\x01", R"(Some("a\nb\tc\u{1}"))"},
      {"caf\xC3\xA9", "Some(\"caf\xC3\xA9\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_form(c.value), c.text);
}

// Remembered choices read back as written; values Velora never writes fall back to the defaults
// instead of refusing the whole file (the export folder still decides whether it is valid).
TEST(SettingsModel, RememberedChoicesReadBackAndStaleOnesAreDropped) {
  // Each field set here differs from its default, so one that was lost on the way out or back
  // would return as the default and break the equality.
  AppSettings chosen;
  chosen.appearance = "dark";
  chosen.window = WindowGeometry{1200, 800, true};
  chosen.last_speed = 0.5;
  chosen.last_audio = "remove";
  chosen.last_preset_id = "user-1";
  chosen.keep_file_dates = false;
  chosen.webm_video = "av1";
  chosen.lossless_when_possible = false;
  EXPECT_EQ(AppSettings::from_json(chosen.to_json()), chosen);

  struct Case {
    std::string content;
    AppSettings expected;
  };
  AppSettings defaults;
  // One bad side drops the whole window, not just that side. A fraction is cut off, so 1024.7
  // becomes 1024, and a window without its third value gets false for it.
  const Case cases[] = {
      {R"({"appearance":"sepia","lastAudio":"loud","lastSpeed":-2})", defaults},
      {R"({"webmVideo":"h266"})", defaults},
      {R"({"window":{"width":0,"height":800}})", defaults},
      {R"({"window":{"width":1e9,"height":800}})", defaults},
      {R"({"window":{"width":1024.7,"height":600}})",
       [] {
         AppSettings s;
         s.window = WindowGeometry{1024, 600, false};
         return s;
       }()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AppSettings::from_json(json::parse_strict(c.content)), c.expected) << c.content;
  // A value of the right type but out of range falls back to the default; a value of the wrong
  // JSON type still throws, as these three do.
  EXPECT_THROW(AppSettings::from_json(json::parse_strict(R"({"window":[1,2]})")),
               json::DecodeError);
  EXPECT_THROW(AppSettings::from_json(json::parse_strict(R"({"keepFileDates":"yes"})")),
               json::DecodeError);
  EXPECT_THROW(AppSettings::from_json(json::parse_strict(R"({"losslessWhenPossible":1})")),
               json::DecodeError);
}

TEST(SettingsModel, TheWindowOpensWithinItsScreen) {
  struct Case {
    std::optional<WindowGeometry> remembered;
    int work_width, work_height;
    WindowGeometry expected;
  };
  // With nothing remembered, 90 % of the work area is taken, at most 1360 x 860, then raised to at
  // least 800 x 560, and last cut to the work area. For 1024 x 600 this gives 921 x 540, then 921
  // x 560. A remembered size skips the 90 % step: 1200 x 800 on 1366 x 740 loses only height and
  // becomes 1200 x 740. The flag is passed on as it was.
  const Case cases[] = {
      {std::nullopt, 1920, 1050, {1360, 860, false}},  // large screen: the default size
      {std::nullopt, 1366, 740, {1229, 666, false}},   // laptop: 90 % of the work area
      {std::nullopt, 1280, 690, {1152, 621, false}},   // 1920 x 1080 at 150 %
      {std::nullopt, 1024, 600, {921, 560, false}},    // never below the minimum...
      {std::nullopt, 800, 500, {800, 500, false}},     // ...unless the screen is smaller
      {std::nullopt, 0, 0, {1360, 860, false}},        // no monitor known
      {WindowGeometry{1200, 800, false}, 1920, 1050, {1200, 800, false}},
      {WindowGeometry{1200, 800, true}, 1366, 740, {1200, 740, true}},
      {WindowGeometry{300, 200, false}, 1920, 1050, {800, 560, false}},
  };
  for (const auto& c : cases) {
    const WindowGeometry got = initial_window_size(c.remembered, c.work_width, c.work_height);
    EXPECT_EQ(got, c.expected) << c.work_width << "x" << c.work_height;
  }
}

}  // namespace
}  // namespace velora::settings
