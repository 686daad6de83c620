/*
 * Checks for an update, keeps the one found, and later downloads, verifies and installs it. A
 * check stores its find in PendingUpdate and gives the page a short offer; an install takes that
 * stored update out again, so a check must come first. While an install runs, a guard object
 * publishes a shared cancel flag that the cancel command sets from another thread. Update errors
 * are logged where the work fails and rethrown as plain text for the page. A separate recovery
 * step deals with a folder swap that was interrupted.
 */
#include "commands/updater.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "bridge/events.hpp"
#include "commands/app_state.hpp"
#include "config.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "updater/error.hpp"
#include "updater/policy.hpp"

namespace velora::commands {

namespace {

constexpr const char* kTarget = "velora_lib::commands::updater";
constexpr const char* kFacilityTarget = "velora_lib::updater";
constexpr const char* kLockFailed = "Could not lock pending update.";

using updater::UpdateError;
using updater::Version;

// Builds a fresh updater for each check or install from the same settings. The one endpoint is
// passed in, and the comparator leaves the decision whether a release is offered to the update
// policy.
updater::Updater make_updater(const UpdaterSettings& settings, const std::string& endpoint) {
  updater::UpdaterConfig config;
  config.endpoints = {endpoint};
  config.public_key = settings.public_key;
  config.target = updater::build_target();
  config.current_version = settings.current_version;
  config.comparator = [](const Version& current, const Version& release) {
    return updater::should_offer_update(current, release);
  };
  config.feed_limits = settings.feed_limits;
  config.archive_limits = settings.archive_limits;
  config.unpack_limits = settings.unpack_limits;
  return updater::Updater(std::move(config));
}

// The feed address of the running version's major number.
std::string endpoint_for(const UpdaterSettings& settings) {
  // Only the major number picks the feed: a current version of 2.5.1 asks for the channel of major
  // 2. A version that does not parse ends the call with the parser's text.
  Version current;
  try {
    current = Version::parse(settings.current_version);
  } catch (const UpdateError& error) {
    throw bridge::TextError{error.text()};
  }
  try {
    return updater::channel_endpoint(settings.base_url, current.major);
  } catch (const UpdateError& error) {
    throw bridge::TextError{error.text()};
  }
}

}  // namespace

json::Json UpdateOffer::to_json() const {
  json::Json out = json::Json::object();
  out["version"] = version;
  out["currentVersion"] = current_version;
  out["notes"] = json::from_optional(notes);
  out["date"] = json::from_optional(date);
  return out;
}

json::Json UpdateProgressPayload::to_json() const {
  json::Json out = json::Json::object();
  out["downloaded"] = downloaded;
  out["contentLength"] = json::from_optional(content_length);
  return out;
}

// Overwrites any earlier find; passing nullopt empties the slot. The result says whether the lock
// let the change run, not whether an update is now held.
bool PendingUpdate::replace(std::optional<updater::Update> update) {
  return lock_.run([&] { update_ = std::move(update); });
}

// Two layers of optional keep two cases apart: an outer nullopt means the lock failed, an inner
// one means nothing was pending.
std::optional<std::optional<updater::Update>> PendingUpdate::take() {
  std::optional<updater::Update> taken;
  if (!lock_.run([&] {
        taken = std::move(update_);
        // A moved-from optional still counts as holding a value, so without the reset a second
        // take would return an emptied update.
        update_.reset();
      }))
    return std::nullopt;
  return taken;
}

// Publishes a new flag, initially false, for the length of one install. The flag is shared, so the
// guard can still read it after the owner has dropped its pointer.
PendingUpdate::Installing::Installing(PendingUpdate& owner)
    : owner_(owner), flag_(std::make_shared<std::atomic<bool>>(false)) {
  std::lock_guard lock(owner_.install_lock_);
  owner_.installing_ = flag_;
}

PendingUpdate::Installing::~Installing() {
  {
    std::lock_guard lock(owner_.install_lock_);
    // Clears only its own flag: if a later guard has published another one, this guard leaves that
    // in place.
    if (owner_.installing_ == flag_) owner_.installing_.reset();
  }
  // Wakes waiters after the lock is released; they check the pointer again themselves, so a
  // wake-up while another install is published does no harm.
  owner_.install_ended_.notify_all();
}

bool PendingUpdate::cancel_install() {
  std::lock_guard lock(install_lock_);
  if (!installing_) return false;
  // Only raises the flag and does not wait; the install stops when it next looks. The lock keeps
  // the pointer from being reset between the check and the store.
  installing_->store(true);
  return true;
}

bool PendingUpdate::wait_until_no_install(std::chrono::milliseconds timeout) {
  std::unique_lock lock(install_lock_);
  // True once no install is published, at once if none is running; false if one still is when the
  // timeout ends.
  return install_ended_.wait_for(lock, timeout, [&] { return installing_ == nullptr; });
}

UpdaterSettings UpdaterSettings::built_in() {
  UpdaterSettings settings;
  settings.base_url = config::kUpdateBaseUrl;
  settings.public_key = config::kUpdatePublicKey;
  settings.current_version = config::kVersion;
  return settings;
}

// Asks the feed and remembers the answer for a later install. If the check throws, an update found
// earlier stays pending, since the slot is touched only after a successful answer.
std::optional<UpdateOffer> check_app_update(PendingUpdate& pending,
                                            const UpdaterSettings& settings) {
  const std::string endpoint = endpoint_for(settings);
  LOG_INFO(kTarget, "check_app_update current={} endpoint={}", settings.current_version, endpoint);

  std::optional<updater::Update> update;
  try {
    update = make_updater(settings, endpoint).check();
  } catch (const UpdateError& error) {
    LOG_WARN(kFacilityTarget, "update check failed error={}", error.text());
    throw bridge::TextError{error.text()};
  }
  if (!update) {
    // A check that finds nothing also empties the slot, so an older find can no longer be
    // installed.
    if (!pending.replace(std::nullopt)) throw bridge::TextError{kLockFailed};
    return std::nullopt;
  }
  // The offer is filled before the update is moved into the slot below; after that move its fields
  // must not be read.
  UpdateOffer offer{update->version, update->current_version, update->notes, std::nullopt};
  if (update->date) offer.date = update->date->to_string();
  if (!pending.replace(std::move(update))) throw bridge::TextError{kLockFailed};
  return offer;
}

// Takes the pending update and carries it through download, verification and swap. The update is
// gone from the slot from the start, so after a failure or a cancel the page has to check again
// before another install.
void install_app_update(const bridge::AppHandle& app, PendingUpdate& pending,
                        const UpdaterSettings& settings) {
  auto taken = pending.take();
  if (!taken) throw bridge::TextError{kLockFailed};
  if (!*taken) throw bridge::TextError{"No pending update. Check for updates first."};
  const updater::Update update = std::move(**taken);
  LOG_INFO(kTarget, "install_app_update version={}", update.version);
  // Declared outside the try, so it outlives the staging folder: waiters are released only after
  // that folder's destructor has run.
  const PendingUpdate::Installing installing(pending);

  try {
    std::filesystem::path executable = settings.executable;
    // An empty path in the settings means the running program; a set one names the installation to
    // replace.
    if (executable.empty()) {
      try {
        executable = platform::executable_path();
      } catch (const std::exception& ex) {
        throw UpdateError(fmt::format("The application folder could not be found: {}.", ex.what()));
      }
    }
    const std::filesystem::path folder = executable.parent_path();
    // Refuse before downloading anything when the folder cannot be replaced by this user.
    if (auto refusal = platform::bundle_update_refusal(folder)) throw UpdateError(*refusal);

    const updater::Updater facility = make_updater(settings, endpoint_for(settings));
    UpdateProgressPayload progress;
    updater::DownloadCallbacks callbacks;
    callbacks.on_piece = [&](std::size_t piece, std::optional<std::uint64_t> content_length) {
      // Pieces are added up before each event: pieces of 1000 and 500 bytes report 1000, then
      // 1500. The content length may be absent and is passed on as null.
      progress.downloaded += piece;
      progress.content_length = content_length;
      app.emit(bridge::event::kUpdateDownloadProgress, progress.to_json());
    };
    callbacks.on_finished = [&] { app.emit(bridge::event::kUpdateDownloadFinished, nullptr); };
    // Everything the install writes before the swap stays in the staging folder, which is
    // removed when the install ends.
    const updater::StagingFolder staging(folder);
    facility.download(update, staging.archive(), callbacks, &installing.cancelled());
    // Verification has to stay between download and install, so an archive for which it throws
    // never reaches the swap.
    facility.verify(update, staging.archive());
    // Catches a cancel that came after the download's last look at the flag. Install is not given
    // the flag, so this is the last point here where a cancel counts.
    if (installing.cancelled()) throw UpdateError(updater::kUpdateCancelled);
    facility.install(staging, folder, executable.filename().string(), settings.swap_hooks);
  } catch (const UpdateError& error) {
    LOG_WARN(kFacilityTarget, "update install failed version={} error={}", update.version,
             error.text());
    throw bridge::TextError{error.text()};
  }
}

// Mends the folder of the given executable, or the application's own folder when the path is
// empty. Standard exceptions are logged and swallowed, so a failed recovery does not stop the
// caller.
void recover_interrupted_update(const std::filesystem::path& executable) {
  try {
    const std::filesystem::path folder =
        executable.empty() ? platform::app_folder() : executable.parent_path();
    for (const auto& line : platform::recover_interrupted_swap(folder))
      LOG_INFO(kFacilityTarget, "interrupted update mended: {}", line);
  } catch (const std::exception& ex) {
    LOG_WARN(kFacilityTarget, "interrupted update not looked for error={}", ex.what());
  }
}

bool cancel_update(PendingUpdate& pending) {
  const bool running = pending.cancel_install();
  LOG_INFO(kTarget, "cancel_update running={}", running);
  return running;
}

// The check and install handlers keep their own copies of the settings, so the caller's object
// need not outlive registration.
void register_updater_commands(bridge::CommandTable& table, UpdaterSettings settings) {
  table.add<>("check_app_update", bridge::Runs::Pool, bridge::ErrorForm::Text, {},
              [settings](const bridge::AppHandle& app) {
                auto offer = check_app_update(app.state->update, settings);
                return offer ? offer->to_json() : json::Json(nullptr);
              });
  table.add<>("install_app_update", bridge::Runs::Pool, bridge::ErrorForm::Text, {},
              [settings](const bridge::AppHandle& app) {
                install_app_update(app, app.state->update, settings);
                return json::Json(nullptr);
              });
  table.add<>("cancel_update", bridge::Runs::Now, bridge::ErrorForm::None, {},
              [](const bridge::AppHandle& app) {
                // Whether an install was running goes to the log only; the page gets null either
                // way.
                cancel_update(app.state->update);
                return json::Json(nullptr);
              });
}

}  // namespace velora::commands
