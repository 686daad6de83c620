// Shared test fixtures: temporary folders, child processes and the headless host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error.hpp"
#include "json/json.hpp"

namespace velora::test {

namespace fs = std::filesystem;
using json::Json;

// A fresh folder under the test's private temporary root, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A tmpfs of a few kilobytes mounted at `dir` for the object's life: a real filesystem that a test
// can fill up. Mounting needs root; mounted() tells whether it worked.
class TinyFilesystem {
 public:
  explicit TinyFilesystem(fs::path dir);
  ~TinyFilesystem();
  TinyFilesystem(const TinyFilesystem&) = delete;
  TinyFilesystem& operator=(const TinyFilesystem&) = delete;
  bool mounted() const { return mounted_; }
  // Takes up all the space left, so that the next new file finds none.
  void fill() const;

 private:
  fs::path dir_;
  bool mounted_ = false;
};

// Skips the running test when `tiny` could not be mounted.
#define VELORA_REQUIRE_MOUNTED(tiny) \
  if (!(tiny).mounted()) GTEST_SKIP() << "a tmpfs can be mounted only by root"

// The private root that HOME and the XDG folders point into for this test process.
const fs::path& sandbox_root();

struct ProcessResult {
  int exit_code = -1;  // the exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs a program with the given standard input and waits for it.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::vector<std::string>& extra_env = {});

// Runs velora-host with one request per line and returns its parsed output lines.
struct HostRun {
  ProcessResult process;
  std::vector<Json> lines;
  // The answer with the given id (fails the test when there is none).
  Json answer(int id) const;
  std::vector<Json> events(const std::string& name) const;
};
HostRun run_host(const std::vector<Json>& requests, const std::vector<std::string>& args = {},
                 const std::vector<std::string>& extra_env = {});
Json request(int id, const std::string& cmd, Json args = Json::object());

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, const std::string& content);

// The AppError an action throws (a test failure when it throws none).
template <class F>
AppError error_of(F&& action) {
  try {
    action();
  } catch (const AppError& error) {
    return error;
  }
  ADD_FAILURE() << "no AppError was thrown";
  return AppError::message("");
}

// The log file of this test process's sandbox.
fs::path log_file();

// A file whose path is longer than the system takes (PATH_MAX): folders with 200-character names
// one inside the other in `base`, made a step at a time, until the path of `file_name` in the
// innermost is at least `length` bytes. System calls given the whole path fail with ENAMETOOLONG.
// Everything is removed with the object (TempDir cannot remove such a tree).
class DeepFile {
 public:
  DeepFile(const fs::path& base, std::size_t length, const std::string& file_name,
           const std::string& content);
  ~DeepFile();
  DeepFile(const DeepFile&) = delete;
  DeepFile& operator=(const DeepFile&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path base_;
  std::string first_;
  fs::path path_;
};

}  // namespace velora::test
