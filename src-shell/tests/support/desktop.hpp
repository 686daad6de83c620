// A desktop of the tests' own for code that opens things with the default handler: folders and
// "velora-test:" URLs go to a script that appends its argument to a record file, and no handler
// of the machine is visible. The session bus address points nowhere.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velora::test {

namespace fs = std::filesystem;

struct DesktopDirs {
  fs::path config_home;  // XDG_CONFIG_HOME: mimeapps.list
  fs::path data_home;    // XDG_DATA_HOME: applications/*.desktop
  fs::path data_dirs;    // XDG_DATA_DIRS: kept empty
};

class FakeDesktop {
 public:
  // Writes the handlers into `dirs` (created as needed) and the script into `scripts`.
  FakeDesktop(DesktopDirs dirs, const fs::path& scripts);

  // The environment of a child process that should see this desktop.
  std::vector<std::string> env() const;
  const fs::path& record() const { return record_; }
  // Waits until the record holds `line` (handlers run on their own, after the launch returned).
  bool wait_for_record(const std::string& line,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  DesktopDirs dirs_;
  fs::path record_;
};

// A desktop without any handler: every launch of a default handler fails.
std::vector<std::string> empty_desktop_env(const fs::path& root);

}  // namespace velora::test
