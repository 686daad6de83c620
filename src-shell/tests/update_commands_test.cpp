// check_app_update and install_app_update against a feed served on 127.0.0.1, with archives signed
// by minisign: what a check offers, the download's events, and an application folder that every
// failed install leaves exactly as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/updater.hpp"
#include "support/fixtures.hpp"
#include "support/http_server.hpp"
#include "support/recording_events.hpp"
#include "support/update_fixtures.hpp"
#include "updater/updater.hpp"

namespace velora::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Kind = TarEntry::Kind;

// Expected from a further install() to prove that the remembered offer is gone.
const std::string kNoPending = "No pending update. Check for updates first.";
const std::string kUnsafe = "The update archive is not safe to install: ";

// The answer of a command: its JSON result, or its text error.
struct Outcome {
  // Empty only when the command failed. JSON null is a proper result: a check that offers nothing,
  // or an install that succeeded.
  std::optional<Json> result;
  std::string error;
};

template <class F>
Outcome outcome_of(F&& command) {
  // Only the text error meant for the caller becomes an Outcome. An exception of another type
  // escapes and fails the test.
  try {
    return Outcome{command(), {}};
  } catch (const bridge::TextError& error) {
    return Outcome{std::nullopt, error.text};
  }
}

std::string random_bytes(std::size_t size) {
  // The fixed seed gives the same bytes in each run. Random data hardly shrinks under gzip, so an
  // archive that holds it stays about as large as its content.
  std::mt19937 generator(17);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(generator() & 0xff);
  return out;
}

// An answer that breaks off after the given number of body bytes; serve() fills in the body later.
HttpAnswer cut_short(std::size_t after) {
  HttpAnswer answer;
  answer.cut_after = after;
  return answer;
}

void make_executable(const fs::path& path) {
  // Mode 0755, the same as the program entry in the release archive.
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
}

class UpdateCommands : public ::testing::Test {
 protected:
  // Builds the installed version 1.0.0. The files ffmpeg and resources/old.txt do not exist in the
  // release, so a test can tell a replaced folder from a merged one. It is also called again by a
  // test that needs a fresh installation.
  void SetUp() override {
    write_file(app / "velora", "#!/bin/sh\necho 1.0.0\n");
    make_executable(app / "velora");
    write_file(app / "ffmpeg", "the old sidecar");
    write_file(app / "resources" / "old.txt", "old");
    settings.base_url = server.base();
    settings.public_key = keys.public_key_base64();
    settings.current_version = "1.0.0";
    settings.executable = app / "velora";
  }

  // The release 1.1.0 as the release archive holds it: one top folder with the program, a
  // resource, a link between resources and enough data to arrive in several pieces.
  static std::vector<TarEntry> release(const std::string& top = "velora-1.1.0-linux-x86_64") {
    // The 96 KiB of random data keep the compressed archive above 96 KiB too. Tests rely on that
    // size for several progress events, for a download cut at 20000 bytes and for a cap of 32 KiB.
    return {
        {top + "/", Kind::Folder, "", "", 0755},
        {top + "/velora", Kind::File, "#!/bin/sh\necho 1.1.0\n", "", 0755},
        {top + "/resources/", Kind::Folder, "", "", 0755},
        {top + "/resources/new.txt", Kind::File, "new", "", 0644},
        {top + "/resources/current.txt", Kind::Symlink, "", "new.txt", 0777},
        {top + "/lib/blob.bin", Kind::File, random_bytes(96 * 1024), "", 0644},
    };
  }

  // Serves a feed offering 1.1.0 and the archive with the signature given.
  void serve(const std::string& archive, const std::string& signature_text,
             HttpAnswer archive_answer = {}) {
    // The signature travels inside the feed as base64 of the whole signature text, next to the
    // address of the archive, under the key of the platform this build runs on.
    Json feed = {
        {"version", "1.1.0"},
        {"notes", "New speeds"},
        {"pub_date", "2025-03-01T00:05:00Z"},
        {"platforms",
         {{updater::build_target(),
           {{"url", server.url("/velora.tar.gz")}, {"signature", base64(signature_text)}}}}}};
    server.answer("/updater-v1/latest.json", HttpAnswer::make(200, "OK", json::dump(feed)));
    // The body is set here, so callers pass only the behaviour they want, such as status, pace or
    // a cut. Calling serve() again replaces both answers.
    archive_answer.body = archive;
    server.answer("/velora.tar.gz", archive_answer);
  }

  // Signed by the key the build trusts, with the trusted comment of a release (1.1.0 by default).
  std::string sign(const std::string& archive,
                   const std::string& comment = release_comment("1.1.0")) {
    // The second argument chooses the legacy signature form; false asks for the current one.
    return keys.sign(archive, false, comment);
  }

  Outcome check() {
    // An absent offer is turned into JSON null so that it differs from an error, which leaves the
    // result empty.
    return outcome_of([&] {
      auto offer = commands::check_app_update(pending, settings);
      return offer ? offer->to_json() : Json(nullptr);
    });
  }

  Outcome install() {
    return outcome_of([&] {
      // The events object is looked up at the time of the call, so a test may swap in a new
      // recorder between two installs.
      commands::install_app_update(events->app(), pending, settings);
      return Json(nullptr);
    });
  }

  // The order of these members matters: keys and apps are initialised from dir, and app from apps.
  TempDir dir;
  LoopbackHttpServer server;
  MinisignKeys keys{dir / "keys"};
  fs::path apps = dir / "apps";
  fs::path app = apps / "velora";
  commands::PendingUpdate pending;
  std::unique_ptr<RecordingEvents> events = std::make_unique<RecordingEvents>();
  commands::UpdaterSettings settings;
};

TEST_F(UpdateCommands, CheckOffersWhatThePolicyAcceptsAndFailsWithTheFacilitysText) {
  const std::string target = updater::build_target();
  const Json download = {{"url", server.url("/velora.tar.gz")}, {"signature", "c2ln"}};
  auto feed = [&](Json fields) { return HttpAnswer::make(200, "OK", json::dump(fields)); };
  struct Case {
    std::string name;
    HttpAnswer answer;
    std::optional<std::string> offer;  // the offer's JSON text, "null", or nothing for an error
    std::string error = {};            // the error's beginning
  };
  // Within the running major a higher version is offered, including a pre-release of it, and a
  // leading v is dropped. 1.0.0+2 counts as newer than 1.0.0 here, although SemVer precedence
  // ignores build metadata. Version 0.9.0 is declined even without a platform, so the version is
  // judged before the platform is looked up. In the oversized feed the notes alone fill 1 MiB =
  // 1048576 bytes, and the JSON around them goes past the limit.
  const std::vector<Case> cases = {
      {"offered with notes and time",
       feed({{"version", "v1.0.1"},
             {"notes", "Fixes"},
             {"pub_date", "2025-03-01T00:05:00Z"},
             {"platforms", {{target, download}}}}),
       R"({"version":"1.0.1","currentVersion":"1.0.0","notes":"Fixes","date":"2025-03-01 0:05:00.0 +00:00:00"})"},
      {"offered from a one-platform feed",
       feed({{"name", "1.2.0"}, {"url", "http://x/a.tar.gz"}, {"signature", "c2ln"}}),
       R"({"version":"1.2.0","currentVersion":"1.0.0","notes":null,"date":null})"},
      {"pre-release of a newer patch",
       feed({{"version", "1.0.1-rc.1"}, {"platforms", {{target, download}}}}),
       R"({"version":"1.0.1-rc.1","currentVersion":"1.0.0","notes":null,"date":null})"},
      {"build metadata", feed({{"version", "1.0.0+2"}, {"platforms", {{target, download}}}}),
       R"({"version":"1.0.0+2","currentVersion":"1.0.0","notes":null,"date":null})"},
      {"equal", feed({{"version", "1.0.0"}, {"platforms", {{target, download}}}}), "null"},
      {"lower", feed({{"version", "0.9.0"}, {"platforms", {{target, download}}}}), "null"},
      {"next major", feed({{"version", "2.0.0"}, {"platforms", {{target, download}}}}), "null"},
      {"pre-release of the running version",
       feed({{"version", "1.0.0-rc.1"}, {"platforms", {{target, download}}}}), "null"},
      {"declined release needs no platform", feed({{"version", "0.9.0"}}), "null"},
      {"204", HttpAnswer::make(204, "No Content", ""), "null"},
      {"404", HttpAnswer::make(404, "Not Found", "nothing here"), std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"500", HttpAnswer::make(500, "Internal Server Error", "{}"), std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"invalid JSON", HttpAnswer::make(200, "OK", "{\"version\": \"1.0.1\""), std::nullopt,
       "parse error at line 1"},
      {"not SemVer", feed({{"version", "1.0"}, {"platforms", {{target, download}}}}), std::nullopt,
       "invalid value for `version`: "},
      {"no version", feed({{"notes", "x"}}), std::nullopt, "missing field `version`"},
      {"missing url", feed({{"version", "1.0.1"}, {"signature", "c2ln"}}), std::nullopt,
       "the `url` field was not set on the updater response"},
      {"missing signature", feed({{"version", "1.0.1"}, {"url", "http://x/a.tar.gz"}}),
       std::nullopt, "the `signature` field was not set on the updater response"},
      {"missing platform",
       feed({{"version", "1.0.1"}, {"platforms", {{"darwin-aarch64", download}}}}), std::nullopt,
       "the platform `" + target + "` was not found in the response `platforms` object"},
      {"bad pub_date",
       feed({{"version", "1.0.1"},
             {"pub_date", "1 March 2025"},
             {"platforms", {{target, download}}}}),
       std::nullopt, "invalid value for `pub_date`: "},
      {"feed over 1 MiB",
       feed({{"version", "1.0.1"},
             {"notes", std::string(1 << 20, 'n')},
             {"platforms", {{target, download}}}}),
       std::nullopt, "The update feed is larger than the allowed 1 MiB."},
      {"redirect to another path",
       HttpAnswer::make(302, "Found").header("Location", server.url("/moved/latest.json")),
       R"({"version":"1.0.1","currentVersion":"1.0.0","notes":null,"date":null})"},
      {"redirect to a file",
       HttpAnswer::make(302, "Found").header("Location", "file:///etc/hostname"), std::nullopt,
       "The update server redirected to file:///etc/hostname, which is not an https address."},
      {"redirect to plain http elsewhere",
       HttpAnswer::make(302, "Found")
           .header("Location", "http://updates.example.invalid/updater-v1/latest.json"),
       std::nullopt,
       "The update server redirected to http://updates.example.invalid/updater-v1/latest.json, "
       "which is not an https address."},
  };
  // The allowed redirect leads to this answer. It is plain http on the loopback server, while the
  // same scheme on another host is refused.
  server.answer("/moved/latest.json",
                feed({{"version", "1.0.1"}, {"platforms", {{target, download}}}}));

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.answer("/updater-v1/latest.json", c.answer);
    // A remembered offer, which a check that offers nothing must clear.
    ASSERT_TRUE(pending.replace(updater::Update{"9.9.9", "1.0.0", {}, {}, "http://x", "c2ln"}));
    const Outcome got = check();
    if (c.offer) {
      ASSERT_TRUE(got.result) << got.error;
      EXPECT_EQ(json::dump(*got.result), *c.offer);
      // The offer 9.9.9 was put in place before the check. If the check had left it there,
      // install() would try it and give another error.
      if (*c.offer == "null") {
        EXPECT_EQ(install().error, kNoPending);
      }
    } else {
      ASSERT_FALSE(got.result) << json::dump(*got.result);
      EXPECT_THAT(got.error, StartsWith(c.error));
      EXPECT_FALSE(got.error.empty());
    }
  }

  // Every check asked for the running major's feed as JSON.
  for (const auto& head : server.requests()) {
    // Requests that followed the redirect have a different path, so only the first request of each
    // check is examined.
    if (head.rfind("GET /moved/", 0) == 0) continue;
    EXPECT_THAT(head, StartsWith("GET /updater-v1/latest.json HTTP/1.1\r\n"));
    EXPECT_THAT(head, HasSubstr("\r\nAccept: application/json"));
  }
}

TEST_F(UpdateCommands, CheckThatCannotConnectFailsWithTheClientsText) {
  // Nothing accepts connections at this address, so the failure comes from the HTTP client and its
  // text is passed on with the address in it.
  settings.base_url = refused_base();
  const Outcome got = check();
  ASSERT_FALSE(got.result);
  EXPECT_THAT(got.error, HasSubstr("127.0.0.1"));
}

TEST_F(UpdateCommands, AnHttpsFeedThatNamesAPlainHttpDownloadIsRefusedBeforeDownloading) {
  const std::string archive = make_tar_gz(release());
  serve(archive, sign(archive));
  const std::string before = tree_listing(apps);
  const std::string https_feed = "https://updates.velora.app/updater-v1/latest.json";
  // The offer is stored directly because the local server speaks plain http and could not serve an
  // https feed. The last field says where the feed was read, and install() compares its scheme
  // with that of the download.
  ASSERT_TRUE(pending.replace(updater::Update{
      "1.1.0", "1.0.0", {}, {}, server.url("/velora.tar.gz"), base64(sign(archive)), https_feed}));
  EXPECT_EQ(install().error,
            "The update feed was read over https but names a plain http download address (" +
                server.url("/velora.tar.gz") + "); nothing was downloaded.");
  // The refusal has to come before any request, so the server must have seen none at all.
  EXPECT_TRUE(server.paths().empty());
  EXPECT_EQ(tree_listing(apps), before);

  // A feed read over plain http (only ever on this machine) may name one.
  ASSERT_TRUE(pending.replace(updater::Update{"1.1.0",
                                              "1.0.0",
                                              {},
                                              {},
                                              server.url("/velora.tar.gz"),
                                              base64(sign(archive)),
                                              server.url("/feed.json")}));
  // The same archive and signature install once the feed's own address is plain http, which shows
  // that the scheme was the only objection.
  const Outcome installed = install();
  EXPECT_TRUE(installed.result) << installed.error;
  EXPECT_EQ(read_file(app / "velora"), "#!/bin/sh\necho 1.1.0\n");
}

TEST_F(UpdateCommands, InstallReplacesTheFolderAndReportsTheDownload) {
  // The second round has no Content-Length and a legacy signature, so both ways of verifying run
  // through a complete install.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "with Content-Length" : "without Content-Length");
    // The first round left version 1.1.0 in place. Removing the folder and running SetUp() again
    // restores 1.0.0, and the new recorder drops the events of the first round.
    fs::remove_all(app);
    SetUp();
    events = std::make_unique<RecordingEvents>();
    const std::string archive = make_tar_gz(release());
    HttpAnswer answer;
    answer.content_length = announced;
    // Without Content-Length, a legacy signature (verified from the whole file at once).
    serve(archive, announced ? sign(archive) : keys.sign(archive, true, release_comment("1.1.0")),
          answer);

    const Outcome offer = check();
    ASSERT_TRUE(offer.result) << offer.error;
    EXPECT_EQ(
        json::dump(*offer.result),
        R"({"version":"1.1.0","currentVersion":"1.0.0","notes":"New speeds","date":"2025-03-01 0:05:00.0 +00:00:00"})");
    const Outcome installed = install();
    ASSERT_TRUE(installed.result) << installed.error;
    EXPECT_TRUE(installed.result->is_null());

    EXPECT_EQ(read_file(app / "velora"), "#!/bin/sh\necho 1.1.0\n");
    EXPECT_EQ(read_file(app / "resources" / "current.txt"), "new");
    // The entry must still be a link with its relative target. Reading through it, as the line
    // before does, would also pass for a copied file.
    EXPECT_EQ(fs::read_symlink(app / "resources" / "current.txt"), "new.txt");
    // Files that only the old version had must go, because the folder is replaced as a whole and
    // not unpacked over.
    EXPECT_FALSE(fs::exists(app / "resources" / "old.txt"));
    EXPECT_FALSE(fs::exists(app / "ffmpeg"));
    // Compares all permission bits, so a mode narrowed or widened while unpacking shows.
    EXPECT_EQ(fs::status(app / "velora").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_THAT(folder_names(apps), ElementsAre("velora"));  // nothing left beside it

    const auto progress = events->payloads("update-download-progress");
    // More than 96 KiB should arrive in several pieces; a single event would mean that progress is
    // reported only at the end.
    ASSERT_GE(progress.size(), 3u);
    // Each event carries the running total and not the size of a piece. Starting from 0 with a
    // strict comparison also rules out an event before the first byte and a repeated total.
    std::uint64_t previous = 0;
    for (const auto& p : progress) {
      EXPECT_GT(p["downloaded"].get<std::uint64_t>(), previous);
      previous = p["downloaded"].get<std::uint64_t>();
      EXPECT_EQ(p["contentLength"], announced ? Json(archive.size()) : Json(nullptr));
      // The first 14 characters fix the order of the keys in the JSON text, which comparing parsed
      // values would not show.
      EXPECT_EQ(json::dump(p).substr(0, 14), "{\"downloaded\":");
    }
    EXPECT_EQ(previous, archive.size());
    const auto names = events->names();
    ASSERT_EQ(std::count(names.begin(), names.end(), "update-download-finished"), 1);
    // The finished event comes after the last progress event and is sent once.
    EXPECT_EQ(names.back(), "update-download-finished");
    EXPECT_EQ(events->payloads("update-download-finished").front(), Json(nullptr));
    EXPECT_THAT(server.requests().back(), HasSubstr("\r\nAccept: application/octet-stream"));

    // A successful install uses up the offer, so repeating it needs a new check.
    EXPECT_EQ(install().error, kNoPending);
  }
}

TEST_F(UpdateCommands, EveryTamperedOrHostileUpdateIsRefusedAndChangesNothing) {
  const std::string good = make_tar_gz(release());
  const std::string top = "velora-1.1.0-linux-x86_64/";
  // Adds entries to an otherwise good release. Such an archive is signed with the trusted key, so
  // its refusal comes from the inspection of its content and not from the signature.
  auto with = [&](std::vector<TarEntry> extra) {
    auto entries = release();
    for (auto& e : extra) entries.push_back(std::move(e));
    return make_tar_gz(entries);
  };
  MinisignKeys other(dir / "other-keys");
  std::string one_byte_changed = good;
  // Flips one bit in the middle and keeps the length, so a size check alone would not notice.
  one_byte_changed[one_byte_changed.size() / 2] ^= 0x20;
  std::string comment_changed = sign(good);
  // 29 is the length of the text searched for, and the replacement is as long. Only the comment
  // changes; minisign signs the trusted comment as well, so verification must fail.
  comment_changed.replace(comment_changed.find("trusted comment: velora 1.1.0"), 29,
                          "trusted comment: velora 1.1.1");
  const std::string not_named = "; nothing was changed.";

  struct Case {
    std::string name;
    std::string archive;
    std::string signature;  // empty: signed by our key
    std::string error;      // the error's beginning
    // False for the cases that stop during the download. The others are judged after the last byte
    // has arrived, so the finished event is sent although the install then fails.
    bool finished = true;   // whether the download reached its end
    HttpAnswer answer = {};
    // Adjusts the settings for a single case. The body cap of 32 KiB lies below the archive's 96
    // KiB and more. The unpack cap is 2 << 20 = 2097152 bytes, and 3 MiB of zeros exceed it
    // although they compress to very little.
    std::function<void()> tweak = {};
  };
  // Lies beside the apps folder, where the listing of apps would not show it, so it is looked for
  // separately after each case.
  const auto outside = dir / "outside.txt";
  // The groups follow the stages of an install: signature, signed release name, download, archive
  // entries, limits. In the case with two links, "here/.." looks harmless as text because it
  // cancels out to the top folder. Followed on disk, here is the top folder itself and ".." then
  // leaves it, so links have to be resolved through other links and not by their text.
  std::vector<Case> cases = {
      {"archive changed by one byte", one_byte_changed, sign(good),
       "The signature verification failed"},
      {"signature from another key", good, other.sign(good),
       "The signature was created with a different key than the one provided"},
      {"legacy signature from another key", good, other.sign(good, true),
       "The signature was created with a different key than the one provided"},
      {"trusted comment altered", good, comment_changed, "The signature verification failed"},
      // Genuinely signed, but not the release the feed offers.
      {"an older release replayed", good, sign(good, release_comment("0.9.0")),
       "The update archive is signed as \"" + release_comment("0.9.0") +
           "\", not as version 1.1.0 for " + updater::build_target() + not_named},
      {"another platform's release", good, sign(good, "velora 1.1.0 darwin-aarch64"),
       "The update archive is signed as \"velora 1.1.0 darwin-aarch64\", not as version 1.1.0 "
       "for " +
           updater::build_target() + not_named},
      {"a comment that names no release", good, sign(good, "timestamp:0\tfile:velora.tar.gz"),
       "The update archive is signed as \"timestamp:0\tfile:velora.tar.gz\", not as version "
       "1.1.0 for " +
           updater::build_target() + not_named},
      {"truncated download", good, "", "", false, cut_short(20000)},
      {"archive answered 404", good, "", "Download request failed with status: 404 Not Found",
       false, HttpAnswer::make(404, "Not Found")},
      {"entry with ../", with({{top + "../../outside.txt", Kind::File, "x"}}), "",
       kUnsafe + "the entry " + top + "../../outside.txt leads outside its folder"},
      {"absolute path", with({{outside.string(), Kind::File, "x"}}), "",
       kUnsafe + "the entry " + outside.string() + " has an absolute path"},
      {"symlink escaping", with({{top + "resources/escape", Kind::Symlink, "", "../../.."}}), "",
       kUnsafe + "the symbolic link " + top + "resources/escape points outside the folder"},
      {"absolute symlink", with({{top + "etc", Kind::Symlink, "", "/etc"}}), "",
       kUnsafe + "the symbolic link " + top + "etc points outside the folder"},
      {"symlink escaping through another link",
       with({{top + "here", Kind::Symlink, "", "."}, {top + "up", Kind::Symlink, "", "here/.."}}),
       "", kUnsafe + "the symbolic link " + top + "up points outside the folder"},
      {"device file", with({{top + "null", Kind::CharDevice}}), "",
       kUnsafe + "the entry " + top + "null is a device, FIFO or socket"},
      {"FIFO", with({{top + "pipe", Kind::Fifo}}), "",
       kUnsafe + "the entry " + top + "pipe is a device, FIFO or socket"},
      {"hard link", with({{top + "velora2", Kind::Hardlink, "", top + "velora"}}), "",
       kUnsafe + "the entry " + top + "velora2 is a hard link"},
      {"set-user-id program", with({{top + "helper", Kind::File, "x", "", 04755}}), "",
       kUnsafe + "the entry " + top + "helper has set-user-id or set-group-id bits"},
      {"two top folders", with({{"other/file", Kind::File, "x"}}), "",
       kUnsafe + "its entries are not inside one top folder"},
      {"no program",
       make_tar_gz({{top, Kind::Folder, "", "", 0755}, {top + "readme", Kind::File, "x"}}), "",
       "The update archive does not contain the program velora; nothing was changed."},
      {"not an archive", random_bytes(4000), "", "The update archive could not be read: "},
      {"download over the cap",
       good,
       "",
       "The update archive is larger than the allowed 32 KiB.",
       false,
       {},
       [&] { settings.archive_limits.max_body_bytes = 32 * 1024; }},
      {"unpacked content over the cap",
       with({{top + "zeros.bin", Kind::File, std::string(3 << 20, '\0')}}),
       "",
       kUnsafe + "its content is larger than 2097152 bytes",
       true,
       {},
       [&] { settings.unpack_limits.max_unpacked_bytes = 2 << 20; }},
  };

  const std::string before = tree_listing(apps);
  const commands::UpdaterSettings original = settings;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the limits set by an earlier case, which would otherwise make later cases fail for
    // the wrong reason.
    settings = original;
    if (c.tweak) c.tweak();
    events = std::make_unique<RecordingEvents>();
    // An empty signature means a valid one made for exactly this archive, including altered ones.
    serve(c.archive, c.signature.empty() ? sign(c.archive) : c.signature, c.answer);
    // The feed itself is in order in each case, so the check must succeed and the refusal has to
    // come from install().
    ASSERT_TRUE(check().result);

    const Outcome got = install();
    ASSERT_FALSE(got.result) << "installed";
    EXPECT_THAT(got.error, StartsWith(c.error));
    // The truncated download has no fixed text, and each string starts with an empty one, so this
    // line is what demands a message there.
    EXPECT_FALSE(got.error.empty());
    EXPECT_EQ(events->payloads("update-download-finished").size(), c.finished ? 1u : 0u);
    // Comparing the whole parent folder also catches a staging folder left behind beside the
    // application.
    EXPECT_EQ(tree_listing(apps), before);
    EXPECT_FALSE(fs::exists(outside));
    // A failed install uses up the offer too, so a refused update cannot be tried again without a
    // new check.
    EXPECT_EQ(install().error, kNoPending);
  }
}

TEST_F(UpdateCommands, AFailureBetweenTheTwoRenamesRestoresTheFolder) {
  const std::string archive = make_tar_gz(release());
  const std::string before = tree_listing(apps);
  struct Case {
    std::string name;
    std::function<void()> between;
  };
  // The first case fails by an exception from the hook. The second deletes the staged folder, so
  // the second rename itself finds nothing to move. Both must bring the old folder back from where
  // it was put aside.
  const std::vector<Case> cases = {
      {"an error", [] { throw std::runtime_error("injected failure"); }},
      {"the new folder vanished",
       [this] {
         for (const auto& name : folder_names(apps)) {
           if (name.starts_with(".velora.update-")) fs::remove_all(apps / name);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool called = false;
    // Forces the path with two separate renames, where for a moment no application folder exists.
    settings.swap_hooks.two_renames = true;  // as where the folders cannot be exchanged at once
    // The lambda refers to the case and to called, which both belong to this round of the loop;
    // the next round sets a new one before it installs.
    settings.swap_hooks.between_renames = [&] {
      called = true;
      EXPECT_FALSE(fs::exists(app));  // the current folder is aside at this moment
      c.between();
    };
    serve(archive, sign(archive));
    ASSERT_TRUE(check().result);
    const Outcome got = install();
    // Shows that the failure came at the intended moment. Without it, an earlier error would pass
    // for a successful restore.
    EXPECT_TRUE(called);
    ASSERT_FALSE(got.result);
    EXPECT_THAT(got.error, StartsWith("The update could not be installed: "));
    EXPECT_EQ(tree_listing(apps), before);
    // Neither the folder put aside nor the staging folder may remain.
    EXPECT_THAT(folder_names(apps), ElementsAre("velora"));
    EXPECT_EQ(install().error, kNoPending);
  }
}

// The rate is the piece divided by the pause: 1 byte per 100 ms is 10 bytes a second, 8192 bytes
// per 100 ms about 80 KiB a second.
HttpAnswer slow(std::size_t piece, std::chrono::milliseconds pause) {
  HttpAnswer answer;
  answer.piece = piece;
  answer.pause = pause;
  return answer;
}

TEST_F(UpdateCommands, AFeedOrDownloadThatCrawlsEndsWithTheLimitsText) {
  using namespace std::chrono_literals;
  // The limits are small here so that the test is quick; the build's are 30 seconds each.
  settings.feed_limits.deadline = 1s;
  // The two limits differ in kind: the feed has a deadline for arriving as a whole, the archive a
  // time for which it may stay below a minimum rate.
  settings.archive_limits.stall_time = 1s;
  const std::string archive = make_tar_gz(release());
  const std::string before = tree_listing(apps);

  // Ten bytes a second: the feed never arrives within its deadline.
  serve(archive, sign(archive));
  // A feed in the short form for one platform. It is longer than fifty bytes, so at ten bytes a
  // second it needs more than five seconds against a deadline of one. It replaces the normal feed
  // that serve() has just set.
  Json feed = {{"version", "1.1.0"}, {"url", server.url("/velora.tar.gz")}, {"signature", "c2ln"}};
  HttpAnswer crawling_feed = slow(1, 100ms);
  crawling_feed.body = json::dump(feed);
  server.answer("/updater-v1/latest.json", crawling_feed);
  EXPECT_EQ(check().error, "The update feed did not arrive within 1 second.");
  settings.feed_limits.deadline = 30s;  // the server may still be busy with the slow answer

  // The archive at ten bytes a second is under 1 KiB/s: stalled.
  serve(archive, sign(archive), slow(1, 100ms));
  // serve() has put the normal feed back, so the check passes and only the archive crawls.
  ASSERT_TRUE(check().result);
  EXPECT_EQ(install().error,
            "The update archive download stalled: less than 1 KiB per second arrived for 1 "
            "second.");
  EXPECT_EQ(tree_listing(apps), before);
  EXPECT_THAT(folder_names(apps), ElementsAre("velora"));

  // Slow but steady (8 KiB every 100 ms) is not a stall.
  serve(archive, sign(archive), slow(8192, 100ms));
  ASSERT_TRUE(check().result);
  // At least twelve pieces at 100 ms each take about 1.2 seconds, longer than the stall time of
  // one second. The install succeeding shows that the limit is on the rate and not on the total
  // time.
  const Outcome installed = install();
  EXPECT_TRUE(installed.result) << installed.error;
}

TEST_F(UpdateCommands, CancelStopsADownloadThatGoesToAFileInTheStagingFolder) {
  using namespace std::chrono_literals;
  const std::string archive = make_tar_gz(release());
  const std::string before = tree_listing(apps);
  // At 4 KiB every 20 ms the archive takes about half a second, which leaves time to cancel before
  // the last piece.
  serve(archive, sign(archive), slow(4096, 20ms));
  ASSERT_TRUE(check().result);

  // At the first piece: what is on disk so far, then "Later".
  std::uint64_t downloaded = 0;
  // Holds the size of the partial file and also marks that the handler has done its work, so later
  // events are ignored.
  std::optional<std::uintmax_t> saved;
  events->on_event([&](const Json& payload) {
    // The finished event carries null, which is not an object; the type is tested before the key
    // is looked up.
    if (saved || !payload.is_object() || !payload.contains("downloaded")) return;
    downloaded = payload["downloaded"].get<std::uint64_t>();
    for (const auto& name : folder_names(apps)) {
      std::error_code ec;
      // The overload with an error code is needed because the loop also visits the application
      // folder, which has no such file, and a throw here would break into the running install.
      const auto size = fs::file_size(apps / name / "download.tar.gz", ec);
      if (name.starts_with(".velora.update-") && !ec) saved = size;
    }
    // Called while install() is still running, as a user would do from the progress display.
    commands::cancel_update(pending);
  });
  EXPECT_EQ(install().error, "The update was cancelled.");
  ASSERT_TRUE(saved) << "the download was not written to the staging folder";
  // A piece must be in the file before its progress is reported, so the file is at least as large
  // as the total in the event.
  EXPECT_GE(*saved, downloaded);
  // The last reported total is below the archive's size, so the download really stopped early and
  // was not merely discarded at the end.
  EXPECT_LT(events->payloads("update-download-progress").back()["downloaded"].get<std::uint64_t>(),
            archive.size());
  EXPECT_TRUE(events->payloads("update-download-finished").empty());
  EXPECT_EQ(tree_listing(apps), before);
  EXPECT_THAT(folder_names(apps), ElementsAre("velora"));
  EXPECT_EQ(install().error, kNoPending);

  // With nothing running, it changes nothing: the next install works.
  commands::cancel_update(pending);
  // Removes the handler, which would otherwise go on acting on the events of the next install.
  events->on_event({});
  serve(archive, sign(archive));
  ASSERT_TRUE(check().result);
  const Outcome installed = install();
  EXPECT_TRUE(installed.result) << installed.error;
}

// Makes a folder unwritable for this process: by its mode, or for root (whom modes do not stop)
// with the immutable attribute. Undone on destruction.
class Unwritable {
 public:
  explicit Unwritable(fs::path folder) : folder_(std::move(folder)) {
    if (geteuid() != 0) {
      fs::permissions(folder_, fs::perms(0555));
    } else {
      // Not all file systems support the attribute. The result is kept so that the destructor
      // clears only what was set here.
      immutable_ = run_process({"chattr", "+i", folder_.string()}).exit_code == 0;
    }
  }
  // Write access has to come back, or the folder's contents could not be changed or removed after
  // the test.
  ~Unwritable() {
    if (geteuid() != 0) {
      fs::permissions(folder_, fs::perms(0755));
    } else if (immutable_) {
      run_process({"chattr", "-i", folder_.string()});
    }
  }
  // Asks the system for the actual result, since neither changing the mode nor chattr guarantees
  // it. The test is skipped when the folder is still writable.
  bool effective() const { return access(folder_.c_str(), W_OK) != 0; }

 private:
  fs::path folder_;
  bool immutable_ = false;
};

TEST_F(UpdateCommands, AFolderTheUserCannotReplaceIsRefusedBeforeDownloading) {
  const std::string archive = make_tar_gz(release());
  serve(archive, sign(archive));
  const std::string before = tree_listing(apps);
  {
    // The parent folder is locked and not the application folder, because replacing a folder
    // renames entries in its parent. The inner block ends the lock before the tree is compared.
    Unwritable guard(apps);
    if (!guard.effective()) GTEST_SKIP() << "this file system cannot make a folder unwritable";
    ASSERT_TRUE(check().result);
    const Outcome got = install();
    ASSERT_FALSE(got.result);
    EXPECT_EQ(got.error, "Velora cannot update itself because the folder " + apps.string() +
                             " is not writable. Install the new version there yourself, or move "
                             "Velora to a folder you can write to.");
    // No event at all means that the refusal came before the download began.
    EXPECT_TRUE(events->names().empty());
  }
  EXPECT_EQ(tree_listing(apps), before);
  // The feed was requested by the check, but the archive must not have been.
  for (const auto& path : server.paths()) EXPECT_NE(path, "/velora.tar.gz");
  EXPECT_EQ(install().error, kNoPending);

  // The refusal is asked for by path here: a folder below /usr/lib belongs to the package manager,
  // and the test's own folder, writable again, gets no refusal.
  EXPECT_EQ(platform::bundle_update_refusal("/usr/lib/velora"),
            "Velora was installed by your system's package manager; update it there.");
  EXPECT_EQ(platform::bundle_update_refusal(app), std::nullopt);
}

}  // namespace
}  // namespace velora::test
