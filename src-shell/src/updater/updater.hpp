// The update facility: reads the feed, downloads the archive, verifies its minisign signature and
// replaces the application folder with the archive's content.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bundle.hpp"
#include "updater/archive.hpp"
#include "updater/feed.hpp"
#include "updater/http.hpp"
#include "updater/semver.hpp"

namespace velora::updater {

// An update the feed offers, as a check finds it.
struct Update {
  std::string version;          // the offered version's SemVer text
  std::string current_version;  // the running version's SemVer text
  std::optional<std::string> notes;
  std::optional<DateTime> date;
  std::string download_url;
  std::string signature;      // base64 of the minisign signature file's text
  std::string feed_url = {};  // the feed address the update was read from
};

// Where one install works, beside the application folder (".{name}.update-XXXXXX"): the download
// ("download.tar.gz"), the unpacked new version ("unpacked") and, once that is complete and
// checked, the marker that says so. Removed with all it holds when the install ends, however it
// ends. It holds the application folder's update lock meanwhile, so that no other process starts an
// install there or takes what it holds for leftovers of an interrupted one.
class StagingFolder {
 public:
  // Throws UpdateError when the folder cannot be made or another install is running there.
  explicit StagingFolder(const std::filesystem::path& app_folder);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path archive() const { return path_ / "download.tar.gz"; }
  std::filesystem::path unpacked() const { return path_ / "unpacked"; }

 private:
  platform::BundleLock lock_;
  std::filesystem::path path_;
};

// Answers whether the release read from the feed is offered to the running version.
using VersionComparator = std::function<bool(const Version& current, const Version& release)>;

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;  // base64 of the minisign public-key file's text
  std::string target;      // the feed's platform key of this build, "linux-x86_64"
  std::string current_version;
  VersionComparator comparator;
  HttpLimits feed_limits = feed_defaults();
  HttpLimits archive_limits = archive_defaults();
  UnpackLimits unpack_limits;

  static HttpLimits feed_defaults();     // 1 MiB, within 30 seconds
  static HttpLimits archive_defaults();  // 512 MiB, stalled under 1 KiB/s for 30 seconds
};

// The download's progress: the length of each arriving piece and the announced total.
struct DownloadCallbacks {
  std::function<void(std::size_t piece, std::optional<std::uint64_t> content_length)> on_piece;
  std::function<void()> on_finished;
};

class Updater {
 public:
  // Throws UpdateError when the configuration cannot work (no endpoint, no comparator, a running
  // version that is not SemVer).
  explicit Updater(UpdaterConfig config);

  // Reads the feed from the endpoints in turn. Nothing when the server answers 204 No Content or
  // the comparator declines the release. Throws UpdateError.
  std::optional<Update> check() const;

  // Streams the archive into `file`, which it creates. Setting `cancelled` stops the download.
  // Throws UpdateError: "Download request failed with status: 404 Not Found" for a response that
  // is not a success, and a refusal before any request when the feed was read over https but
  // names a plain http download address. The file may be left behind; the caller removes it.
  void download(const Update& update, const std::filesystem::path& file,
                const DownloadCallbacks& callbacks,
                const std::atomic<bool>* cancelled = nullptr) const;

  // Verifies the archive in `file` against the update's signature with the configured key, and
  // that the signed trusted comment names the offered version and this build's platform ("velora
  // 1.1.0 linux-x86_64"), so that a genuine archive of another release cannot be passed off as
  // this one. Throws UpdateError.
  void verify(const Update& update, const std::filesystem::path& file) const;

  // Unpacks the verified archive of `staging` and puts it in the place of `folder`; the unpacked
  // folder must hold `executable_name` as an executable file. Any failure leaves `folder` as it
  // was. Throws UpdateError.
  void install(const StagingFolder& staging, const std::filesystem::path& folder,
               const std::string& executable_name,
               const platform::BundleSwapHooks& hooks = {}) const;

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
  Version current_;
};

// The feed's platform key of this build: "{os}-{arch}".
std::string build_target();

// Why the archive at `archive_url` may not be downloaded for a feed read from `feed_url`: a feed
// read over https must name an https download address. Nothing when it may.
std::optional<std::string> download_address_refusal(const std::string& feed_url,
                                                    const std::string& archive_url);

// Whether a trusted comment names `version` and `target` among its words.
bool trusted_comment_names(std::string_view comment, std::string_view version,
                           std::string_view target);

}  // namespace velora::updater
