// The settings commands driven through velora-host, with a private configuration folder.
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace velora::test {
namespace {

// get_settings' answer when nothing was ever chosen.
constexpr const char* kNoExportDir =
    R"({"exportDir":null,"appearance":"system","window":null,"lastSpeed":null,"lastAudio":null,)"
    R"("lastPresetId":null,"keepFileDates":true,"webmVideo":"vp9","losslessWhenPossible":true})";

// Each Profile has its own temporary configuration folder, and XDG_CONFIG_HOME points the host at
// it. Calling run() again on the same Profile acts as a restart: the second host finds the files
// the first one left. run() changes no member, so two threads may call it at once.
struct Profile {
  TempDir config;
  fs::path settings() const { return config / "com.velora.desktop" / "settings.json"; }
  fs::path history() const { return config / "com.velora.desktop" / "history.json"; }
  HostRun run(const std::vector<Json>& requests) const {
    return run_host(requests, {"--log-events"}, {"XDG_CONFIG_HOME=" + config.path().string()});
  }
};

// Keeps the lines in the order they were logged, so a test can compare them with the order of its
// requests.
std::vector<std::string> settings_log(const HostRun& run) {
  std::vector<std::string> out;
  for (const auto& payload : run.events("log://log")) {
    const std::string line = payload["message"];
    if (line.find("velora_lib::commands::settings") != std::string::npos) out.push_back(line);
  }
  return out;
}

// The line must hold the marker, brackets and trailing space included; what comes before it in the
// line is cut away together with it.
std::string tail_after_target(const std::string& line) {
  const std::string marker = "[velora_lib::commands::settings] ";
  return line.substr(line.find(marker) + marker.size());
}

TEST(SettingsCommands, SaveExportDirAnswersAndStoresAsTheUserExpects) {
  Profile profile;
  TempDir media;
  const std::string folder = (media / "exports").string();
  fs::create_directory(folder);
  write_file(media / "clip.mp4", "x");

  // The order matters: request 2 stores a padded path, 4 and 5 must fail, and 6 then shows that
  // the failures left the stored folder alone.
  HostRun run = profile.run({
      request(1, "get_settings"),
      request(2, "save_export_dir", {{"exportDir", "  " + folder + " "}}),
      request(3, "get_settings"),
      request(4, "save_export_dir", {{"exportDir", (media / "clip.mp4").string()}}),
      request(5, "save_export_dir", {{"exportDir", (media / "nowhere").string()}}),
      request(6, "get_settings"),
  });
  // Compared as text, so the order of the keys and the explicit nulls are checked as well as the
  // values.
  EXPECT_EQ(json::dump(run.answer(1)["ok"]), kNoExportDir);
  // The expected answer is the default one with a single key replaced, so a save that disturbed
  // another setting would fail the comparisons below. The folder is stored without the blanks
  // around it.
  Json stored = run.answer(1)["ok"];
  stored["exportDir"] = folder;
  EXPECT_EQ(run.answer(2)["ok"], stored);
  EXPECT_EQ(run.answer(3)["ok"], stored);
  // The whole error object is compared: a path refused by these checks carries null as its
  // technical detail.
  EXPECT_EQ(run.answer(4)["err"], Json({{"code", "failed"},
                                        {"message", "The export path is not a folder."},
                                        {"technical", nullptr}}));
  EXPECT_EQ(run.answer(5)["err"], Json({{"code", "failed"},
                                        {"message", "The export folder does not exist."},
                                        {"technical", nullptr}}));
  EXPECT_EQ(run.answer(6)["ok"], stored);
  // The file holds the same object as the answer, in the indented form.
  EXPECT_EQ(read_file(profile.settings()), json::dump_pretty(stored));

  // get_settings writes no record; save_export_dir logs its argument in debug form.
  std::vector<std::string> records;
  // Three records are expected, for requests 2, 4 and 5. The argument appears with its blanks
  // still on it, and the two refused saves are logged as well.
  for (const auto& line : settings_log(run)) records.push_back(tail_after_target(line));
  EXPECT_EQ(records, (std::vector<std::string>{
                         "save_export_dir=Some(\"  " + folder + " \")",
                         "save_export_dir=Some(\"" + (media / "clip.mp4").string() + "\")",
                         "save_export_dir=Some(\"" + (media / "nowhere").string() + "\")",
                     }));

  // Null, an absent key and blanks all clear the setting.
  const std::pair<int, Json> clears[] = {
      {1, Json({{"exportDir", nullptr}})}, {2, Json::object()}, {3, Json({{"exportDir", " \t "}})}};
  // Request 0 stores a folder first, so there is something to clear in each round although the
  // rounds share one profile. The ids 1 to 3 differ from 0 and 9, which keeps the three answers
  // apart.
  for (const auto& [id, args] : clears) {
    HostRun again = profile.run({request(0, "save_export_dir", {{"exportDir", folder}}),
                                 request(id, "save_export_dir", args), request(9, "get_settings")});
    EXPECT_EQ(json::dump(again.answer(id)["ok"]), kNoExportDir) << args;
    EXPECT_EQ(json::dump(again.answer(9)["ok"]), kNoExportDir) << args;
    // Clearing leaves a complete file of defaults behind; it does not delete settings.json.
    EXPECT_EQ(read_file(profile.settings()), json::dump_pretty(json::parse_strict(kNoExportDir)));
  }
  // A missing key is logged as None, not as an error about the arguments.
  HostRun none = profile.run({request(1, "save_export_dir", Json::object())});
  EXPECT_EQ(tail_after_target(settings_log(none).at(0)), "save_export_dir=None");
}

TEST(SettingsCommands, CorruptFileFailsBothCommandsAndIsNeverOverwritten) {
  struct Case {
    std::string content;
    std::string message;
  };
  // The three contents fail at different points: the first is not JSON, the second is JSON with a
  // value of the wrong type, and the third holds the byte FF, which is not valid UTF-8 and so
  // gives the reading error instead.
  const Case cases[] = {
      {"exportDir = /tmp", "Settings file is invalid. Fix or delete settings.json."},
      {R"({"exportDir":true})", "Settings file is invalid. Fix or delete settings.json."},
      {"{\"exportDir\":\"\xFF\"}", "Could not read settings."},
  };
  for (const auto& c : cases) {
    Profile profile;
    write_file(profile.settings(), c.content);
    // Neither save has a bad argument: null asks for clearing and "/" is a folder that exists.
    // Their failure can therefore come only from the settings file already there.
    HostRun run = profile.run({request(1, "get_settings"),
                               request(2, "save_export_dir", {{"exportDir", nullptr}}),
                               request(3, "save_export_dir", {{"exportDir", "/"}})});
    for (int id : {1, 2, 3}) {
      EXPECT_EQ(run.answer(id)["err"]["message"], c.message) << c.content;
      EXPECT_TRUE(run.answer(id)["err"]["technical"].is_string()) << c.content;
    }
    EXPECT_EQ(read_file(profile.settings()), c.content);
    // No temporary file is left (the lock file stays).
    for (const auto& entry : fs::directory_iterator(profile.settings().parent_path())) {
      const std::string name = entry.path().filename();
      EXPECT_TRUE(name == "settings.json" || name == "settings.json.lock") << name;
    }
  }
}

// The window's remembered choices: each key given is set, null clears it, absent keys stay, and
// the export folder is never touched; an unknown value is refused and nothing is written.
TEST(SettingsCommands, TwoProcessesChangingSettingsAtOnceLoseNoChange) {
  Profile profile;
  TempDir media;
  constexpr int kSaves = 100;
  const auto folder = [&](int i) { return (media / fmt::format("out {}", i)).string(); };
  // A save refuses a folder that does not exist, so all 101 of them, 0 to 100, are made before a
  // host starts.
  for (int i = 0; i <= kSaves; ++i) fs::create_directories(folder(i));
  // Gives both settings a value before the race. From here on, a null in any answer would mean
  // that one host had written over the other's setting.
  HostRun first = profile.run({request(1, "save_export_dir", {{"exportDir", folder(0)}}),
                               request(2, "save_preferences", {{"change", {{"lastSpeed", 0.5}}}})});
  ASSERT_TRUE(first.answer(2)["ok"].is_object());

  // One host changes the export folder while another changes the last speed.
  std::vector<Json> folders;
  // Both lists use the ids 1 to 100; the answers cannot mix because each list goes to its own
  // host.
  std::vector<Json> speeds;
  for (int i = 1; i <= kSaves; ++i) {
    folders.push_back(request(i, "save_export_dir", {{"exportDir", folder(i)}}));
    speeds.push_back(request(i, "save_preferences", {{"change", {{"lastSpeed", i}}}}));
  }
  HostRun runs[2];
  // Each thread writes its own element of runs, so no lock is needed here. The results may be read
  // only after join(), which also keeps the captured lists alive long enough.
  std::thread other([&] { runs[1] = profile.run(speeds); });
  runs[0] = profile.run(folders);
  other.join();
  for (const HostRun& run : runs) {
    for (int i = 1; i <= kSaves; ++i) {
      const Json ok = run.answer(i)["ok"];
      ASSERT_TRUE(ok.is_object()) << i << " " << json::dump(run.answer(i));
      // Neither change ever finds the other one's undone.
      EXPECT_TRUE(ok["exportDir"].is_string()) << i;
      EXPECT_TRUE(ok["lastSpeed"].is_number()) << i;
    }
  }
  const Json stored = Json::parse(read_file(profile.settings()));
  // Both final values must survive. If a host wrote back a copy it had read too early, the other's
  // setting would go back: a folder save that read speed 99 and wrote after speed 100 was stored
  // would leave 99 in the file.
  EXPECT_EQ(stored["exportDir"], folder(kSaves));
  EXPECT_EQ(stored["lastSpeed"], kSaves);
  for (const auto& entry : fs::directory_iterator(profile.settings().parent_path())) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name == "settings.json" || name == "settings.json.lock") << name;
  }
}

TEST(SettingsCommands, AFileOverOneMebibyteIsRefusedAsInvalidAndKept) {
  Profile profile;
  // The text is valid JSON, since leading blanks are allowed, so only its size can be the reason
  // for refusal. The object takes 19 bytes: 1048576 + 19 = 1048595, the number in the expected
  // message.
  const std::string content = std::string(1024 * 1024, ' ') + R"({"exportDir": null})";
  write_file(profile.settings(), content);
  HostRun run = profile.run(
      {request(1, "get_settings"), request(2, "save_export_dir", {{"exportDir", nullptr}})});
  for (int id : {1, 2}) {
    const Json err = run.answer(id)["err"];
    EXPECT_EQ(err["message"], "Settings file is invalid. Fix or delete settings.json.") << id;
    EXPECT_EQ(err["technical"], "the file holds 1048595 bytes; at most 1048576 are read") << id;
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of a megabyte each.
  EXPECT_TRUE(read_file(profile.settings()) == content);
}

TEST(SettingsCommands, AnExportFolderPathTooLongIsSaidToBeSo) {
  Profile profile;
  TempDir media;
  const DeepFile deep(media.path(), 4274, "inside.txt", "x");
  // Request 1 names the folder around a deeply nested file. Request 2 adds a single name of 300
  // bytes, more than the 255 that Linux filesystems commonly allow. Both must get the message
  // about length, not the one about a missing folder.
  HostRun run = profile.run(
      {request(1, "save_export_dir", {{"exportDir", deep.path().parent_path().string()}}),
       request(2, "save_export_dir", {{"exportDir", (media / std::string(300, 'n')).string()}})});
  for (int id : {1, 2}) {
    EXPECT_EQ(run.answer(id)["err"]["message"], "The path is too long.") << id;
  }
  // A refused first save does not even create the settings file.
  EXPECT_FALSE(fs::exists(profile.settings()));
}

TEST(SettingsCommands, SavePreferencesMergesWhatThePageRemembers) {
  Profile profile;
  // Position decides, not the id: get_settings has id 7 but comes last, after all six refused
  // changes, so its answer shows whether any of them left a trace.
  HostRun run = profile.run({
      request(1, "save_preferences",
              {{"change", {{"lastSpeed", 2.0}, {"lastAudio", "follow-speed"}}}}),
      request(2, "save_preferences",
              {{"change",
                {{"appearance", "dark"},
                 {"lastPresetId", "builtin-fast-review"},
                 {"keepFileDates", false},
                 {"webmVideo", "av1"},
                 {"losslessWhenPossible", false}}}}),
      request(3, "save_preferences", {{"change", {{"lastPresetId", nullptr}}}}),
      request(4, "save_preferences", {{"change", {{"appearance", "purple"}}}}),
      request(5, "save_preferences", {{"change", {{"lastSpeed", -1}}}}),
      request(6, "save_preferences", {{"change", {{"lastAudio", "loud"}}}}),
      request(8, "save_preferences", {{"change", {{"keepFileDates", "no"}}}}),
      request(9, "save_preferences", {{"change", {{"webmVideo", "h266"}}}}),
      request(10, "save_preferences", {{"change", {{"losslessWhenPossible", "yes"}}}}),
      request(7, "get_settings"),
  });
  // As text, 2.0 and 2 differ, so this also fixes how a whole-number speed is written.
  EXPECT_EQ(
      json::dump(run.answer(1)["ok"]),
      R"({"exportDir":null,"appearance":"system","window":null,"lastSpeed":2.0,)"
      R"("lastAudio":"follow-speed","lastPresetId":null,"keepFileDates":true,"webmVideo":"vp9",)"
      R"("losslessWhenPossible":true})");
  // Checked on the answer to request 2, because request 3 clears the preset again.
  EXPECT_EQ(run.answer(2)["ok"]["lastPresetId"], "builtin-fast-review");
  // The speed and audio from request 1 are still here after request 2, which did not name them,
  // and request 3 resets only lastPresetId.
  const std::string expected =
      R"({"exportDir":null,"appearance":"dark","window":null,"lastSpeed":2.0,)"
      R"("lastAudio":"follow-speed","lastPresetId":null,"keepFileDates":false,"webmVideo":"av1",)"
      R"("losslessWhenPossible":false})";
  EXPECT_EQ(json::dump(run.answer(3)["ok"]), expected);
  // Unknown words, a negative speed and a text in place of a boolean are all answered with an
  // error.
  for (int id : {4, 5, 6, 8, 9, 10}) EXPECT_TRUE(run.answer(id).contains("err")) << id;
  EXPECT_EQ(json::dump(run.answer(7)["ok"]), expected);
  EXPECT_EQ(read_file(profile.settings()), json::dump_pretty(json::parse_strict(expected)));
}

// Only a completed entry has an output path and only a failed one has an error; "cancelled" leaves
// both null. For example, "a" with "completed" gives "/v/a-1.5x.mp4". All entries share the same
// time, so tests that check order rely on position.
Json history_entry(const std::string& id, const std::string& status) {
  return {{"id", id},
          {"at", 1765000000000.0},
          {"fileName", id + ".mp4"},
          {"speed", 1.5},
          {"status", status},
          {"outputPath", status == "completed" ? Json("/v/" + id + "-1.5x.mp4") : Json(nullptr)},
          {"error", status == "failed" ? Json("Could not process this video.") : Json(nullptr)},
          {"audio", "keep-pitch"}};
}

// History outlives the window: entries added by one start are there at the next, newest first,
// at most 500, and "Clear" empties the file.
TEST(HistoryCommands, HistoryIsKeptBetweenStartsNewestFirstAndCapped) {
  Profile profile;
  const Json first = Json::array({history_entry("b", "failed"), history_entry("a", "completed")});
  // Request 3 sends an entry with nothing but an id, which is refused for its missing fields.
  HostRun one =
      profile.run({request(1, "get_history"), request(2, "add_history", {{"entries", first}}),
                   request(3, "add_history", {{"entries", {{{"id", "x"}}}}})});
  EXPECT_EQ(one.answer(1)["ok"], Json::array());
  // The answer to add_history is the whole list as it now stands, not just a confirmation.
  EXPECT_EQ(one.answer(2)["ok"], first);
  EXPECT_TRUE(one.answer(3).contains("err"));

  Json many = Json::array();
  // 499 new entries and the 2 stored ones make 501, exactly one over the limit.
  for (int i = 0; i < 499; ++i) many.push_back(history_entry("n" + std::to_string(i), "cancelled"));
  HostRun two =
      profile.run({request(1, "get_history"), request(2, "add_history", {{"entries", many}}),
                   request(3, "get_history")});
  EXPECT_EQ(two.answer(1)["ok"], first);
  const Json kept = two.answer(3)["ok"];
  ASSERT_EQ(kept.size(), 500u);
  // A batch goes in front of the stored entries and keeps its own order, so the first one sent is
  // the first one kept.
  EXPECT_EQ(kept.front()["id"], "n0");
  EXPECT_EQ(kept.back()["id"], "b");  // "a", the oldest, made room

  HostRun three = profile.run({request(1, "clear_history"), request(2, "get_history")});
  EXPECT_EQ(three.answer(1)["ok"], nullptr);
  EXPECT_EQ(three.answer(2)["ok"], Json::array());
  // The file stays in place as an empty list.
  EXPECT_EQ(read_file(profile.history()), "[]");
}

// A history file that is not a history is kept aside as history.json.bad, History starts empty
// with a warning in the log, and the next run's entries are stored afresh.
TEST(HistoryCommands, JunkHistoryIsKeptAsideAndHistoryStartsEmpty) {
  // Four ways to be unreadable: not JSON, an object where a list belongs, an entry with a number
  // as its id and the other fields missing, and a byte that is not UTF-8.
  for (const std::string& junk : {std::string("not json at all"), std::string(R"({"a":1})"),
                                  std::string("[{\"id\":1}]"), std::string("[\"\xFF\"]")}) {
    Profile profile;
    write_file(profile.history(), junk);
    // A good settings file sits beside the junk, to show that a broken history does not affect the
    // settings. Loading does not require "/kept" to exist.
    write_file(profile.settings(), R"({"exportDir":"/kept"})");
    HostRun run = profile.run(
        {request(1, "get_history"),
         request(2, "add_history", {{"entries", Json::array({history_entry("c", "completed")})}}),
         request(3, "get_settings")});
    EXPECT_EQ(run.answer(1)["ok"], Json::array()) << junk;
    EXPECT_EQ(read_file(profile.history().string() + ".bad"), junk);
    // Only the new entry is there; nothing from the junk is carried over.
    EXPECT_EQ(run.answer(2)["ok"].size(), 1u) << junk;
    EXPECT_EQ(run.answer(3)["ok"]["exportDir"], "/kept");
    bool warned = false;
    for (const auto& payload : run.events("log://log")) {
      const std::string line = payload["message"];
      // The level and the text must stand in the same line, so an unrelated warning does not
      // count.
      warned = warned || (line.find("[WARN]") != std::string::npos &&
                          line.find("history unreadable") != std::string::npos);
    }
    EXPECT_TRUE(warned) << junk;
  }
}

}  // namespace
}  // namespace velora::test
