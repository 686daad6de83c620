// The settings commands driven through velora-host, with a private configuration folder.
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace velora::test {
namespace {

struct Profile {
  TempDir config;
  fs::path settings() const { return config / "com.velora.desktop" / "settings.json"; }
  HostRun run(const std::vector<Json>& requests) const {
    return run_host(requests, {"--log-events"}, {"XDG_CONFIG_HOME=" + config.path().string()});
  }
};

std::vector<std::string> settings_log(const HostRun& run) {
  std::vector<std::string> out;
  for (const auto& payload : run.events("log://log")) {
    const std::string line = payload["message"];
    if (line.find("velora_lib::commands::settings") != std::string::npos) out.push_back(line);
  }
  return out;
}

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

  HostRun run = profile.run({
      request(1, "get_settings"),
      request(2, "save_export_dir", {{"exportDir", "  " + folder + " "}}),
      request(3, "get_settings"),
      request(4, "save_export_dir", {{"exportDir", (media / "clip.mp4").string()}}),
      request(5, "save_export_dir", {{"exportDir", (media / "nowhere").string()}}),
      request(6, "get_settings"),
  });
  EXPECT_EQ(json::dump(run.answer(1)["ok"]), R"({"exportDir":null})");
  const Json stored = {{"exportDir", folder}};
  EXPECT_EQ(run.answer(2)["ok"], stored);
  EXPECT_EQ(run.answer(3)["ok"], stored);
  EXPECT_EQ(run.answer(4)["err"], Json({{"code", "failed"},
                                        {"message", "The export path is not a folder."},
                                        {"technical", nullptr}}));
  EXPECT_EQ(run.answer(5)["err"], Json({{"code", "failed"},
                                        {"message", "The export folder does not exist."},
                                        {"technical", nullptr}}));
  EXPECT_EQ(run.answer(6)["ok"], stored);
  EXPECT_EQ(read_file(profile.settings()),
            "{\n  \"exportDir\": " + json::dump(Json(folder)) + "\n}");

  // get_settings writes no record; save_export_dir logs its argument in debug form.
  std::vector<std::string> records;
  for (const auto& line : settings_log(run)) records.push_back(tail_after_target(line));
  EXPECT_EQ(records, (std::vector<std::string>{
                         "save_export_dir=Some(\"  " + folder + " \")",
                         "save_export_dir=Some(\"" + (media / "clip.mp4").string() + "\")",
                         "save_export_dir=Some(\"" + (media / "nowhere").string() + "\")",
                     }));

  // Null, an absent key and blanks all clear the setting.
  const std::pair<int, Json> clears[] = {
      {1, Json({{"exportDir", nullptr}})}, {2, Json::object()}, {3, Json({{"exportDir", " \t "}})}};
  for (const auto& [id, args] : clears) {
    HostRun again = profile.run({request(0, "save_export_dir", {{"exportDir", folder}}),
                                 request(id, "save_export_dir", args), request(9, "get_settings")});
    EXPECT_EQ(json::dump(again.answer(id)["ok"]), R"({"exportDir":null})") << args;
    EXPECT_EQ(json::dump(again.answer(9)["ok"]), R"({"exportDir":null})") << args;
    EXPECT_EQ(read_file(profile.settings()), "{\n  \"exportDir\": null\n}");
  }
  HostRun none = profile.run({request(1, "save_export_dir", Json::object())});
  EXPECT_EQ(tail_after_target(settings_log(none).at(0)), "save_export_dir=None");
}

TEST(SettingsCommands, CorruptFileFailsBothCommandsAndIsNeverOverwritten) {
  struct Case {
    std::string content;
    std::string message;
  };
  const Case cases[] = {
      {"exportDir = /tmp", "Settings file is invalid. Fix or delete settings.json."},
      {R"({"exportDir":true})", "Settings file is invalid. Fix or delete settings.json."},
      {"{\"exportDir\":\"\xFF\"}", "Could not read settings."},
  };
  for (const auto& c : cases) {
    Profile profile;
    write_file(profile.settings(), c.content);
    HostRun run = profile.run({request(1, "get_settings"),
                               request(2, "save_export_dir", {{"exportDir", nullptr}}),
                               request(3, "save_export_dir", {{"exportDir", "/"}})});
    for (int id : {1, 2, 3}) {
      EXPECT_EQ(run.answer(id)["err"]["message"], c.message) << c.content;
      EXPECT_TRUE(run.answer(id)["err"]["technical"].is_string()) << c.content;
    }
    EXPECT_EQ(read_file(profile.settings()), c.content);
    EXPECT_FALSE(fs::exists(profile.settings().parent_path() / "settings.json.tmp"));
  }
}

}  // namespace
}  // namespace velora::test
