// Test entry point: every test process gets its own HOME and XDG folders in a temporary place,
// so no test ever reads or writes the real user folders.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace velora::test {

const fs::path& sandbox_root() {
  static const fs::path root = [] {
    std::string pattern = (fs::temp_directory_path() / "velora-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return fs::path(pattern);
  }();
  return root;
}

}  // namespace velora::test

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path& root = velora::test::sandbox_root();
  fs::create_directories(root / "home");
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
