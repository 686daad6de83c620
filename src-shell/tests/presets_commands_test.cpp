// The preset commands driven through velora-host, with a private configuration folder.
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace velora::test {
namespace {

// The text is compared with dumped answers character by character, so key order, the missing
// spaces and the number form (1.0, not 1) all count. A new built-in preset changes this list and
// also the size and index that the save test expects.
constexpr const char* kBuiltIns =
    R"([{"id":"builtin-0.75","name":"Slow review 0.75x","speed":0.75,"preservePitch":true,"kind":"builtIn"},)"
    R"({"id":"builtin-1","name":"Normal 1x","speed":1.0,"preservePitch":true,"kind":"builtIn"},)"
    R"({"id":"builtin-1.25","name":"Course 1.25x","speed":1.25,"preservePitch":true,"kind":"builtIn"},)"
    R"({"id":"builtin-1.5","name":"Faster 1.5x","speed":1.5,"preservePitch":true,"kind":"builtIn"},)"
    R"({"id":"builtin-2","name":"Fast review 2x","speed":2.0,"preservePitch":true,"kind":"builtIn"}])";

// Expected both for JSON of the wrong shape and for a file over the size limit. A file that is not
// valid UTF-8 gives another message.
constexpr const char* kInvalid = "Saved presets file is invalid. Fix or delete presets.json.";

// Each Profile owns a temporary folder and hands it to the host as XDG_CONFIG_HOME. Runs made
// through one Profile therefore see the same presets.json, which is how the tests carry state from
// one process to the next.
struct Profile {
  TempDir config;
  fs::path folder() const { return config / "com.velora.desktop"; }
  fs::path presets() const { return folder() / "presets.json"; }
  HostRun run(const std::vector<Json>& requests, const std::vector<std::string>& args = {}) const {
    return run_host(requests, args, {"XDG_CONFIG_HOME=" + config.path().string()});
  }
};

// Collects the messages in the order the host sent them. The tests that read the log start the
// host with --log-events.
std::vector<std::string> log_messages(const HostRun& run) {
  std::vector<std::string> out;
  for (const auto& payload : run.events("log://log")) out.push_back(payload["message"]);
  return out;
}

// The files the stores leave in the configuration folder besides their own: the lock files only.
std::vector<std::string> leftovers(const fs::path& folder, const std::string& stored) {
  std::vector<std::string> out;
  // The iterator throws when the folder does not exist, so call this only after a host run or
  // write_file has put something there. Its order is unspecified, which does not matter while
  // callers compare with an empty list.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename();
    if (name != stored && name != stored + ".lock") out.push_back(name);
  }
  return out;
}

// Matches the end of a line only, so whatever the logger puts before the level may vary. The size
// check has to come first: for a 3-character line and a 5-character tail the unsigned subtraction
// would wrap round and compare would throw.
bool logged(const HostRun& run, const std::string& tail) {
  for (const auto& line : log_messages(run)) {
    if (line.size() >= tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

// Two host processes work on one profile. The second can only delete the preset if the first
// really put it on disk, since no memory is shared between them.
TEST(PresetCommands, SaveListAndDeleteACustomPreset) {
  Profile profile;
  // The list is asked for before and after the save, so the same run shows the state without a
  // file and with one. The name has outer spaces to show where trimming takes place.
  HostRun first =
      profile.run({request(1, "list_presets"),
                   request(2, "save_preset",
                           {{"name", "  Lecture "}, {"speed", 1.75}, {"preservePitch", false}}),
                   request(3, "list_presets")},
                  {"--log-events"});
  EXPECT_EQ(json::dump(first.answer(1)), std::string(R"({"id":1,"ok":)") + kBuiltIns + "}");
  const Json saved = first.answer(2)["ok"];
  // Fatal, because the lines below index into the object. On failure the host's whole output is
  // printed.
  ASSERT_TRUE(saved.is_object()) << first.process.out;
  // The host makes the id, so every later expectation is built around the value it returned.
  const std::string id = saved["id"];
  EXPECT_TRUE(id.starts_with("custom-"));
  EXPECT_EQ(json::dump(saved),
            R"({"id":")" + id +
                R"(","name":"Lecture","speed":1.75,"preservePitch":false,"kind":"custom"})");
  const Json listed = first.answer(3)["ok"];
  // Five built-ins and one custom preset. The custom one comes after them, hence index 5.
  ASSERT_EQ(listed.size(), 6u);
  EXPECT_EQ(listed[5], saved);
  // The file is indented by two spaces and has no newline at the end, unlike the compact form used
  // in answers.
  EXPECT_EQ(read_file(profile.presets()),
            "{\n  \"presets\": [\n    {\n      \"id\": \"" + id +
                "\",\n      \"name\": \"Lecture\",\n      \"speed\": 1.75,\n"
                "      \"preservePitch\": false,\n      \"kind\": \"custom\"\n    }\n  ]\n}");
  EXPECT_EQ(leftovers(profile.folder(), "presets.json"), std::vector<std::string>{});
  // The command logs the name as it arrived: two spaces before it, and after it one of its own
  // plus the separator. The store's line further down has the trimmed name, so the two lines also
  // show that trimming happens between them.
  EXPECT_TRUE(logged(first,
                     "[INFO][velora_lib::commands::presets] save_preset name=  Lecture  "
                     "speed=1.75 pitch=false"));
  EXPECT_TRUE(logged(
      first, "[INFO][velora_lib::presets::store] saved custom preset id=" + id + " name=Lecture"));

  // A fresh process, so the preset has to be found through the file.
  HostRun second = profile.run(
      {request(1, "delete_preset", {{"id", id}}), request(2, "list_presets")}, {"--log-events"});
  EXPECT_EQ(json::dump(second.answer(1)), R"({"id":1,"ok":null})");
  EXPECT_EQ(json::dump(second.answer(2)["ok"]), kBuiltIns);
  // Deleting the last preset leaves a file with an empty list; the file itself stays.
  EXPECT_EQ(read_file(profile.presets()), "{\n  \"presets\": []\n}");
  EXPECT_TRUE(logged(second, "[INFO][velora_lib::commands::presets] delete_preset id=" + id));
  EXPECT_TRUE(logged(second, "[INFO][velora_lib::presets::store] deleted custom preset id=" + id));
}

// Refusals made by the preset rules arrive as an object with a code and a message, while an
// argument of the wrong type arrives as a plain string. The page has to handle both shapes.
TEST(PresetCommands, RefusalsReachThePageAsCommandErrors) {
  Profile profile;
  // The order matters: request 2 is a duplicate only because request 1 was stored before it. In
  // request 3 the speed of 5 is within the limits, so the blank name alone causes the refusal.
  HostRun run = profile.run({
      request(1, "save_preset", {{"name", "Twice"}, {"speed", 2}, {"preservePitch", true}}),
      request(2, "save_preset", {{"name", "TWICE"}, {"speed", 2}, {"preservePitch", true}}),
      request(3, "save_preset", {{"name", " "}, {"speed", 5}, {"preservePitch", true}}),
      request(4, "save_preset", {{"name", "Slow"}, {"speed", 0.05}, {"preservePitch", true}}),
      request(5, "delete_preset", {{"id", "builtin-2"}}),
      request(6, "delete_preset", {{"id", "custom-1"}}),
      request(7, "save_preset", {{"name", "Text"}, {"speed", "fast"}, {"preservePitch", true}}),
  });
  // The speed was sent as the integer 2; the command accepts it as a number.
  EXPECT_EQ(run.answer(1)["ok"]["speed"], 2.0);
  const std::pair<int, const char*> refusals[] = {
      {2, "A custom preset with that name already exists. Choose another name."},
      {3, "Preset name cannot be empty."},
      {4, "Speed must be between 0.1x and 100x."},
      {5, "Built-in presets cannot be deleted."},
      {6, "That preset was not found."},
  };
  for (const auto& [id, message] : refusals) {
    // The whole object is compared, so an extra key would fail too. The technical part is null
    // because no file or system error lies behind these refusals.
    Json expected = {{"code", "failed"}, {"message", message}, {"technical", nullptr}};
    EXPECT_EQ(run.answer(id)["err"], expected) << id;
  }
  const Json bad_arg = run.answer(7)["err"];
  ASSERT_TRUE(bad_arg.is_string());
  EXPECT_TRUE(
      bad_arg.get<std::string>().starts_with("invalid args `speed` for command `save_preset`: "))
      << bad_arg;
  // Only request 1 may have left anything on disk.
  EXPECT_EQ(Json::parse(read_file(profile.presets()))["presets"].size(), 1u);
}

// A damaged file may still hold presets the user wants to rescue, so saving and deleting must fail
// before they write anything.
TEST(PresetCommands, CorruptFileFailsEveryCommandAndIsNeverOverwritten) {
  struct Case {
    std::string content;
    std::string message;
  };
  // The first file is sound JSON whose preset lacks keys. The second has the byte 0xC0, which
  // cannot occur in UTF-8, so it already fails as text and gets the message about reading.
  const Case cases[] = {
      {R"({"presets":[{"id":"custom-1","name":"A"}]})", kInvalid},
      {"{\"presets\":[],\"x\":\"\xC0\"}", "Could not read saved presets."},
  };
  for (const auto& c : cases) {
    Profile profile;
    write_file(profile.presets(), c.content);
    HostRun run = profile.run({
        request(1, "list_presets"),
        request(2, "save_preset", {{"name", "B"}, {"speed", 1}, {"preservePitch", true}}),
        request(3, "delete_preset", {{"id", "custom-1"}}),
        request(4, "delete_preset", {{"id", "builtin-1"}}),
    });
    // Request 4 is left out here: a built-in id is refused without looking at the file, so its
    // message is the same in both cases.
    for (int id : {1, 2, 3}) {
      const Json err = run.answer(id)["err"];
      EXPECT_EQ(err["message"], c.message) << id;
      EXPECT_EQ(err["code"], "failed");
      EXPECT_TRUE(err["technical"].is_string()) << id;
    }
    EXPECT_EQ(run.answer(4)["err"]["message"], "Built-in presets cannot be deleted.");
    // A save and a delete have been tried by now, yet the bytes must be the ones written at the
    // start.
    EXPECT_EQ(read_file(profile.presets()), c.content);
    EXPECT_EQ(leftovers(profile.folder(), "presets.json"), std::vector<std::string>{});
  }
}

// Each save reads the file, adds a preset and writes the whole list back. Without a lock across
// these steps, two hosts could read the same list and the later write would drop the other's
// preset.
TEST(PresetCommands, TwoProcessesSavingAtOnceLoseNoPreset) {
  Profile profile;
  constexpr int kSaves = 100;
  std::vector<Json> requests[2];
  for (int p = 0; p < 2; ++p) {
    for (int i = 1; i <= kSaves; ++i) {
      // The names run from "A 1" to "A 100" and from "B 1" to "B 100", so no save can be refused
      // as a duplicate and any missing preset is a lost one.
      requests[p].push_back(request(i, "save_preset",
                                    {{"name", fmt::format("{} {}", p == 0 ? "A" : "B", i)},
                                     {"speed", 1.5},
                                     {"preservePitch", true}}));
    }
  }
  // Two hosts sharing the configuration folder, as the window and a terminal run do.
  HostRun runs[2];
  // Each thread writes its own element of runs, and both are read only after the join, so the
  // array needs no lock.
  std::thread other([&] { runs[1] = profile.run(requests[1]); });
  runs[0] = profile.run(requests[0]);
  other.join();
  for (const HostRun& run : runs) {
    // Fatal, because the id lookups further down index into these answers.
    for (int i = 1; i <= kSaves; ++i) ASSERT_TRUE(run.answer(i)["ok"].is_object()) << i;
  }

  const Json stored = Json::parse(read_file(profile.presets()))["presets"];
  ASSERT_EQ(stored.size(), 2u * kSaves);
  std::set<std::string> names;
  // Ids come from the clock in milliseconds, so two hosts could pick the same one at the same
  // moment. 200 distinct ids show that this was avoided.
  std::set<std::string> ids;
  for (const Json& preset : stored) {
    names.insert(preset["name"].get<std::string>());
    ids.insert(preset["id"].get<std::string>());
  }
  EXPECT_EQ(names.size(), 2u * kSaves);
  EXPECT_EQ(ids.size(), 2u * kSaves);
  // Every answer named a preset that is on disk.
  for (const HostRun& run : runs) {
    for (int i = 1; i <= kSaves; ++i) EXPECT_EQ(ids.count(run.answer(i)["ok"]["id"]), 1u) << i;
  }
  EXPECT_EQ(leftovers(profile.folder(), "presets.json"), std::vector<std::string>{});
}

// The limit applies to saving as well as listing; a save that ignored it would replace the file it
// could not read.
TEST(PresetCommands, AFileOverOneMebibyteIsRefusedAsInvalidAndKept) {
  Profile profile;
  // 1048576 spaces and 15 bytes of JSON make the 1048591 in the expected text. The content would
  // be a valid empty preset file if it were shorter, so only its size can cause the refusal.
  const std::string content = std::string(1024 * 1024, ' ') + R"({"presets": []})";
  write_file(profile.presets(), content);
  HostRun run = profile.run({
      request(1, "list_presets"),
      request(2, "save_preset", {{"name", "A"}, {"speed", 1}, {"preservePitch", true}}),
  });
  for (int id : {1, 2}) {
    const Json err = run.answer(id)["err"];
    EXPECT_EQ(err["message"], kInvalid) << id;
    EXPECT_EQ(err["technical"], "the file holds 1048591 bytes; at most 1048576 are read") << id;
  }
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of a mebibyte each.
  EXPECT_TRUE(read_file(profile.presets()) == content);
}

// The settings commands are asked too, because they need the same folder and must report the same
// message.
TEST(PresetCommands, UnusableConfigFolderIsReported) {
  TempDir root;
  // A plain file stands where the configuration folder should be, so no folder can be created
  // below it, whatever rights the test runs with.
  write_file(root / "not-a-folder", "x");
  HostRun run = run_host({request(1, "list_presets"), request(2, "get_settings"),
                          request(3, "save_export_dir", {{"exportDir", nullptr}})},
                         {}, {"XDG_CONFIG_HOME=" + (root / "not-a-folder").string()});
  for (int id : {1, 2, 3}) {
    EXPECT_EQ(run.answer(id)["err"]["message"], "Could not create the app config folder.") << id;
    EXPECT_TRUE(run.answer(id)["err"]["technical"].is_string()) << id;
  }
}

}  // namespace
}  // namespace velora::test
