// Child processes: start a program with an argument vector (never through a shell), read its
// output through pipes, wait for it, signal it.
//
// Every child gets standard input from the null device and none of the parent's other open file
// descriptors. Standard output and standard error are each either a pipe the parent reads or the
// null device. Every child is killed (SIGKILL) when the thread that started it ends, and so when
// the whole program ends in any way, a SIGKILL included; start, wait for and drop a child on the
// same thread.
//
// Typical supervised use (one run of a long tool):
//
//   auto child = platform::Child::spawn({program, "-i", input, ...});
//   std::thread out_reader([pipe = child.take_stdout()]() mutable {
//     platform::LineReader lines(pipe);
//     while (auto line = lines.next()) { ... }          // ends when the child closes stdout
//   });
//   std::thread err_reader([pipe = child.take_stderr(), &text]() mutable { text = pipe.read_all();
//   }); while (true) {
//     if (cancelled) { child.kill(); child.wait(); break; }
//     if (auto status = child.try_wait()) { ...; break; }
//     std::this_thread::sleep_for(80ms);
//   }
//   err_reader.join(); out_reader.join();
//
// Short tools: `run_capture({"df", "-P", path})` starts, collects both streams and waits.
//
// Thread safety: one Child may be used from several threads at once (try_wait on the supervising
// thread, kill from a cancelling thread). A child is reaped exactly once, under the Child's own
// lock, and kill() never signals a child that has been reaped, so a signal can never reach an
// unrelated process that reused the id. A Pipe belongs to one thread at a time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velora::platform {

// Any failure of a child process at the operating-system level: it could not be started, or
// waiting for it or reading from it failed. what() is the system's text.
class ChildProcessError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The program could not be started (not found, not executable, no resources...). what() is the
// operating system's text, for example "No such file or directory (os error 2)".
class LaunchError : public ChildProcessError {
 public:
  LaunchError(int code, const std::string& text) : ChildProcessError(text), code_(code) {}
  // The errno value behind the failure.
  int code() const { return code_; }

 private:
  int code_;
};

// Waiting for or reading from a child failed at the operating-system level. what() is the
// system's text.
class ProcessError : public ChildProcessError {
 public:
  using ChildProcessError::ChildProcessError;
};

// How a child ended: normally with an exit code, or killed by a signal.
struct ExitStatus {
  std::optional<int> code;    // set when the child exited normally
  std::optional<int> signal;  // set when a signal ended it

  // Exited normally with code 0.
  bool success() const { return code && *code == 0; }
  // "exit status: 1" or "signal: 9 (SIGKILL)".
  std::string to_string() const;

  bool operator==(const ExitStatus&) const = default;
};

// What a child's standard output or standard error is connected to.
enum class Stdio {
  Pipe,     // a pipe, read through Child::take_stdout / take_stderr
  Discard,  // the null device
};

// The read end of a pipe from a child. Movable, closed on destruction.
class Pipe {
 public:
  Pipe() = default;
  explicit Pipe(int fd) : fd_(fd) {}
  ~Pipe();
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Reads up to `size` bytes, blocking until some are available. 0 means end of stream (every
  // writer has closed its end: the child exited or was killed). Throws ProcessError.
  std::size_t read_some(char* buffer, std::size_t size);
  // Reads until end of stream and returns every byte. Throws ProcessError.
  std::string read_all();
  void close();

 private:
  int fd_ = -1;
};

// Splits a pipe's bytes into lines. A line ends with "\n"; a "\r" before it is removed, and so is
// the line feed itself. A last line without a line feed is returned too.
class LineReader {
 public:
  explicit LineReader(Pipe& pipe, std::size_t buffer_size = 8192);
  // The next line, or nothing at end of stream. Throws ProcessError.
  std::optional<std::string> next();

 private:
  Pipe& pipe_;
  std::vector<char> buffer_;
  std::string pending_;
  bool eof_ = false;
};

struct SpawnOptions {
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
  // "NAME=value" entries added to the environment the child inherits, each replacing a variable
  // of the same name.
  std::vector<std::string> environment;
};

// A started child process. Movable (a moved-from Child must not be used); the destructor of a child
// that was never waited for kills it (SIGKILL) and reaps it, so no child is ever left behind as a
// zombie.
class Child {
 public:
  // Starts argv[0] with the arguments argv[1..]. A program name without "/" is looked up on the
  // search path (PATH); a name with "/" is used as it stands. The child inherits the environment
  // (with options.environment on top) and the current folder, gets standard input from the null
  // device, and keeps only file descriptors 0, 1 and 2. Throws LaunchError when the program cannot
  // be started (including a missing or non-executable file), std::invalid_argument for an empty
  // argv.
  static Child spawn(const std::vector<std::string>& argv, const SpawnOptions& options = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // The operating-system process id.
  pid_t pid() const;

  // Hands over the read end of the child's standard output (or error) pipe. An empty Pipe when the
  // stream was discarded or already taken. Take both before waiting when the child may write more
  // than a pipe holds, and read them on other threads (or use run_capture).
  Pipe take_stdout();
  Pipe take_stderr();

  // Without blocking: the exit status once the child has ended (it is reaped then), otherwise
  // nothing. Keeps answering the same status after the child was reaped. Throws ProcessError.
  std::optional<ExitStatus> try_wait();
  // Blocks until the child ends, reaps it and returns its status (at once when already reaped).
  // Throws ProcessError.
  ExitStatus wait();
  // Blocks until the child ends or `timeout` has passed, whichever comes first: the exit status
  // (the child is reaped then) or nothing when it is still running. The end is noticed as it
  // happens, not at the next tick of a clock. Throws ProcessError.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // Sends a signal (SIGKILL by default). Answers false when the child has already been reaped or
  // the system refused; true when the signal was sent (also to a child that exited but has not
  // been waited for yet, where it has no effect).
  bool kill(int signal = SIGKILL);

 private:
  struct State;
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The outcome of run_capture: how the program ended and everything it wrote.
struct CapturedRun {
  ExitStatus status;
  std::string out;  // standard output, raw bytes ("" when discarded)
  std::string err;  // standard error, raw bytes ("" when discarded)
};

// Starts a program (as Child::spawn does), reads both of its streams to the end without letting
// either pipe fill up, and waits for it. No time limit. Throws LaunchError when it cannot start,
// ProcessError when reading or waiting fails (the child is still reaped).
CapturedRun run_capture(const std::vector<std::string>& argv, const SpawnOptions& options = {});

}  // namespace velora::platform
