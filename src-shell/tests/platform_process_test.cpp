/*
 * Exercises starting, reading, waiting for and killing child processes, with small system programs
 * as the children. run_capture covers the simple case of running a command to its end and
 * collecting its output; the later tests use Child directly, taking its pipes and calling
 * try_wait, wait and kill, partly from several threads. The exit status tells an exit code from a
 * signal. A Child owns its process, so it must be reaped exactly once, whether by waiting, by
 * destruction or by assignment. One test also lets a child write to a memory file by path.
 */
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "platform/memory_file.hpp"
#include "platform/process.hpp"
#include "support/fixtures.hpp"

namespace velora::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

TEST(PlatformProcess, CapturesBothStreamsAndTheExitCode) {
  auto run = run_capture({"/bin/sh", "-c", "printf 'to out'; printf 'to err' >&2; exit 3"});
  EXPECT_EQ(run.out, "to out");
  EXPECT_EQ(run.err, "to err");
  EXPECT_EQ(run.status.code, 3);
  EXPECT_FALSE(run.status.signal);
  EXPECT_FALSE(run.status.success());
  EXPECT_EQ(run.status.to_string(), "exit status: 3");
}

TEST(PlatformProcess, PassesArgumentsVerbatimWithoutAShell) {
  // printf repeats its format for each argument, so the bars show where one ends. A shell would
  // have expanded $HOME and *, and ended the command at the semicolon.
  auto run = run_capture({"printf", "%s|", "a b", "$HOME", ";", "-x", "*", "clip:1.mp4"});
  EXPECT_TRUE(run.status.success());
  EXPECT_EQ(run.out, "a b|$HOME|;|-x|*|clip:1.mp4|");
}

TEST(PlatformProcess, LaunchFailuresCarryTheSystemText) {
  TempDir dir;
  test::write_file(dir / "not-executable", "#!/bin/sh\nexit 0\n");
  struct Case {
    std::string program;
    int code;
    std::string text;
  };
  // A path that is missing, a file without the execute bit and a name not found on PATH must all
  // fail as a LaunchError, not as a child that exits with an error.
  const Case cases[] = {
      {(dir / "missing").string(), ENOENT, "No such file or directory (os error 2)"},
      {(dir / "not-executable").string(), EACCES, "Permission denied (os error 13)"},
      {"velora-no-such-program-on-path", ENOENT, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    try {
      run_capture({c.program, "-version"});
      ADD_FAILURE() << c.program << " started";
    } catch (const LaunchError& error) {
      EXPECT_EQ(error.code(), c.code) << c.program;
      EXPECT_EQ(std::string(error.what()), c.text) << c.program;
    }
  }
  // An empty command has no program to start, so it is refused as a wrong argument.
  EXPECT_THROW(Child::spawn({}), std::invalid_argument);
}

TEST(PlatformProcess, StandardInputIsTheNullDevice) {
  // cat ends at once on an empty input; with an inherited terminal or pipe it would wait.
  auto run = run_capture({"cat"});
  EXPECT_TRUE(run.status.success());
  EXPECT_EQ(run.out, "");
}

TEST(PlatformProcess, ChildGetsOnlyTheStandardDescriptors) {
  // A descriptor opened deliberately without close-on-exec must still not reach the child.
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  // dup2 never copies the close-on-exec flag, so descriptor 57 would be inherited if nothing
  // closed it.
  ASSERT_EQ(::dup2(opened, 57), 57);
  ::close(opened);
  // The shell lists its own open descriptors. The final true keeps the exit status at 0, as the
  // last test in the loop is expected to fail.
  auto run = run_capture(
      {"/bin/sh", "-c",
       "for fd in 0 1 2 57; do [ -e /proc/$$/fd/$fd ] && printf '%s ' $fd; done; true"});
  ::close(57);
  EXPECT_TRUE(run.status.success()) << run.err;
  EXPECT_EQ(run.out, "0 1 2 ");
}

TEST(PlatformProcess, LargeOutputOnBothStreamsDoesNotBlock) {
  // Both amounts are far more than a pipe holds. Reading one stream to its end before the other
  // would leave the child blocked on the full one. The extra 5 bytes are "done" and its newline.
  auto run = run_capture(
      {"/bin/sh", "-c", "head -c 1000000 /dev/zero; head -c 700000 /dev/zero >&2; echo done"});
  EXPECT_TRUE(run.status.success());
  EXPECT_EQ(run.out.size(), 1000005u);
  EXPECT_EQ(run.err.size(), 700000u);
}

TEST(PlatformProcess, DiscardedStreamsHaveNoPipe) {
  auto child = Child::spawn({"/bin/sh", "-c", "echo out; echo err >&2"},
                            SpawnOptions{Stdio::Discard, Stdio::Discard, {}});
  EXPECT_FALSE(child.take_stdout().is_open());
  EXPECT_FALSE(child.take_stderr().is_open());
  EXPECT_TRUE(child.wait().success());

  auto run = run_capture({"/bin/sh", "-c", "echo out; echo err >&2"},
                         SpawnOptions{Stdio::Pipe, Stdio::Discard, {}});
  EXPECT_EQ(run.out, "out\n");
  EXPECT_EQ(run.err, "");
}

TEST(PlatformProcess, AddedVariablesJoinOrReplaceTheInheritedEnvironment) {
  // PATH is inherited unless replaced; VELORA_ADDED is new.
  const std::string script = "printf '%s|%s|%s' \"$VELORA_ADDED\" \"$PATH\" \"$HOME\"";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // The value may itself contain "=", so only the first one separates it from the name.
  auto run =
      run_capture({"/bin/sh", "-c", script},
                  SpawnOptions{Stdio::Pipe, Stdio::Discard, {"VELORA_ADDED=a=b c", "PATH=/bin"}});
  EXPECT_EQ(run.out, "a=b c|/bin|" + home);
  // A later child sees no VELORA_ADDED, so the addition stayed out of this process's own
  // environment.
  auto plain = run_capture({"/bin/sh", "-c", "printf '%s' \"${VELORA_ADDED-unset}\""});
  EXPECT_EQ(plain.out, "unset");
}

TEST(PlatformProcess, AChildWritesAMemoryFileByItsName) {
  auto file = MemoryFile::create("test");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->read(100), "");
  // The first argument after the script is $0 in the shell, which passes the path without quoting
  // it into the script.
  auto run =
      run_capture({"/bin/sh", "-c", "printf 'first\\nsecond' > \"$0\"", file->path().string()});
  EXPECT_TRUE(run.status.success()) << run.err;
  EXPECT_EQ(file->read(100), "first\nsecond");
  // The file holds 12 bytes. Content above the limit gives no value at all, not a shortened text.
  EXPECT_EQ(file->read(5), std::nullopt);
}

TEST(PlatformProcess, LineReaderSplitsLinesAcrossSmallReads) {
  auto child = Child::spawn({"printf", "out_time_us=1500\r\nprogress=continue\n\nlast"});
  Pipe out = child.take_stdout();
  // A buffer of 3 bytes makes every longer line span several reads and can part "\r" from "\n".
  // The reader drops both, keeps the empty line and returns the last line though no newline ends
  // it.
  LineReader lines(out, 3);
  std::vector<std::string> got;
  while (auto line = lines.next()) got.push_back(*line);
  EXPECT_EQ(got, (std::vector<std::string>{"out_time_us=1500", "progress=continue", "", "last"}));
  EXPECT_TRUE(child.wait().success());
}

TEST(PlatformProcess, KillEndsTheChildWithTheSignal) {
  auto child = Child::spawn({"sleep", "30"});
  EXPECT_GT(child.pid(), 0);
  // try_wait answers without blocking, and no value means the child is still running.
  EXPECT_EQ(child.try_wait(), std::nullopt);
  EXPECT_TRUE(child.kill(SIGTERM));
  ExitStatus status = child.wait();
  EXPECT_EQ(status.signal, SIGTERM);
  EXPECT_FALSE(status.code);
  EXPECT_EQ(status.to_string(), "signal: 15 (SIGTERM)");
  // Once reaped, the child is never signalled again and keeps answering its status.
  EXPECT_FALSE(child.kill());
  EXPECT_EQ(child.try_wait(), status);
  EXPECT_EQ(child.wait(), status);
}

TEST(PlatformProcess, DroppingARunningChildKillsAndReapsIt) {
  pid_t pid;
  {
    auto child = Child::spawn({"sleep", "30"});
    pid = child.pid();
  }
  // A zombie would still accept signal 0; a reaped child is gone.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(PlatformProcess, MoveAssignmentReapsTheReplacedChild) {
  auto first = Child::spawn({"sleep", "30"});
  pid_t first_pid = first.pid();
  // Assigning over a running child must end and reap it first, or nothing would be left to wait
  // for it.
  first = Child::spawn({"true"});
  EXPECT_EQ(::kill(first_pid, 0), -1);
  EXPECT_TRUE(first.wait().success());
}

// The supervision pattern: one thread polls try_wait while another cancels with kill, and reader
// threads drain both pipes.
TEST(PlatformProcess, ThreadedSupervisionWithCancel) {
  auto child =
      Child::spawn({"/bin/sh", "-c", "while :; do echo tick; echo tock >&2; sleep 0.01; done"});
  std::atomic<int> lines{0};
  std::string err_text;
  // Each pipe is moved into its thread, which then owns it and reads until every writer has closed
  // it.
  std::thread out_reader([pipe = child.take_stdout(), &lines]() mutable {
    LineReader reader(pipe);
    while (reader.next()) lines.fetch_add(1);
  });
  std::thread err_reader(
      [pipe = child.take_stderr(), &err_text]() mutable { err_text = pipe.read_all(); });
  std::atomic<bool> cancel{false};
  std::thread canceller([&] {
    while (lines.load() < 3) std::this_thread::sleep_for(5ms);
    cancel = true;
    child.kill();
  });
  std::optional<ExitStatus> status;
  while (!(status = child.try_wait())) std::this_thread::sleep_for(10ms);
  canceller.join();
  // sh dies; its sleep child may keep the pipes open a moment longer, then they close.
  err_reader.join();
  out_reader.join();
  EXPECT_TRUE(cancel.load());
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_GE(lines.load(), 3);
  EXPECT_NE(err_text.find("tock"), std::string::npos);
}

TEST(PlatformProcess, BlockingWaitLeavesKillAvailable) {
  auto child = Child::spawn({"sleep", "30"});
  std::optional<ExitStatus> status;
  std::thread waiter([&] { status = child.wait(); });
  // Gives the waiter time to block in wait. If wait kept kill out, the test would last the full 30
  // seconds of sleep and find no signal.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(child.kill());
  waiter.join();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
}

}  // namespace
}  // namespace velora::platform
