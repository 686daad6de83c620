/*
 * Lays out a desktop as plain files: a handler script, two .desktop entries and a mimeapps.list
 * that makes them the defaults. A child process given the strings from env() looks up its handlers
 * there, and the script it ends up launching appends to the record file that wait_for_record
 * polls. The constructor writes the files, while env() merely names their folders.
 * empty_desktop_env points the same variables at folders in which it puts no entries.
 */
#include "support/desktop.hpp"

#include <thread>

#include "support/fixtures.hpp"

namespace velora::test {

namespace {

std::vector<std::string> desktop_env(const DesktopDirs& dirs, const fs::path& root) {
  return {"XDG_CONFIG_HOME=" + dirs.config_home.string(),
          "XDG_DATA_HOME=" + dirs.data_home.string(), "XDG_DATA_DIRS=" + dirs.data_dirs.string(),
          "GTK_USE_PORTAL=0", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root / "no-bus").string()};
}

}  // namespace

FakeDesktop::FakeDesktop(DesktopDirs dirs, const fs::path& scripts)
    : dirs_(std::move(dirs)), record_(scripts / "handled.txt") {
  fs::create_directories(dirs_.data_dirs);
  const fs::path handler = scripts / "handler.sh";
  // Single quotes keep spaces in the record path intact, and `>>` keeps the lines of earlier
  // launches.
  write_file(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record_.string() + "'\n");
  // write_file leaves the execute bit unset, and the Exec lines name the script itself as the
  // program.
  fs::permissions(handler, fs::perms::owner_all, fs::perm_options::add);
  write_file(dirs_.data_home / "applications" / "velora-test-folders.desktop",
             "[Desktop Entry]\nType=Application\nName=Folders\nNoDisplay=true\n"
             "MimeType=inode/directory;\nExec=" +
                 handler.string() + " %f\n");
  write_file(dirs_.data_home / "applications" / "velora-test-urls.desktop",
             "[Desktop Entry]\nType=Application\nName=URLs\nNoDisplay=true\n"
             "MimeType=x-scheme-handler/velora-test;\nExec=" +
                 handler.string() + " %u\n");
  write_file(dirs_.config_home / "mimeapps.list",
             "[Default Applications]\ninode/directory=velora-test-folders.desktop\n"
             "x-scheme-handler/velora-test=velora-test-urls.desktop\n");
}

std::vector<std::string> FakeDesktop::env() const {
  return desktop_env(dirs_, record_.parent_path());
}

bool FakeDesktop::wait_for_record(const std::string& line,
                                  std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::string text = read_file(record_);
    // The newline put in front lets the first line match like later ones, and the one after `line`
    // demands a whole, finished line: a record of "/a/bc\n" does not satisfy a wait for "/a/b".
    if (("\n" + text).find("\n" + line + "\n") != std::string::npos) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<std::string> empty_desktop_env(const fs::path& root) {
  DesktopDirs dirs{root / "config", root / "data", root / "data-dirs"};
  for (const auto& dir : {dirs.config_home, dirs.data_home, dirs.data_dirs})
    fs::create_directories(dir);
  return desktop_env(dirs, root);
}

}  // namespace velora::test
