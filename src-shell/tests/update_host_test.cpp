// The update end to end through the host: a feed on 127.0.0.1 with a signed archive updates an
// unpacked release folder whose program is the running host itself.
#include <signal.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/host_session.hpp"
#include "support/http_server.hpp"
#include "support/update_fixtures.hpp"
#include "updater/updater.hpp"

namespace velora::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Kind = TarEntry::Kind;

TEST(UpdateHost, ASignedFeedUpdatesAnUnpackedReleaseFolder) {
  TempDir dir;
  LoopbackHttpServer server;
  MinisignKeys keys(dir / "keys");
  MinisignKeys other(dir / "other-keys");

  // The unpacked release 1.0.0 whose folder is the running program's: a hard link to the host
  // (the update replaces the folder's entries, never the program file itself), or a copy.
  const fs::path release = dir / "velora-1.0.0-linux-x86_64";
  fs::create_directories(release / "resources");
  std::error_code linked;
  fs::create_hard_link(VELORA_UPDATE_HOST_PATH, release / "velora-host", linked);
  if (linked) fs::copy_file(VELORA_UPDATE_HOST_PATH, release / "velora-host");
  write_file(release / "resources" / "old.txt", "old");

  const std::string top = "velora/";  // as the release archive has it
  const std::string archive = make_tar_gz({
      {top, Kind::Folder, "", "", 0755},
      {top + "velora-host", Kind::File, "#!/bin/sh\necho velora-host 1.1.0\n", "", 0755},
      {top + "velora", Kind::File, "#!/bin/sh\necho velora 1.1.0\n", "", 0755},
      {top + "resources/", Kind::Folder, "", "", 0755},
      {top + "resources/new.txt", Kind::File, std::string(70000, 'n'), "", 0644},
  });
  auto serve = [&](const std::string& signature) {
    Json feed = {{"version", "1.1.0"},
                 {"notes", "Faster previews"},
                 {"pub_date", "2025-03-01T00:05:00Z"},
                 {"platforms",
                  {{updater::build_target(),
                    {{"url", server.url("/velora-1.1.0-linux-x86_64.tar.gz")},
                     {"signature", base64(signature)}}}}}};
    server.answer("/updater-v1/latest.json", HttpAnswer::make(200, "OK", json::dump(feed)));
    server.answer("/velora-1.1.0-linux-x86_64.tar.gz", HttpAnswer::make(200, "OK", archive));
  };

  HostSession host({(release / "velora-host").string(), "--update-base-url", server.base(),
                    "--update-public-key", keys.public_key_base64()});
  const std::string before = tree_listing(release);

  // An archive signed with another key is refused and changes nothing.
  serve(other.sign(archive));
  host.send(request(1, "check_app_update"));
  auto offer = host.answer(1, 30s);
  ASSERT_TRUE(offer);
  EXPECT_EQ(
      json::dump((*offer)["ok"]),
      R"({"version":"1.1.0","currentVersion":"1.0.0","notes":"Faster previews","date":"2025-03-01 0:05:00.0 +00:00:00"})");
  host.send(request(2, "install_app_update"));
  auto refused = host.answer(2, 60s);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["err"],
            "The signature was created with a different key than the one provided");
  EXPECT_EQ(host.events("update-download-finished").size(), 1u);
  EXPECT_EQ(tree_listing(release), before);
  host.send(request(3, "install_app_update"));
  auto again = host.answer(3, 30s);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["err"], "No pending update. Check for updates first.");

  // Signed with the key the build trusts: installed.
  serve(keys.sign(archive, false, release_comment("1.1.0")));
  host.send(request(4, "check_app_update"));
  ASSERT_TRUE(host.answer(4, 30s));
  host.send(request(5, "install_app_update"));
  auto installed = host.answer(5, 60s);
  ASSERT_TRUE(installed);
  EXPECT_EQ(json::dump(*installed), R"({"id":5,"ok":null})");
  EXPECT_EQ(host.finish(), 0);  // the running host goes on with the old code until it ends

  const auto progress = host.events("update-download-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(),
            (Json{{"downloaded", archive.size()}, {"contentLength", archive.size()}}));
  EXPECT_EQ(host.events("update-download-finished").size(), 2u);

  EXPECT_EQ(run_process({(release / "velora-host").string()}).out, "velora-host 1.1.0\n");
  EXPECT_EQ(run_process({(release / "velora").string()}).out, "velora 1.1.0\n");
  EXPECT_EQ(read_file(release / "resources" / "new.txt").size(), 70000u);
  EXPECT_FALSE(fs::exists(release / "resources" / "old.txt"));
  EXPECT_EQ(folder_names(dir.path()),
            (std::vector<std::string>{"keys", "other-keys", "velora-1.0.0-linux-x86_64"}));

  const std::string log = read_file(log_file());
  EXPECT_THAT(log, HasSubstr("[INFO][velora_lib::commands::updater] check_app_update "
                             "current=1.0.0 endpoint=" +
                             server.base() + "/updater-v1/latest.json\n"));
  EXPECT_THAT(log, HasSubstr("[INFO][velora_lib::commands::updater] install_app_update "
                             "version=1.1.0\n"));
}

// Bytes that gzip cannot shrink, so the archive is about as large as its content.
std::string noise(std::size_t size) {
  std::mt19937 generator(5);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(generator() & 0xff);
  return out;
}

TEST(UpdateHost, ADownloadStopsOnCancelUpdateOrOnASignalAndLeavesNothingBehind) {
  TempDir dir;
  LoopbackHttpServer server;
  MinisignKeys keys(dir / "keys");
  const fs::path release = dir / "velora-1.0.0-linux-x86_64";
  fs::create_directories(release);
  fs::copy_file(VELORA_UPDATE_HOST_PATH, release / "velora-host");
  const std::string before = tree_listing(release);

  const std::string top = "velora/";
  const std::string archive = make_tar_gz({
      {top, Kind::Folder, "", "", 0755},
      {top + "velora-host", Kind::File, "#!/bin/sh\necho velora-host 1.1.0\n", "", 0755},
      {top + "blob.bin", Kind::File, noise(200000), "", 0644},
  });
  Json feed = {{"version", "1.1.0"},
               {"url", server.url("/velora.tar.gz")},
               {"signature", base64(keys.sign(archive, false, release_comment("1.1.0")))}};
  server.answer("/updater-v1/latest.json", HttpAnswer::make(200, "OK", json::dump(feed)));
  // A slow download (about ten seconds), so that it is surely running when it is stopped.
  HttpAnswer slow = HttpAnswer::make(200, "OK", archive);
  slow.piece = 2048;
  slow.pause = 100ms;
  server.answer("/velora.tar.gz", slow);

  for (const bool by_signal : {false, true}) {
    SCOPED_TRACE(by_signal ? "a stop signal" : "cancel_update");
    HostSession host({(release / "velora-host").string(), "--update-base-url", server.base(),
                      "--update-public-key", keys.public_key_base64()});
    host.send(request(1, "check_app_update"));
    ASSERT_TRUE(host.answer(1, 30s));
    host.send(request(2, "install_app_update"));
    ASSERT_TRUE(host.wait_for([](const Json& line) { return line.contains("event"); }, 30s));
    if (by_signal) {
      kill(host.pid(), SIGTERM);
      EXPECT_EQ(host.finish(), 0);
    } else {
      host.send(request(3, "cancel_update"));
      auto cancelled = host.answer(2, 30s);
      ASSERT_TRUE(cancelled);
      EXPECT_EQ((*cancelled)["err"], "The update was cancelled.");
      EXPECT_EQ(json::dump(*host.answer(3, 30s)), R"({"id":3,"ok":null})");
      EXPECT_EQ(host.finish(), 0);
    }
    EXPECT_TRUE(host.events("update-download-finished").empty());
    EXPECT_EQ(tree_listing(release), before);
    EXPECT_EQ(folder_names(dir.path()),
              (std::vector<std::string>{"keys", "velora-1.0.0-linux-x86_64"}));
  }
}

// A host killed at any step of an install leaves a folder that holds one version, complete: the
// previous one until the new one is in place. The next start puts back a folder that a kill took
// away between two renames, and removes what the install left beside it.
TEST(UpdateHost, AHostKilledAtAnyStepOfTheSwapLeavesOneCompleteVersion) {
  TempDir dir;
  LoopbackHttpServer server;
  MinisignKeys keys(dir / "keys");
  const fs::path release = dir / "velora-1.0.0-linux-x86_64";
  const std::string new_program = "#!/bin/sh\necho velora-host 1.1.0\n";
  const std::string top = "velora/";
  const std::string archive = make_tar_gz({
      {top, Kind::Folder, "", "", 0755},
      {top + "velora-host", Kind::File, new_program, "", 0755},
      {top + "resources/", Kind::Folder, "", "", 0755},
      {top + "resources/new.txt", Kind::File, noise(70000), "", 0644},
  });
  Json feed = {{"version", "1.1.0"},
               {"url", server.url("/velora.tar.gz")},
               {"signature", base64(keys.sign(archive, false, release_comment("1.1.0")))}};
  server.answer("/updater-v1/latest.json", HttpAnswer::make(200, "OK", json::dump(feed)));
  server.answer("/velora.tar.gz", HttpAnswer::make(200, "OK", archive));

  struct Case {
    const char* step;
    bool two_renames;  // as on a file system that cannot exchange two folders at once
    bool new_version;  // the version the folder holds afterwards
  };
  const Case cases[] = {
      {"verified", false, false}, {"exchanged", false, true}, {"verified", true, false},
      {"aside", true, true},      {"placed", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.step) + (c.two_renames ? ", two renames" : ", exchange"));
    fs::remove_all(release);
    fs::create_directories(release / "resources");
    fs::copy_file(VELORA_UPDATE_HOST_PATH, release / "velora-host");
    write_file(release / "resources" / "old.txt", "old");
    const std::string before = tree_listing(release);
    const std::vector<std::string> program = {VELORA_UPDATE_HOST_PATH, "--update-executable",
                                              (release / "velora-host").string()};

    std::vector<std::string> argv = program;
    argv.insert(argv.end(), {"--update-base-url", server.base(), "--update-public-key",
                             keys.public_key_base64(), "--update-pause-at", c.step});
    if (c.two_renames) argv.emplace_back("--update-swap-renames");
    {
      HostSession host(argv);
      host.send(request(1, "check_app_update"));
      ASSERT_TRUE(host.answer(1, 30s));
      host.send(request(2, "install_app_update"));
      ASSERT_TRUE(host.wait_for(
          [&](const Json& line) {
            return line.value("event", "") == "update-swap-step" && line["payload"] == c.step;
          },
          60s));
      kill(host.pid(), SIGKILL);
      EXPECT_EQ(host.finish(), 128 + SIGKILL);
    }
    {
      HostSession next(program);  // its start-up mends the folder
      EXPECT_EQ(next.finish(), 0);
    }

    if (c.new_version) {
      EXPECT_EQ(read_file(release / "velora-host"), new_program);
      EXPECT_EQ(read_file(release / "resources" / "new.txt").size(), 70000u);
      EXPECT_FALSE(fs::exists(release / "resources" / "old.txt"));
    } else {
      EXPECT_EQ(tree_listing(release), before);
    }
    EXPECT_EQ(folder_names(dir.path()),
              (std::vector<std::string>{"keys", "velora-1.0.0-linux-x86_64"}));
  }
  EXPECT_THAT(read_file(log_file()),
              HasSubstr("[INFO][velora_lib::updater] interrupted update mended: put "));
}

}  // namespace
}  // namespace velora::test
