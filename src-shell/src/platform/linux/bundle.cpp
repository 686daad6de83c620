/*
 * Swaps a new version of the application folder into place through hidden sibling folders whose
 * names carry their purpose. A caller unpacks into a folder from create_staging_folder,
 * replace_bundle swaps the result in, and recover_interrupted_swap later finds leftovers by the
 * same name patterns. replace_bundle takes no lock itself, so its caller must hold a BundleLock to
 * keep recovery in another process away from its folders.
 */
#include "platform/bundle.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "text/os_error.hpp"

namespace velora::platform {

namespace fs = std::filesystem;

namespace {

// The Debian package's file list, which names every folder the package installed.
constexpr const char* kDpkgFileList = "/var/lib/dpkg/info/velora.list";

// Compares whole path components: "/usr2" relative to "/usr" is "../usr2", so it is not under it.
// The root itself gives "." and counts as under.
bool under(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

// Matches whole lines exactly, so another spelling of the same folder is not found. A list that
// cannot be opened yields no lines and answers false.
bool listed_by_dpkg(const fs::path& folder) {
  std::ifstream list(kDpkgFileList);
  std::string line;
  while (std::getline(list, line)) {
    if (line == folder.native()) return true;
  }
  return false;
}

// For "/opt/velora" and "old" this gives "/opt/.velora.old-XXXXXX". The prefixes in
// recover_interrupted_swap must stay in step with this format, and mkdtemp needs the six X's at
// the end.
fs::path sibling_template(const fs::path& folder, const char* kind) {
  return folder.parent_path() / fmt::format(".{}.{}-XXXXXX", folder.filename().native(), kind);
}

fs::path make_unique_folder(const fs::path& pattern) {
  std::string name = pattern.native();
  // mkdtemp writes the name it chose into the buffer, hence the mutable copy.
  if (!mkdtemp(name.data()))
    throw std::runtime_error(fmt::format("cannot create a folder beside the application folder: {}",
                                         text::errno_text(errno)));
  return fs::path(name);
}

}  // namespace

fs::path app_folder() {
  return executable_path().parent_path();
}

std::optional<std::string> bundle_update_refusal(const fs::path& folder) {
  std::error_code ec;
  // Links are resolved first, so a link elsewhere that leads into /usr is still recognised. If
  // that fails, the path is only tidied as text.
  fs::path path = fs::weakly_canonical(folder, ec);
  if (ec) path = folder.lexically_normal();
  if ((under(path, "/usr") && !under(path, "/usr/local")) || listed_by_dpkg(path))
    return "Velora was installed by your system's package manager; update it there.";
  // Both are needed: the renames change entries of the parent, and removing the previous version
  // changes the folder's own entries.
  for (const fs::path& needed : {path, path.parent_path()}) {
    if (access(needed.c_str(), W_OK) != 0)
      return fmt::format(
          "Velora cannot update itself because the folder {} is not writable. Install the new "
          "version there yourself, or move Velora to a folder you can write to.",
          display(needed));
  }
  return std::nullopt;
}

fs::path create_staging_folder(const fs::path& folder) {
  return make_unique_folder(sibling_template(folder, "update"));
}

namespace {

void step(const BundleSwapHooks& hooks, std::string_view name) {
  if (hooks.at_step) hooks.at_step(name);
}

// The file system cannot exchange two names in one step.
bool exchange_unsupported(int error) {
  // A file system without the exchange flag answers EINVAL, and a kernel without the call ENOSYS.
  return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

}  // namespace

std::optional<fs::path> replace_bundle(const fs::path& folder, const fs::path& staged,
                                       const BundleSwapHooks& hooks) {
  std::error_code ec;
  auto discard_staged = [&] { fs::remove_all(staged, ec); };

  const fs::perms mode = fs::status(folder, ec).permissions();
  if (ec) {
    discard_staged();
    throw std::runtime_error(fmt::format("cannot read {}: {}", display(folder), ec.message()));
  }
  // Comes before any swap, so the mode is not changed after the new version appears under the
  // folder's name.
  fs::permissions(staged, mode, ec);

  if (!hooks.two_renames) {
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) {
      step(hooks, "exchanged");
      // `staged` holds the previous version now.
      fs::remove_all(staged, ec);
      // The new version is already in place, so a failed removal is answered as a path instead of
      // thrown, and "done" is not reported.
      if (ec) return staged;
      step(hooks, "done");
      return std::nullopt;
    }
    const int error = errno;
    // Only a missing exchange falls through to the two renames. Any other error ends the install
    // with the current folder untouched.
    if (!exchange_unsupported(error)) {
      discard_staged();
      throw std::runtime_error(fmt::format("cannot put the new version in place of {}: {}",
                                           display(folder), text::errno_text(error)));
    }
  }

  fs::path aside;
  try {
    // An empty folder with a unique name, which the rename below replaces.
    aside = make_unique_folder(sibling_template(folder, "old"));
  } catch (...) {
    discard_staged();
    throw;
  }
  if (::rename(folder.c_str(), aside.c_str()) != 0) {
    const int error = errno;
    // The rename failed, so `aside` is still the empty placeholder.
    fs::remove(aside, ec);
    discard_staged();
    throw std::runtime_error(
        fmt::format("cannot move {} aside: {}", display(folder), text::errno_text(error)));
  }

  // Never returns: it throws `why` once the previous version is back, or both errors when it
  // cannot be moved back. In the second case `aside` and `staged` both stay on disk, where
  // recovery can still use them.
  auto restore = [&](const std::string& why) {
    if (::rename(aside.c_str(), folder.c_str()) != 0) {
      const int error = errno;
      throw std::runtime_error(
          fmt::format("{}; restoring the application folder failed too ({}): "
                      "the previous version is kept at {}",
                      why, text::errno_text(error), display(aside)));
    }
    discard_staged();
    throw std::runtime_error(why);
  };
  // At this point nothing bears the application folder's name, so an exception from a hook must
  // lead to restore before it reaches the caller.
  try {
    step(hooks, "aside");
    if (hooks.between_renames) hooks.between_renames();
  } catch (const std::exception& ex) {
    restore(ex.what());
  } catch (...) {
    restore("the replacement was interrupted");
  }
  if (::rename(staged.c_str(), folder.c_str()) != 0)
    restore(fmt::format("cannot move the new version into {}: {}", display(folder),
                        text::errno_text(errno)));
  // From here on the new version stays, and nothing below calls restore.
  step(hooks, "placed");

  fs::remove_all(aside, ec);
  if (ec) return aside;
  step(hooks, "done");
  return std::nullopt;
}

// Locks the parent and not the folder itself, because a swap puts a different directory behind the
// folder's name while the parent remains the same one.
BundleLock::BundleLock(const fs::path& folder) {
  const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
  // The lock belongs to the open description, so a child program that inherited the descriptor
  // would keep it held after this object closes it; O_CLOEXEC prevents that.
  fd_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd_);
    // Makes held() false and keeps the destructor from closing the descriptor a second time. A
    // parent that cannot be opened also ends as not held.
    fd_ = -1;
  }
}

BundleLock::~BundleLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

std::vector<std::string> recover_interrupted_swap(const fs::path& folder) {
  std::vector<std::string> done;
  // Taken before the scan, so that the folders of a running install are not mistaken for
  // leftovers.
  const BundleLock lock(folder);
  if (!lock.held()) return done;  // an install of another process is running

  const std::string name = folder.filename().native();
  const std::string update_prefix = "." + name + ".update-";
  const std::string old_prefix = "." + name + ".old-";
  std::vector<fs::path> updates, olds;
  std::error_code ec;
  for (fs::directory_iterator it(folder.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string entry = it->path().filename().native();
    if (entry.starts_with(update_prefix)) updates.push_back(it->path());
    if (entry.starts_with(old_prefix)) olds.push_back(it->path());
  }
  if (ec) return done;
  // Directory order is unspecified; sorting makes the choice below repeatable. The suffixes are
  // random, so the first name is not necessarily the oldest.
  std::sort(updates.begin(), updates.end());
  std::sort(olds.begin(), olds.end());

  auto present = [&] {
    std::error_code error;
    // A dangling link counts as present, and so does a folder that cannot be examined, so nothing
    // is renamed over either.
    return fs::symlink_status(folder, error).type() != fs::file_type::not_found;
  };
  if (!present()) {
    // Cut between the two renames: the verified new version if there is one, else the previous.
    std::optional<fs::path> source;
    for (const auto& update : updates) {
      // The marker lies beside "unpacked", so it does not move into place with the new version.
      if (fs::is_regular_file(update / kVerifiedMarker, ec) &&
          fs::is_directory(update / "unpacked", ec)) {
        source = update / "unpacked";
        break;
      }
    }
    for (const auto& old : olds) {
      if (source) break;
      // An empty folder is only the placeholder replace_bundle creates before its first rename,
      // not a previous version.
      if (fs::is_directory(old, ec) && !fs::is_empty(old, ec) && !ec) source = old;
    }
    if (source) {
      if (::rename(source->c_str(), folder.c_str()) == 0) {
        done.push_back(fmt::format("put {} back in place of the missing {}", display(*source),
                                   display(folder)));
      } else {
        done.push_back(fmt::format("could not put {} back in place of the missing {}: {}",
                                   display(*source), display(folder), text::errno_text(errno)));
      }
    }
  }
  // What is left over is removed only once the application folder is in place.
  if (!present()) return done;
  for (const auto& list : {updates, olds}) {
    for (const auto& leftover : list) {
      std::error_code error;
      // A previous version renamed into place above is still listed under its old name, which no
      // longer exists. A staging folder does still exist without its "unpacked" and is removed
      // here.
      if (fs::symlink_status(leftover, error).type() == fs::file_type::not_found) continue;
      fs::remove_all(leftover, error);
      done.push_back(error ? fmt::format("could not remove the leftover {}: {}", display(leftover),
                                         error.message())
                           : fmt::format("removed the leftover {}", display(leftover)));
    }
  }
  return done;
}

}  // namespace velora::platform
