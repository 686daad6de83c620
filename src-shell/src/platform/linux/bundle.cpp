#include "platform/bundle.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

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

bool under(const fs::path& path, const fs::path& root) {
  const fs::path relative = path.lexically_relative(root);
  return !relative.empty() && *relative.begin() != "..";
}

bool listed_by_dpkg(const fs::path& folder) {
  std::ifstream list(kDpkgFileList);
  std::string line;
  while (std::getline(list, line)) {
    if (line == folder.native()) return true;
  }
  return false;
}

fs::path sibling_template(const fs::path& folder, const char* kind) {
  return folder.parent_path() / fmt::format(".{}.{}-XXXXXX", folder.filename().native(), kind);
}

fs::path make_unique_folder(const fs::path& pattern) {
  std::string name = pattern.native();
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
  fs::path path = fs::weakly_canonical(folder, ec);
  if (ec) path = folder.lexically_normal();
  if ((under(path, "/usr") && !under(path, "/usr/local")) || listed_by_dpkg(path))
    return "Velora was installed by your system's package manager; update it there.";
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

std::optional<fs::path> replace_bundle(const fs::path& folder, const fs::path& staged,
                                       const BundleSwapHooks& hooks) {
  std::error_code ec;
  auto discard_staged = [&] { fs::remove_all(staged, ec); };

  const fs::perms mode = fs::status(folder, ec).permissions();
  if (ec) {
    discard_staged();
    throw std::runtime_error(fmt::format("cannot read {}: {}", display(folder), ec.message()));
  }
  fs::permissions(staged, mode, ec);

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
    fs::remove(aside, ec);
    discard_staged();
    throw std::runtime_error(
        fmt::format("cannot move {} aside: {}", display(folder), text::errno_text(error)));
  }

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
  try {
    if (hooks.between_renames) hooks.between_renames();
  } catch (const std::exception& ex) {
    restore(ex.what());
  } catch (...) {
    restore("the replacement was interrupted");
  }
  if (::rename(staged.c_str(), folder.c_str()) != 0)
    restore(fmt::format("cannot move the new version into {}: {}", display(folder),
                        text::errno_text(errno)));

  fs::remove_all(aside, ec);
  if (ec) return aside;
  return std::nullopt;
}

}  // namespace velora::platform
