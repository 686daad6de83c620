// The application folder (the executable, the sidecars and the resources) and its replacement by
// an update.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  // Swap with two renames even where the file system can exchange two folders in one step (the
  // way of file systems that cannot), so that tests reach that way too.
  bool two_renames = false;
  // Two renames: called after the current folder has been renamed aside, before the new one takes
  // its place.
  std::function<void()> between_renames;
  // Called after each step of an install that changes the disk: "verified" (the new version is
  // unpacked, checked and marked so), then "exchanged" (the two folders swapped in one step), or
  // "aside" and "placed" (the two renames), then "done" (the previous version removed).
  std::function<void(std::string_view step)> at_step;
};

// Puts `staged` in the place of `folder` with the current folder's permissions, and removes the
// previous version. Where the file system allows, the two folders are exchanged in one step
// (renameat2 RENAME_EXCHANGE), so the folder's name never stops existing; elsewhere the current
// folder is renamed aside (".{name}.old-XXXXXX") and the staged one renamed into place, and
// `recover_interrupted_swap` mends a swap cut between the two. A failure before the staged folder
// is in place restores the current folder, removes the staged one and throws std::runtime_error.
// Failing to remove the previous version afterwards is not a failure; its path is answered so the
// caller can report it.
std::optional<std::filesystem::path> replace_bundle(const std::filesystem::path& folder,
                                                    const std::filesystem::path& staged,
                                                    const BundleSwapHooks& hooks = {});

// The name of the file that marks an update's staging folder as holding a new version completely
// unpacked and verified (in its "unpacked" folder).
inline constexpr const char* kVerifiedMarker = "verified";

// Holds the update lock of `folder` (an advisory lock on the folder that holds it, taken by an
// install from before its download until its end) for as long as it lives.
class BundleLock {
 public:
  // Gives up at once (`held()` false) when another open description holds it.
  explicit BundleLock(const std::filesystem::path& folder);
  ~BundleLock();
  BundleLock(const BundleLock&) = delete;
  BundleLock& operator=(const BundleLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// At start-up: mends what an install cut short (a crash, a kill, a power cut) left beside `folder`,
// unless an install of another process is running. When `folder` is missing, the new version of a
// staging folder whose marker says it was completely unpacked and verified is put in its place,
// or else the previous version renamed aside (".{name}.old-*"); then the staging folders and
// previous versions left over are removed. Answers one line per thing done, for the log.
std::vector<std::string> recover_interrupted_swap(const std::filesystem::path& folder);

}  // namespace velora::platform
