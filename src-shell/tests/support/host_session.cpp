/*
 * Keeps a child process running behind two pipes so that a test can converse with it. The
 * constructor spawns it and starts a reader thread, which parses its stdout into lines_; the
 * test's thread sends requests and searches lines_ or takes copies. mutex_ guards lines_, and
 * changed_ announces new entries. finish() closes the input, reaps the child, joins the reader and
 * stores the exit code, so send() has to come before it.
 */
#include "support/host_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace velora::test {

HostSession::HostSession() : HostSession(std::vector<std::string>{VELORA_HOST_PATH}) {}

HostSession::HostSession(const std::vector<std::string>& args) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  // stderr is discarded; a pipe that nobody reads could fill up and block the host.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> texts = args;
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  // Unlike posix_spawnp in run_process, this does not search PATH, so the first argument must be a
  // usable path.
  int rc = posix_spawn(&pid_, texts.front().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  // If this write end stayed open here, read_loop would not see end of file and the join in
  // finish() would hang.
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error("cannot start " + texts.front() + ": " + std::strerror(rc));
  }
  in_fd_ = in_pipe[1];
  out_fd_ = out_pipe[0];
  // Started last, when out_fd_ is set and nothing more can throw: destroying a thread that is
  // still joinable ends the process.
  reader_ = std::thread([this] { read_loop(); });
}

HostSession::~HostSession() {
  // A set exit_code_ means finish() has already reaped the child and closed the descriptors.
  if (!exit_code_) finish();
}

void HostSession::send(const json::Json& request) {
  std::string line = json::dump(request) + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = write(in_fd_, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("velora-host closed its input");
    written += static_cast<std::size_t>(n);
  }
}

void HostSession::read_loop() {
  std::string pending;
  char buffer[8192];
  for (;;) {
    ssize_t n = read(out_fd_, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A read can end in mid-line or bring several lines. After "A\nB" the line "A" is handled and
    // "B" stays in `pending` until its newline arrives.
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.empty()) continue;
      json::Json parsed;
      try {
        parsed = json::parse_strict(line);
      } catch (const std::exception& ex) {
        ADD_FAILURE() << "velora-host wrote a line that is not JSON: " << line;
        continue;
      }
      // Parsing is done before the lock is taken, so waiting threads are held up just for the
      // append.
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(parsed));
      changed_.notify_all();
    }
  }
}

bool HostSession::wait_for(const std::function<bool(const json::Json&)>& predicate,
                           std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Counts the lines already tested in this call, so a wake-up looks at new ones alone. It starts
  // at 0, which means that a line read before the call can satisfy it too. The predicate runs with
  // mutex_ held and must not call lines(), events() or answer().
  std::size_t checked = 0;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (; checked < lines_.size(); ++checked) {
      if (predicate(lines_[checked])) return true;
    }
    // A timeout is final when no untested line is left; if one arrived at the last moment, the
    // loop makes another pass.
    if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && checked == lines_.size())
      return false;
  }
}

std::optional<json::Json> HostSession::answer(int id, std::chrono::milliseconds timeout) {
  auto is_answer = [id](const json::Json& line) { return line.contains("id") && line["id"] == id; };
  if (!wait_for(is_answer, timeout)) return std::nullopt;
  // wait_for has released the lock by now, but lines are appended and not removed, so the match is
  // still there.
  std::lock_guard lock(mutex_);
  for (const auto& line : lines_) {
    if (is_answer(line)) return line;
  }
  return std::nullopt;
}

std::vector<json::Json> HostSession::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<json::Json> HostSession::events(const std::string& name) const {
  std::lock_guard lock(mutex_);
  std::vector<json::Json> out;
  for (const auto& line : lines_) {
    if (line.contains("event") && line["event"] == name) out.push_back(line["payload"]);
  }
  return out;
}

int HostSession::finish() {
  if (exit_code_) return *exit_code_;
  // End of file on its input is the host's cue to exit.
  close(in_fd_);
  int status = 0;
  const auto deadline = Clock::now() + std::chrono::minutes(1);
  for (;;) {
    // WNOHANG with a short sleep, since a blocking wait could not enforce the deadline.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) break;
    if (Clock::now() > deadline) {
      ADD_FAILURE() << "velora-host did not exit";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The reader stops at end of file on the host's stdout, so lines written just before the exit
  // still reach lines_. out_fd_ is closed after the join, because its number could be reused while
  // the thread is still reading from it.
  reader_.join();
  close(out_fd_);
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *exit_code_;
}

}  // namespace velora::test
