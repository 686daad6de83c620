/*
 * Carries an update from the feed to the application folder in separate steps that the caller runs
 * in order: check finds a release, a StagingFolder gives it a place to work, download fills the
 * archive file, verify checks it, and install unpacks it and swaps the folders. The Update
 * returned by check ties the steps together, as later ones use its address, signature and version
 * text. install does not look at the signature itself, so verify must have succeeded on the same
 * file first. What one step leaves for the next is on disk, not in the Updater.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>

#include <fmt/format.h>

#include "config.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "text/os_error.hpp"
#include "updater/error.hpp"
#include "updater/minisign.hpp"

namespace velora::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::updater";

bool success(long status) {
  return status >= 200 && status < 300;
}

}  // namespace

HttpLimits UpdaterConfig::feed_defaults() {
  HttpLimits limits;
  limits.deadline = std::chrono::seconds(30);
  limits.max_body_bytes = std::uint64_t{1} << 20;
  limits.body_name = "update feed";
  return limits;
}

HttpLimits UpdaterConfig::archive_defaults() {
  HttpLimits limits;
  // A stall rule stands where the feed has its 30-second deadline, so a large archive on a slow
  // line is not judged by its total time.
  limits.stall_bytes_per_second = 1024;
  limits.stall_time = std::chrono::seconds(30);
  limits.max_body_bytes = std::uint64_t{512} << 20;
  limits.body_name = "update archive";
  return limits;
}

std::string build_target() {
  return fmt::format("{}-{}", config::kOs, config::kArch);
}

std::optional<std::string> download_address_refusal(const std::string& feed_url,
                                                    const std::string& archive_url) {
  UrlCheck feed, archive;
  try {
    feed = inspect_url(feed_url);
    archive = inspect_url(archive_url);
  } catch (const UpdateError& error) {
    return fmt::format("The update download address {} is not usable: {}.", archive_url,
                       error.text());
  }
  // Only the step down from https to http is refused; a feed read over http may name either.
  if (feed.scheme == "https" && archive.scheme != "https")
    return fmt::format(
        "The update feed was read over https but names a plain http download address ({}); "
        "nothing was downloaded.",
        archive_url);
  return std::nullopt;
}

bool trusted_comment_names(std::string_view comment, std::string_view version,
                           std::string_view target) {
  bool has_version = false, has_target = false;
  std::size_t start = 0;
  while (start < comment.size()) {
    // At the last word find_first_of gives npos, which min turns into the comment's size; `start`
    // then passes the end and the loop stops. Whole words are compared, so "1.1.0-rc.1" does not
    // count as "1.1.0".
    const std::size_t end = std::min(comment.find_first_of(" \t", start), comment.size());
    const std::string_view word = comment.substr(start, end - start);
    has_version = has_version || word == version;
    has_target = has_target || word == target;
    start = end + 1;
  }
  return has_version && has_target;
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {
  if (config_.endpoints.empty()) throw UpdateError("No update endpoint is configured.");
  if (!config_.comparator) throw UpdateError("No version comparator is configured.");
  try {
    current_ = Version::parse(config_.current_version);
  } catch (const UpdateError& ex) {
    throw UpdateError(fmt::format("The running version is not a valid version: {}", ex.text()));
  }
}

// A failed request or a status outside 2xx moves on to the next endpoint. A 204, a declined
// release or an error from reading the release ends the search at once, since the try block covers
// only the request.
std::optional<Update> Updater::check() const {
  std::optional<UpdateError> last_error;
  for (const auto& endpoint : config_.endpoints) {
    HttpResponse response;
    try {
      response = http_get(endpoint, "application/json", config_.feed_limits);
    } catch (const UpdateError& error) {
      LOG_WARN(kTarget, "update feed request failed endpoint={} error={}", endpoint, error.text());
      last_error = error;
      continue;
    }
    if (response.status == 204) return std::nullopt;
    if (!success(response.status)) {
      LOG_WARN(kTarget, "update feed answered status={} endpoint={}", status_text(response.status),
               endpoint);
      continue;
    }
    Release release = Release::parse(response.body);
    // The comparator runs before the platform lookup, so a declined release is never searched for
    // this build's target.
    if (!config_.comparator(current_, release.version)) return std::nullopt;
    PlatformRelease download = release.for_target(config_.target);
    return Update{release.version.to_string(),
                  config_.current_version,
                  release.notes,
                  release.pub_date,
                  download.url,
                  download.signature,
                  endpoint};
  }
  // An error status does not set `last_error`: after a timeout at the first endpoint and a 404 at
  // the second, the timeout is thrown; after 404s alone, the general message.
  if (last_error) throw *last_error;
  throw UpdateError("Could not fetch a valid release JSON from the remote");
}

// The lock is the first member, so it is taken first and released last: the destructor's body
// removes the folder while the lock is still held. When creating the folder throws, the destructor
// does not run, but the lock member is still destroyed.
StagingFolder::StagingFolder(const fs::path& app_folder) : lock_(app_folder) {
  if (!lock_.held())
    throw UpdateError(
        "Another Velora is installing an update in the same folder; try again when it has "
        "finished.");
  try {
    path_ = platform::create_staging_folder(app_folder);
  } catch (const std::exception& ex) {
    throw UpdateError(fmt::format("The update could not be installed: {}.", ex.what()));
  }
}

StagingFolder::~StagingFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec)
    LOG_WARN(kTarget, "update staging folder not removed path={} error={}",
             platform::display(path_), ec.message());
}

void Updater::download(const Update& update, const fs::path& file,
                       const DownloadCallbacks& callbacks,
                       const std::atomic<bool>* cancelled) const {
  if (!update.feed_url.empty()) {
    if (auto refusal = download_address_refusal(update.feed_url, update.download_url))
      throw UpdateError(*refusal);
  }
  // O_EXCL refuses a file that already exists, so a retry needs a new path or the old file removed
  // first.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0)
    throw UpdateError(
        fmt::format("The update archive could not be saved: {}.", text::errno_text(errno)));
  HttpResponse response;
  try {
    response = http_get(update.download_url, "application/octet-stream", config_.archive_limits,
                        callbacks.on_piece, HttpSink{fd, cancelled});
  } catch (...) {
    ::close(fd);
    throw;
  }
  // close can report a write error that came late, so its result counts; errno is saved before
  // other calls can change it.
  const int error = ::close(fd) == 0 ? 0 : errno;
  if (!success(response.status))
    throw UpdateError(
        fmt::format("Download request failed with status: {}", status_text(response.status)));
  if (error != 0)
    throw UpdateError(
        fmt::format("The update archive could not be saved: {}.", text::errno_text(error)));
  LOG_INFO(kTarget, "update downloaded bytes={} url={}", response.body_bytes, update.download_url);
  if (callbacks.on_finished) callbacks.on_finished();
}

void Updater::verify(const Update& update, const fs::path& file) const {
  const MinisignPublicKey key = MinisignPublicKey::from_base64_file(config_.public_key);
  const MinisignSignature signature = MinisignSignature::from_base64_file(update.signature);
  minisign_verify_file(key, signature, file);
  // Compared only after the signature check, which also covers the trusted comment; before it, the
  // comment would be unproven text.
  if (!trusted_comment_names(signature.trusted_comment, update.version, config_.target)) {
    LOG_WARN(kTarget, "update signature names another release trusted_comment={} offered={} {}",
             signature.trusted_comment, update.version, config_.target);
    throw UpdateError(fmt::format(
        "The update archive is signed as \"{}\", not as version {} for {}; nothing was changed.",
        signature.trusted_comment, update.version, config_.target));
  }
  LOG_INFO(kTarget, "update signature verified key_id={} trusted_comment={}", key.key_id_hex(),
           signature.trusted_comment);
}

namespace {

// Writes the marker that tells start-up the unpacked version is complete, once what was unpacked
// is on the disk.
void mark_verified(const StagingFolder& staging) {
  // Flushes the file system holding the folder before the marker exists; in the other order a
  // power cut could leave a marker beside half-written files.
  const int folder = ::open(staging.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::syncfs(folder);
    ::close(folder);
  }
  const int marker = ::open((staging.path() / platform::kVerifiedMarker).c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (marker < 0)
    throw UpdateError(
        fmt::format("The update could not be installed: {}.", text::errno_text(errno)));
  const int error = ::fsync(marker) == 0 ? 0 : errno;
  ::close(marker);
  if (error != 0)
    throw UpdateError(
        fmt::format("The update could not be installed: {}.", text::errno_text(error)));
}

}  // namespace

void Updater::install(const StagingFolder& staging, const fs::path& folder,
                      const std::string& executable_name,
                      const platform::BundleSwapHooks& hooks) const {
  if (auto refusal = platform::bundle_update_refusal(folder)) throw UpdateError(*refusal);

  const fs::path staged = staging.unpacked();
  std::error_code ec;
  // create_directory returns false for a folder that already exists, so a second install from the
  // same staging folder stops here rather than mixing two unpacked versions.
  if (!fs::create_directory(staged, ec) || ec)
    throw UpdateError(fmt::format("The update could not be unpacked: {}: {}.",
                                  platform::display(staged), ec.message()));
  unpack_update_archive(staging.archive(), staged, config_.unpack_limits);
  const fs::path executable = staged / executable_name;
  // symlink_status does not follow links, so a link under the program's name is refused, as is a
  // file without the owner's execute bit.
  const auto status = fs::symlink_status(executable, ec);
  if (ec || !fs::is_regular_file(status) ||
      (status.permissions() & fs::perms::owner_exec) == fs::perms::none)
    throw UpdateError(
        fmt::format("The update archive does not contain the program {}; nothing was changed.",
                    executable_name));
  mark_verified(staging);
  if (hooks.at_step) hooks.at_step("verified");

  std::optional<fs::path> leftover;
  try {
    leftover = platform::replace_bundle(folder, staged, hooks);
  } catch (const std::exception& ex) {
    throw UpdateError(fmt::format("The update could not be installed: {}.", ex.what()));
  }
  // By now the new version is in place, so remains of the old one are worth a warning, not a
  // failure.
  if (leftover)
    LOG_WARN(kTarget, "the previous version could not be removed entirely path={}",
             platform::display(*leftover));
  LOG_INFO(kTarget, "update installed folder={}", platform::display(folder));
}

}  // namespace velora::updater
