// A live velora-host: requests are sent one at a time while its answers and events are read as
// they come, so a test can act on what the host has said so far (cancel mid-run, for example).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "json/json.hpp"

namespace velora::test {

class HostSession {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts velora-host with the test process's environment.
  HostSession();
  // Starts another program that speaks the host's protocol (argv[0] is its path).
  explicit HostSession(const std::vector<std::string>& argv);
  // Closes the host's input and waits for it (killing it after a minute).
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  void send(const json::Json& request);

  // Waits until some line read so far satisfies `predicate`; false after `timeout`.
  bool wait_for(const std::function<bool(const json::Json&)>& predicate,
                std::chrono::milliseconds timeout);
  // The answer to request `id`, waiting up to `timeout`; nothing when none came.
  std::optional<json::Json> answer(int id, std::chrono::milliseconds timeout);

  // Every line read so far, and the payloads of the events with a name.
  std::vector<json::Json> lines() const;
  std::vector<json::Json> events(const std::string& name) const;

  // Closes the host's input and waits for it to exit; answers its exit code (128 + the signal
  // when a signal ended it).
  int finish();

  pid_t pid() const { return pid_; }

 private:
  void read_loop();

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<json::Json> lines_;
  std::optional<int> exit_code_;
};

}  // namespace velora::test
