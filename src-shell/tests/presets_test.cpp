/*
 * Tests the preset model and the file store directly, without starting a host. The model tests fix
 * the JSON form of a preset for reading and writing; the store tests then work on a presets.json
 * in a temporary folder of their own and check returned presets, error messages and the exact
 * bytes on disk. Several of them plant a damaged file first: the error that comes back then shows
 * whether a check ran before or after the file was read. The last test moves to a tiny filesystem
 * that is filled up, so that replacing the file fails.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "error.hpp"
#include "json/json.hpp"
#include "presets/model.hpp"
#include "presets/store.hpp"
#include "support/fixtures.hpp"

namespace velora::presets {
namespace {

using test::error_of;
using test::read_file;
using test::TempDir;
using test::TinyFilesystem;
using test::write_file;
namespace fs = std::filesystem;

// Besides being an expected text, it serves as a marker in the save test: the row with this
// message is the one that must carry technical details.
constexpr const char* kInvalid = "Saved presets file is invalid. Fix or delete presets.json.";

// The count is in units, not bytes: a two-byte character repeated 64 times gives 64 characters in
// 128 bytes. Zero or less gives an empty string.
std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// Keeps the order of the presets, so comparing the result also checks the order.
std::vector<std::string> names_of(const std::vector<Preset>& presets) {
  std::vector<std::string> out;
  for (const auto& p : presets) out.push_back(p.name);
  return out;
}

TEST(PresetModel, BuiltInPresetsAreFivePitchKeepingSpeedsInAscendingOrder) {
  auto presets = built_in_presets();
  // Fatal, because index 1 is used below.
  ASSERT_EQ(presets.size(), 5u);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    EXPECT_EQ(presets[i].kind, PresetKind::BuiltIn);
    EXPECT_TRUE(presets[i].preserve_pitch);
    EXPECT_TRUE(presets[i].id.starts_with("builtin-"));
    EXPECT_GE(presets[i].speed, kMinSpeed);
    EXPECT_LE(presets[i].speed, kMaxSpeed);
    // Strictly less, so two built-ins with the same speed would fail as well. The first element
    // has nothing before it to compare with.
    if (i > 0) {
      EXPECT_LT(presets[i - 1].speed, presets[i].speed);
    }
  }
  EXPECT_EQ(
      json::dump(presets[1].to_json()),
      R"({"id":"builtin-1","name":"Normal 1x","speed":1.0,"preservePitch":true,"kind":"builtIn"})");
}

TEST(PresetModel, ReadsAllFiveKeysAndWritesWholeSpeedsWithAFraction) {
  // The keys are out of order, one is unknown and the speed is an integer. Reading accepts all of
  // that; writing gives back the five keys in their fixed order and 2 as 2.0.
  auto preset = Preset::from_json(json::parse_strict(
      R"({"kind":"custom","extra":[1],"speed":2,"preservePitch":false,"name":"Two","id":"custom-9"})"));
  EXPECT_EQ(preset, (Preset{"custom-9", "Two", 2.0, false, PresetKind::Custom}));
  EXPECT_EQ(json::dump(preset.to_json()),
            R"({"id":"custom-9","name":"Two","speed":2.0,"preservePitch":false,"kind":"custom"})");
}

// Reading is strict about the five keys: none has a default and no value is converted from text.
TEST(PresetModel, RefusesObjectsWithMissingOrMistypedKeys) {
  // The first two differ from the accepted "builtIn" only in the case of a letter. After them come
  // wrong types, missing keys and an array that holds the right values but no keys.
  const char* cases[] = {
      R"({"id":"a","name":"n","speed":1,"preservePitch":true,"kind":"BuiltIn"})",
      R"({"id":"a","name":"n","speed":1,"preservePitch":true,"kind":"builtin"})",
      R"({"id":"a","name":"n","speed":1,"preservePitch":true,"kind":1})",
      R"({"id":"a","name":"n","speed":1,"kind":"custom"})",
      R"({"id":"a","name":"n","speed":"1","preservePitch":true,"kind":"custom"})",
      R"({"name":"n","speed":1,"preservePitch":true,"kind":"custom"})",
      R"({"id":"a","name":"n","speed":1,"preservePitch":"yes","kind":"custom"})",
      R"(["a","n",1,true,"custom"])",
  };
  for (const char* text : cases) {
    // Every text is well-formed JSON, so parse_strict lets it through and the error has to come
    // from from_json.
    EXPECT_THROW(Preset::from_json(json::parse_strict(text)), json::DecodeError) << text;
  }
}

// Each test gets a new folder with no presets.json in it, and a store bound to that path.
class PresetStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are initialised in the order they are declared, so dir has to stay above path, and
  // path above store.
  fs::path path = dir / "presets.json";
  PresetStore store{path};
};

TEST_F(PresetStoreTest, WritesTheFileLayoutByteForByte) {
  // The first name contains quotation marks to show that they are escaped. The speeds 1.75 and 2.0
  // show both number forms.
  store.write_file({{"custom-1700000000000", "Lecture \"fast\"", 1.75, true, PresetKind::Custom},
                    {"custom-1700000000001", "Double", 2.0, false, PresetKind::Custom}});
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"presets\": [\n"
            "    {\n"
            "      \"id\": \"custom-1700000000000\",\n"
            "      \"name\": \"Lecture \\\"fast\\\"\",\n"
            "      \"speed\": 1.75,\n"
            "      \"preservePitch\": true,\n"
            "      \"kind\": \"custom\"\n"
            "    },\n"
            "    {\n"
            "      \"id\": \"custom-1700000000001\",\n"
            "      \"name\": \"Double\",\n"
            "      \"speed\": 2.0,\n"
            "      \"preservePitch\": false,\n"
            "      \"kind\": \"custom\"\n"
            "    }\n"
            "  ]\n"
            "}");
  // Writing replaces the earlier list completely, and an empty list stays on one line.
  store.write_file({});
  EXPECT_EQ(read_file(path), "{\n  \"presets\": []\n}");
}

TEST_F(PresetStoreTest, ReadsValidFilesAsCustomPresetsInFileOrder) {
  struct Case {
    std::string content;
    std::vector<std::string> names;
  };
  // An empty file, one with only white space and an object without the presets key all mean "no
  // presets" and are no error. In the last row "B" stands before "A" and has the higher id, so
  // sorting by either would be noticed.
  const Case cases[] = {
      {"", {}},
      {"  \n\t \r\n", {}},
      {"{}", {}},
      {R"({"version":2})", {}},
      {R"({"presets":[]})", {}},
      {R"({"presets":[{"id":"custom-2","name":"B","speed":3,"preservePitch":true,"kind":"builtIn"},)"
       R"({"id":"custom-1","name":"A","speed":0.5,"preservePitch":false,"kind":"custom"}]})",
       {"B", "A"}},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    auto presets = store.read_file();
    EXPECT_EQ(names_of(presets), c.names) << c.content;
    // One entry above calls itself "builtIn" in the file; whatever the file says, a preset read
    // from it counts as custom.
    for (const auto& p : presets) EXPECT_EQ(p.kind, PresetKind::Custom) << c.content;
  }
}

TEST_F(PresetStoreTest, RefusesFilesThatAreNotAPresetFile) {
  struct Case {
    std::string content;
    std::string message;
  };
  // A presets key that is null is refused, although a missing one is accepted. A repeated key and
  // text after the closing brace are refused too. The last two rows are not valid UTF-8, which
  // gives the message about reading and not the one about an invalid file.
  const Case cases[] = {
      {"not json", kInvalid},
      {"[]", kInvalid},
      {R"({"presets":null})", kInvalid},
      {R"({"presets":{}})", kInvalid},
      {R"({"presets":[{"id":"a","name":"n","speed":1,"preservePitch":true}]})", kInvalid},
      {R"({"presets":[],"presets":[]})", kInvalid},
      {R"({"presets":[]} trailing)", kInvalid},
      {"{\"presets\":[{\"id\":\"a\",\"name\":\"\xE9\",\"speed\":1,\"preservePitch\":true,"
       "\"kind\":\"custom\"}]}",
       "Could not read saved presets."},
      {"\xFF\xFE{}", "Could not read saved presets."},
  };
  for (const auto& c : cases) {
    write_file(path, c.content);
    AppError error = error_of([&] { store.read_file(); });
    EXPECT_EQ(error.user_message(), c.message) << c.content;
    EXPECT_TRUE(error.technical()) << c.content;
  }
}

// An entry without an id gets one each time the file is read, and reading does not write it back.
// Such an id is useless for deleting until some save has stored the list.
TEST_F(PresetStoreTest, EmptyIdsGetFreshIdsInMemoryOnly) {
  const std::string content =
      R"({"presets":[{"id":"","name":"A","speed":1,"preservePitch":true,"kind":"custom"}]})";
  write_file(path, content);
  auto presets = store.read_file();
  ASSERT_EQ(presets.size(), 1u);
  EXPECT_TRUE(presets[0].id.starts_with("custom-"));
  // The prefix alone is not enough; something must follow it.
  EXPECT_GT(presets[0].id.size(), std::string("custom-").size());
  EXPECT_EQ(read_file(path), content);
  // A listed id names nothing stored until a save has written it down (ids are made per
  // millisecond, so the next reading must happen in a later one).
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // Deleting reads the file again, and in this later millisecond the entry gets a different id
  // from the one listed before.
  EXPECT_EQ(error_of([&] { store.delete_by_id(presets[0].id); }).user_message(),
            "That preset was not found.");
  // The next save writes the id down; from then on it is stable and deletes the preset.
  store.save_custom("B", 1.0, true);
  // The new preset is added at the end, so index 0 is still "A". Reading twice and getting the
  // same id shows that it now comes from the file.
  const std::string fixed = store.read_file()[0].id;
  EXPECT_EQ(store.read_file()[0].id, fixed);
  EXPECT_NE(read_file(path).find("\"id\": \"" + fixed + "\""), std::string::npos);
  store.delete_by_id(fixed);
  // "B" is still in the list; only "A" must be gone.
  for (const auto& p : store.read_file()) EXPECT_NE(p.name, "A");
}

TEST_F(PresetStoreTest, NewCustomIdsCountMillisecondsSince1970) {
  using namespace std::chrono;
  // The clock is read on both sides of the call, so the id has to lie between the two values, both
  // included. This holds as long as the system clock is not set back in between.
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::string id = new_custom_id();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  ASSERT_TRUE(id.starts_with("custom-"));
  // 7 is the length of "custom-".
  const std::string digits = id.substr(7);
  ASSERT_FALSE(digits.empty());
  // The number is not padded with zeros.
  EXPECT_NE(digits[0], '0');
  const long long ms = std::stoll(digits);
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
}

// The order of the checks decides which message a user with several mistakes sees, and it keeps
// bad input from touching the file at all.
TEST_F(PresetStoreTest, SaveChecksNameThenSpeedThenTheFile) {
  // The file is invalid, so only a check that comes before reading it can answer.
  const std::string corrupt = "{ not json";
  write_file(path, corrupt);
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    double speed;
    std::string message;
  };
  // The second row has a blank name and a speed that is not a number, and the name is reported.
  // U+3000, the wide space, counts as blank. NaN needs a row of its own because it compares false
  // with both limits, so a test for "too small or too large" alone would let it pass. Only the
  // last row is valid input and gets as far as the file.
  const Case cases[] = {
      {"", 9.0, "Preset name cannot be empty."},
      {" \t\u3000 ", nan, "Preset name cannot be empty."},
      {repeat("a", 65), 9.0, "Preset name is too long. Use 64 characters or fewer."},
      {"ok", 0.0999, "Speed must be between 0.1x and 100x."},
      {"ok", 100.0001, "Speed must be between 0.1x and 100x."},
      {"ok", nan, "Speed must be between 0.1x and 100x."},
      {"ok", -inf, "Speed must be between 0.1x and 100x."},
      {"ok", 1.0, kInvalid},
  };
  for (const auto& c : cases) {
    AppError error = error_of([&] { store.save_custom(c.name, c.speed, true); });
    EXPECT_EQ(error.user_message(), c.message) << c.name << " " << c.speed;
    // Details exist only where the file was the cause; mistakes in the input carry none.
    EXPECT_EQ(error.technical().has_value(), c.message == kInvalid) << c.name;
  }
  EXPECT_EQ(read_file(path), corrupt);
}

TEST_F(PresetStoreTest, SaveAcceptsTheLimitsAndStoresTheTrimmedName) {
  // The limit counts characters: these 128 bytes are accepted, while 65 characters are refused
  // whether they take one byte each or two.
  const std::string e64 = repeat("\xC3\xA9", 64);  // 64 characters, 128 bytes
  EXPECT_EQ(store.save_custom(e64, 0.1, true).name, e64);
  EXPECT_EQ(error_of([&] { store.save_custom(repeat("\xC3\xA9", 65), 1.0, true); }).user_message(),
            "Preset name is too long. Use 64 characters or fewer.");
  EXPECT_EQ(error_of([&] { store.save_custom(repeat("a", 65), 1.0, true); }).user_message(),
            "Preset name is too long. Use 64 characters or fewer.");
  // U+00A0, the no-break space, is trimmed like a plain space or a tab, while the space inside the
  // name stays. 0.1 above and 100.0 here show that both speed limits are included.
  Preset padded = store.save_custom("\u00A0  Padded name \t", 100.0, false);
  EXPECT_EQ(padded, (Preset{padded.id, "Padded name", 100.0, false, PresetKind::Custom}));
  EXPECT_TRUE(padded.id.starts_with("custom-"));
  EXPECT_EQ(names_of(store.read_file()), (std::vector<std::string>{e64, "Padded name"}));
  // symlink_status does not follow links, so even a dangling link under this name would count as a
  // leftover.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "presets.json.tmp")));
}

TEST_F(PresetStoreTest, DuplicateNamesCompareAsciiLettersWithoutCase) {
  store.save_custom("Fast Review", 2.0, true);
  // The literal is cut in two because a hex escape takes every hex digit that follows it: the "c"
  // of "cole" would become part of \x89.
  store.save_custom(
      "\xC3\x89"
      "cole",
      1.5, true);  // "École"
  struct Case {
    std::string name;
    bool duplicate;
  };
  // The name is trimmed and its ASCII letters are folded before comparing; inner spaces count, so
  // two spaces make another name. "ÉCOLE" matches "École" because the bytes of É are equal and the
  // rest folds, whereas é has other bytes than É.
  const Case cases[] = {
      {"fast review", true},
      {"  FAST REVIEW ", true},
      {"Fast  Review", false},
      {"\xC3\xA9"
       "cole",
       false},  // "école": only ASCII letters fold
      {"\xC3\x89"
       "COLE",
       true},
      {"Fast review 2x", false},  // built-in names are not compared
  };
  for (const auto& c : cases) {
    if (c.duplicate) {
      EXPECT_EQ(error_of([&] { store.save_custom(c.name, 1.0, true); }).user_message(),
                "A custom preset with that name already exists. Choose another name.")
          << c.name;
    } else {
      // These rows really are stored, so later rows are compared with them as well.
      EXPECT_NO_THROW(store.save_custom(c.name, 1.0, true)) << c.name;
    }
  }
}

// A save rewrites the whole file from the presets it has read, so anything the model does not know
// is lost, at the top level and inside a preset.
TEST_F(PresetStoreTest, SaveDropsUnknownKeysAndFixesKinds) {
  write_file(path, R"({"version":3,"presets":[{"id":"custom-5","name":"Old","speed":3,)"
                   R"("preservePitch":true,"kind":"builtIn","note":"x"}]})");
  Preset added = store.save_custom("New", 0.5, false);
  // The old preset keeps its id and its place before the new one, but is now written as custom.
  EXPECT_EQ(read_file(path),
            encode_presets({{"custom-5", "Old", 3.0, true, PresetKind::Custom}, added}));
  EXPECT_EQ(read_file(path).find("version"), std::string::npos);
}

// The same damaged file gives two different answers: the built-in id is refused by its form, while
// the custom id has to be looked up and so meets the read error.
TEST_F(PresetStoreTest, DeleteRefusesBuiltInIdsBeforeReadingTheFile) {
  const std::string corrupt = "\xFF garbage";
  write_file(path, corrupt);
  EXPECT_EQ(error_of([&] { store.delete_by_id("builtin-1"); }).user_message(),
            "Built-in presets cannot be deleted.");
  EXPECT_EQ(error_of([&] { store.delete_by_id("custom-1"); }).user_message(),
            "Could not read saved presets.");
  EXPECT_EQ(read_file(path), corrupt);
}

TEST_F(PresetStoreTest, DeleteRemovesEveryPresetWithTheExactIdAndKeepsAnEmptyList) {
  // Two presets share an id, which a file edited by hand may contain. Deleting takes both, so no
  // second call is needed.
  const Preset a{"custom-7", "A", 1.0, true, PresetKind::Custom};
  const Preset b{"custom-7", "B", 2.0, true, PresetKind::Custom};
  const Preset c{"custom-8", "C", 3.0, true, PresetKind::Custom};
  store.write_file({a, b, c});
  // Ids are compared exactly, unlike names, where the case of ASCII letters is ignored.
  EXPECT_EQ(error_of([&] { store.delete_by_id("CUSTOM-7"); }).user_message(),
            "That preset was not found.");
  store.delete_by_id("custom-7");
  EXPECT_EQ(store.read_file(), std::vector<Preset>{c});
  store.delete_by_id("custom-8");
  EXPECT_EQ(read_file(path), "{\n  \"presets\": []\n}");
  // A second delete of the same id is an error and does not quietly succeed.
  EXPECT_EQ(error_of([&] { store.delete_by_id("custom-8"); }).user_message(),
            "That preset was not found.");
}

// A change must either replace the file completely or leave it as it was. Running out of space is
// the failure used to show this.
TEST(PresetStoreFull, FailedReplacementKeepsTheOldFileAndNoTempFile) {
  TempDir dir;
  TinyFilesystem tiny(dir / "full");
  VELORA_REQUIRE_MOUNTED(tiny);
  const fs::path file = dir / "full" / "presets.json";
  // The store's file lies inside the tiny filesystem, so the mount has to exist before anything is
  // saved.
  PresetStore full{file};
  // Saved while there is still room. The preset gives the file some content to lose and the delete
  // below a valid id.
  Preset kept = full.save_custom("Kept", 1.5, true);
  const std::string before = read_file(file);
  // Must come after the first save and after the copy in before; from here on writes are expected
  // to fail for lack of space.
  tiny.fill();
  AppError save_error = error_of([&] { full.save_custom("Lost", 2.0, true); });
  EXPECT_EQ(save_error.user_message(), "Could not write presets file.");
  EXPECT_TRUE(save_error.technical());
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "full" / "presets.json.tmp")));

  // Deleting makes the list shorter and still fails, because the new list is not written over the
  // old file in place.
  EXPECT_EQ(error_of([&] { full.delete_by_id(kept.id); }).user_message(),
            "Could not write presets file.");
  EXPECT_EQ(read_file(file), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "full" / "presets.json.tmp")));
}

}  // namespace
}  // namespace velora::presets
