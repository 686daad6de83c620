// The update commands: check_app_update and install_app_update and the pending-update slot they
// share. The version policy and the feed address are updater/policy.hpp.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_table.hpp"
#include "json/json.hpp"
#include "platform/bundle.hpp"
#include "sync/poison_mutex.hpp"
#include "updater/updater.hpp"

namespace velora::commands {

// What a check that found an update tells the page.
struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;

  json::Json to_json() const;
};

// The payload of "update-download-progress".
struct UpdateProgressPayload {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> content_length;

  json::Json to_json() const;
};

// The update the last check offered, shared by the two commands; locked only to read or replace it.
// It also knows the install in progress, so that it can be cancelled.
class PendingUpdate {
 public:
  // Replaces the content. False when the lock is unusable after a fault of an earlier holder.
  bool replace(std::optional<updater::Update> update);
  // Takes the content out, leaving the slot empty. Nothing (the outer optional) when the lock is
  // unusable.
  std::optional<std::optional<updater::Update>> take();

  // An install in progress for as long as it lives; `cancel_install` sets its flag.
  class Installing {
   public:
    explicit Installing(PendingUpdate& owner);
    ~Installing();
    Installing(const Installing&) = delete;
    Installing& operator=(const Installing&) = delete;
    const std::atomic<bool>& cancelled() const { return *flag_; }

   private:
    PendingUpdate& owner_;
    std::shared_ptr<std::atomic<bool>> flag_;
  };

  // Cancels the install in progress, if any; answers whether there was one.
  bool cancel_install();
  // Waits until no install is in progress, at most `timeout`; answers whether none is.
  bool wait_until_no_install(std::chrono::milliseconds timeout);

 private:
  sync::PoisonMutex lock_;
  std::optional<updater::Update> update_;

  std::mutex install_lock_;
  std::condition_variable install_ended_;
  std::shared_ptr<std::atomic<bool>> installing_;
};

// Where the update commands look and what they trust: the build's settings unless a test build
// says otherwise.
struct UpdaterSettings {
  std::string base_url;    // scheme and host, no trailing slash
  std::string public_key;  // base64 of the minisign public-key file
  std::string current_version;
  // The program whose folder an install replaces; empty for the running executable.
  std::filesystem::path executable;
  updater::HttpLimits feed_limits = updater::UpdaterConfig::feed_defaults();
  updater::HttpLimits archive_limits = updater::UpdaterConfig::archive_defaults();
  updater::UnpackLimits unpack_limits;
  platform::BundleSwapHooks swap_hooks;

  static UpdaterSettings built_in();
};

// The two command handlers. Both throw bridge::TextError with the text the page shows; an
// install stopped by `cancel_update` with "The update was cancelled.".
std::optional<UpdateOffer> check_app_update(PendingUpdate& pending,
                                            const UpdaterSettings& settings);
void install_app_update(const bridge::AppHandle& app, PendingUpdate& pending,
                        const UpdaterSettings& settings);

// cancel_update: stops the install in progress, if any, before the new version is put in place;
// its download and staging folder are removed. Never fails; answers whether an install was in
// progress.
bool cancel_update(PendingUpdate& pending);

// At start-up: mends what an install cut short left beside the application folder (that of
// `executable`, or of the running executable when empty) and logs what it did. Never fails.
void recover_interrupted_update(const std::filesystem::path& executable = {});

// Registers the three commands with the given settings (the build's by default).
void register_updater_commands(bridge::CommandTable& table,
                               UpdaterSettings settings = UpdaterSettings::built_in());

}  // namespace velora::commands
