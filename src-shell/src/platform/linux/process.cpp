#include "platform/process.hpp"
#include "text/os_error.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace velora::platform {

namespace {

ExitStatus decode_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// Both ends of a pipe, closed on destruction unless released.
struct PipePair {
  int read = -1;
  int write = -1;
  ~PipePair() {
    close_fd(read);
    close_fd(write);
  }
};

}  // namespace

std::string ExitStatus::to_string() const {
  if (code) return fmt::format("exit status: {}", *code);
  if (signal) {
    const char* name = sigabbrev_np(*signal);
    return name ? fmt::format("signal: {} (SIG{})", *signal, name)
                : fmt::format("signal: {}", *signal);
  }
  return "unknown status";
}

// ---------------------------------------------------------------------------------------------
// Pipe

Pipe::~Pipe() {
  close();
}

Pipe::Pipe(Pipe&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Pipe::close() {
  close_fd(fd_);
}

std::size_t Pipe::read_some(char* buffer, std::size_t size) {
  if (fd_ < 0) return 0;
  while (true) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    throw ProcessError(text::os_error_text(errno));
  }
}

std::string Pipe::read_all() {
  std::string out;
  char buffer[65536];
  while (std::size_t n = read_some(buffer, sizeof(buffer))) out.append(buffer, n);
  return out;
}

// ---------------------------------------------------------------------------------------------
// LineReader

LineReader::LineReader(Pipe& pipe, std::size_t buffer_size)
    : pipe_(pipe), buffer_(buffer_size == 0 ? 1 : buffer_size) {}

std::optional<std::string> LineReader::next() {
  while (true) {
    if (auto end = pending_.find('\n'); end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (eof_) {
      if (pending_.empty()) return std::nullopt;
      std::string line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    std::size_t n = pipe_.read_some(buffer_.data(), buffer_.size());
    if (n == 0) {
      eof_ = true;
    } else {
      pending_.append(buffer_.data(), n);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Child

struct Child::State {
  std::mutex mutex;  // guards `status` and the reaping of `pid`
  pid_t pid = -1;
  // Readable once the child has ended; -1 where the kernel offers no process descriptors.
  int pidfd = -1;
  ~State() { close_fd(pidfd); }
  std::optional<ExitStatus> status;
  Pipe out;
  Pipe err;

  // Reaps the child if it has ended; the caller holds the lock. Answers whether it is reaped.
  bool reap_if_ended_locked() {
    if (status) return true;
    int raw = 0;
    while (true) {
      pid_t rc = ::waitpid(pid, &raw, WNOHANG);
      if (rc == pid) {
        status = decode_status(raw);
        return true;
      }
      if (rc == 0) return false;
      if (errno == EINTR) continue;
      throw ProcessError(text::os_error_text(errno));
    }
  }
};

Child::Child(std::unique_ptr<State> state) : state_(std::move(state)) {}

Child::Child(Child&& other) noexcept = default;

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child previous(std::move(*this));  // killed and reaped at the end of this scope
    state_ = std::move(other.state_);
  }
  return *this;
}

Child::~Child() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  if (state_->status) return;
  ::kill(state_->pid, SIGKILL);
  int raw = 0;
  while (::waitpid(state_->pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

namespace {

// What the new process does between fork and exec. Only async-signal-safe calls: the parent may
// have other threads that held locks at the moment of the fork. Never returns; a failure is sent
// to the parent as an errno value through `report`.
[[noreturn]] void report_and_exit(int report, int code) {
  while (::write(report, &code, sizeof(code)) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

[[noreturn]] void exec_child(char* const* args, char* const* env, pid_t parent, int report,
                             int out_fd, int err_fd) {
  auto fail = [report](int code) { report_and_exit(report, code); };
  // The child dies with the thread that started it, whatever ends that thread (SIGKILL included).
  // A parent that died before this line is caught by the parent id check that follows.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
  if (::getppid() != parent) ::_exit(127);

  int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) fail(errno);
  auto place = [&](int fd, int target) {
    if (fd < 0) {
      fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (fd < 0) fail(errno);
    }
    // dup2 onto the target clears its close-on-exec flag.
    if (::dup2(fd, target) < 0) fail(errno);
  };
  place(null_in, 0);
  place(out_fd, 1);
  place(err_fd, 2);
  // Nothing but the three standard streams reaches the program, whatever a library opened without
  // close-on-exec; the report pipe closes on exec like all the others.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != report) ::close(fd);
    }
  }

  // Default signal handling: a parent that ignores SIGPIPE or handles termination signals must not
  // pass that on, and no signal stays blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &dfl, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  ::execvpe(args[0], args, env);
  report_and_exit(report, errno);
}

}  // namespace

Child Child::spawn(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty() || argv[0].empty()) throw std::invalid_argument("no program to start");

  PipePair out, err, report;
  auto open_pipe = [](PipePair& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw LaunchError(errno, text::os_error_text(errno));
    pipe.read = fds[0];
    pipe.write = fds[1];
  };
  if (options.out == Stdio::Pipe) open_pipe(out);
  if (options.err == Stdio::Pipe) open_pipe(err);
  open_pipe(report);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  // The child's environment, made before the fork: the inherited one, less the names replaced.
  std::vector<char*> env;
  if (!options.environment.empty()) {
    auto replaced = [&](std::string_view entry) {
      const std::string_view name = entry.substr(0, entry.find('='));
      for (const auto& extra : options.environment) {
        if (std::string_view(extra).substr(0, extra.find('=')) == name) return true;
      }
      return false;
    };
    for (char** entry = environ; entry && *entry; ++entry) {
      if (!replaced(*entry)) env.push_back(*entry);
    }
    for (const auto& extra : options.environment) env.push_back(const_cast<char*>(extra.c_str()));
    env.push_back(nullptr);
  }
  char* const* child_env = env.empty() ? environ : env.data();

  auto state = std::make_unique<State>();  // nothing may fail once the child exists
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw LaunchError(errno, text::os_error_text(errno));
  if (pid == 0) exec_child(args.data(), child_env, parent, report.write, out.write, err.write);

  state->pid = pid;
  // The child is not reaped yet, so its id cannot have been reused.
  // (Called through syscall(): the C library header of Debian 12 declares it without C linkage.)
  state->pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  close_fd(out.write);
  close_fd(err.write);
  close_fd(report.write);
  // The report pipe closes at a successful exec; otherwise it carries the reason.
  int code = 0;
  ssize_t n;
  while ((n = ::read(report.read, &code, sizeof(code))) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof(code))) {
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    throw LaunchError(code, text::os_error_text(code));
  }
  state->out = Pipe(std::exchange(out.read, -1));
  state->err = Pipe(std::exchange(err.read, -1));
  return Child(std::move(state));
}

pid_t Child::pid() const {
  return state_->pid;
}

Pipe Child::take_stdout() {
  return std::move(state_->out);
}

Pipe Child::take_stderr() {
  return std::move(state_->err);
}

std::optional<ExitStatus> Child::try_wait() {
  std::lock_guard lock(state_->mutex);
  if (state_->reap_if_ended_locked()) return state_->status;
  return std::nullopt;
}

ExitStatus Child::wait() {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->status) return *state_->status;
  }
  // Wait for the end without reaping and without the lock, so kill() stays possible meanwhile;
  // the reaping itself happens under the lock.
  while (true) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    std::lock_guard lock(state_->mutex);
    if (state_->status) return *state_->status;  // reaped by another thread meanwhile
    throw ProcessError(text::os_error_text(errno));
  }
  std::lock_guard lock(state_->mutex);
  if (!state_->reap_if_ended_locked()) throw ProcessError("child ended but could not be reaped");
  return *state_->status;
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
  if (auto status = try_wait()) return status;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (state_->pidfd >= 0) {
    pollfd fd{state_->pidfd, POLLIN, 0};
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const int rc = ::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (rc >= 0) break;
      if (errno != EINTR) throw ProcessError(text::os_error_text(errno));
    }
  } else {
    // Without process descriptors: look again in short steps.
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto status = try_wait()) return status;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          std::chrono::milliseconds(5), deadline - std::chrono::steady_clock::now()));
    }
  }
  return try_wait();
}

bool Child::kill(int signal) {
  std::lock_guard lock(state_->mutex);
  if (state_->status) return false;
  return ::kill(state_->pid, signal) == 0;
}

// ---------------------------------------------------------------------------------------------
// run_capture

CapturedRun run_capture(const std::vector<std::string>& argv, const SpawnOptions& options) {
  Child child = Child::spawn(argv, options);
  Pipe pipes[2] = {child.take_stdout(), child.take_stderr()};
  CapturedRun run;
  std::string* sinks[2] = {&run.out, &run.err};
  std::optional<std::string> failure;
  char buffer[65536];

  while (pipes[0].is_open() || pipes[1].is_open()) {
    pollfd fds[2];
    for (int i = 0; i < 2; ++i) fds[i] = pollfd{pipes[i].fd(), POLLIN, 0};  // -1 is skipped
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      failure = text::os_error_text(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (!pipes[i].is_open() || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      try {
        std::size_t n = pipes[i].read_some(buffer, sizeof(buffer));
        if (n == 0) {
          pipes[i].close();
        } else {
          sinks[i]->append(buffer, n);
        }
      } catch (const ProcessError& ex) {
        failure = ex.what();
        pipes[i].close();
      }
    }
  }
  // Closing what is left makes a child that still writes stop instead of blocking forever.
  pipes[0].close();
  pipes[1].close();
  run.status = child.wait();
  if (failure) throw ProcessError(*failure);
  return run;
}

}  // namespace velora::platform
