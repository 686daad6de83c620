// The application folder (the executable, the sidecars and the resources) and its replacement by
// an update.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velora::platform {

// The folder that holds the running executable.
std::filesystem::path app_folder();

// Why the running user cannot replace `folder` with a new version, as a message that says how to
// update instead: a folder of the system's package manager, or a folder (or its parent) that is
// not writable. Nothing when it can.
std::optional<std::string> bundle_update_refusal(const std::filesystem::path& folder);

// A new empty folder beside `folder`, to unpack an update into. Throws std::runtime_error.
std::filesystem::path create_staging_folder(const std::filesystem::path& folder);

struct BundleSwapHooks {
  // Called after the current folder has been renamed aside, before the new one takes its place.
  std::function<void()> between_renames;
};

// Puts `staged` in the place of `folder`: the current folder is renamed aside, the staged one
// renamed into place with the current folder's permissions, and the old one removed. A failure
// before the staged folder is in place restores the current folder, removes the staged one and
// throws std::runtime_error. Failing to remove the old folder afterwards is not a failure; its
// path is answered so the caller can report it.
std::optional<std::filesystem::path> replace_bundle(const std::filesystem::path& folder,
                                                    const std::filesystem::path& staged,
                                                    const BundleSwapHooks& hooks = {});

}  // namespace velora::platform
