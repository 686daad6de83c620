/*
 * Supplies tests with folders and filesystems that are cleaned up by their destructors, and with
 * child processes whose output is captured. run_host joins the requests into one input text,
 * passes it to run_process and parses the stdout lines, which HostRun::answer and HostRun::events
 * then search. TempDir and log_file both build their paths below sandbox_root(). A child that
 * cannot be started raises an exception, while unexpected host output is recorded as a gtest
 * failure and the test goes on.
 */
#include "support/fixtures.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace velora::test {

namespace {
// Atomic, so TempDir objects made on different threads get different numbers.
std::atomic<int> g_counter{0};
}

TempDir::TempDir() {
  path_ = sandbox_root() / "tmp" / std::to_string(g_counter.fetch_add(1));
  // Numbers restart at 0 with the process, so a folder left under the same root by an earlier run
  // is cleared first.
  fs::remove_all(path_);
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing; an exception leaving a
  // destructor would end the process.
  fs::remove_all(path_, ec);
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::vector<std::string>& extra_env) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, while the copies dup2 makes on 0,
  // 1 and 2 stay open. A child that inherited in_pipe[1] would hold its own input open and not see
  // it end.
  if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);

  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& extra : extra_env) {
    // The key keeps its '=', so "HOME=/x" replaces "HOME=/old" but leaves "HOMEPAGE=y" in place.
    auto key = extra.substr(0, extra.find('=') + 1);
    std::erase_if(env_text, [&](const std::string& s) { return s.rfind(key, 0) == 0; });
    env_text.push_back(extra);
  }
  std::vector<char*> envp, args;
  // These pointers lead into the strings' own buffers, so env_text, and argv_copy below, must stay
  // unchanged until the spawn call has returned.
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_copy = argv;
  for (auto& s : argv_copy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child has its copies by now. If the parent kept the write ends of the output pipes, the
  // reads below would not reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
  }

  ProcessResult result;
  std::size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    // Non-blocking, because a blocking write of a large input could stall here while the child is
    // itself stuck on a full output pipe that this loop should be draining.
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_fd, POLLOUT, 0}};
    // poll ignores an entry with a negative descriptor and sets its revents to 0, so a finished
    // stream drops out while the indexes keep their meaning.
    fds[0].fd = out_open ? out_pipe[0] : -1;
    fds[1].fd = err_open ? err_pipe[0] : -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      // A pipe may take just part of the input; `written` remembers where the next round
      // continues.
      ssize_t n = write(in_fd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      if (n < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = read(fds[i].fd, buf, sizeof(buf));
        if (n <= 0) {
          (i == 0 ? out_open : err_open) = false;
        } else {
          (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
        }
      }
    }
  }
  // Reached with the descriptor still open when the child ended its output before taking the whole
  // input.
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  // Waiting comes after the outputs are drained: a child blocked on a full pipe would not exit.
  // The empty body repeats a wait that a signal interrupted.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // An exit status of 3 gives 3; death by SIGKILL, signal 9, gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

Json request(int id, const std::string& cmd, Json args) {
  Json r = Json::object();
  r["id"] = id;
  r["cmd"] = cmd;
  r["args"] = std::move(args);
  return r;
}

HostRun run_host(const std::vector<Json>& requests, const std::vector<std::string>& args,
                 const std::vector<std::string>& extra_env) {
  std::string input;
  for (const auto& r : requests) input += json::dump(r) + "\n";
  std::vector<std::string> argv{VELORA_HOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  HostRun run;
  run.process = run_process(argv, input, extra_env);
  std::istringstream lines(run.process.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    // Caught line by line, so one malformed line fails the test but the lines after it are still
    // collected.
    try {
      run.lines.push_back(json::parse_strict(line));
    } catch (const std::exception& ex) {
      ADD_FAILURE() << "host wrote a line that is not JSON: " << line << " (" << ex.what() << ")";
    }
  }
  return run;
}

Json HostRun::answer(int id) const {
  for (const auto& line : lines) {
    // Lines without an "id", such as events, are passed over; with a repeated id the first line
    // wins.
    if (line.contains("id") && line["id"] == id) return line;
  }
  ADD_FAILURE() << "no answer for id " << id << "; stdout:\n"
                << process.out << "\nstderr:\n"
                << process.err;
  // ADD_FAILURE does not stop the test, so the caller still gets a value, a default Json.
  return Json();
}

std::vector<Json> HostRun::events(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& line : lines) {
    if (line.contains("event") && line["event"] == name) out.push_back(line["payload"]);
  }
  return out;
}

// A file that cannot be opened reads as an empty string, with no error.
// FakeDesktop::wait_for_record relies on this while no handler has written yet.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

fs::path log_file() {
  return sandbox_root() / "state" / "com.velora.desktop" / "logs" / "velora.log";
}

TinyFilesystem::TinyFilesystem(fs::path dir) : dir_(std::move(dir)) {
  fs::create_directories(dir_);
  // Without root the mount is not even attempted and mounted_ is false, which
  // VELORA_REQUIRE_MOUNTED turns into a skipped test.
  mounted_ =
      ::geteuid() == 0 && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=16k,mode=0777") == 0;
}

TinyFilesystem::~TinyFilesystem() {
  // MNT_DETACH takes the mount out of the tree even if something in it is still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

void TinyFilesystem::fill() const {
  const int fd = ::open((dir_ / ".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create the filler file");
  const std::string block(1024, 'f');
  // Writes of 1024 bytes go on until one fails or comes up short, then 512, 256 and so on down to
  // 1, so a remainder smaller than the block is used up too.
  for (std::size_t size = block.size(); size > 0; size /= 2) {
    while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
    }
  }
  ::close(fd);
}

namespace {

// Removes the entry `name` in the folder `parent`, with everything in it, by descriptors only.
void remove_tree_at(int parent, const char* name) {
  // With O_NOFOLLOW a symbolic link fails to open, even one to a folder, and the branch below
  // unlinks the link itself and leaves its target alone. Plain files take that branch as well.
  int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    ::unlinkat(parent, name, 0);
    return;
  }
  // On success the DIR owns `fd`, and closedir closes it.
  if (DIR* dir = ::fdopendir(fd)) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view child = entry->d_name;
      if (child == "." || child == "..") continue;
      remove_tree_at(::dirfd(dir), entry->d_name);
    }
    ::closedir(dir);
  } else {
    ::close(fd);
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

DeepFile::DeepFile(const fs::path& base, std::size_t length, const std::string& file_name,
                   const std::string& content)
    : base_(base), first_(200, 'd') {
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(dir, 0) << base;
  path_ = base;
  // A round adds 201 bytes, a slash and 200 characters. With a base of 20 bytes, a file name of 5
  // and a length of 500, the total goes 26, 227, 428, 629: three folders.
  while (path_.native().size() + 1 + file_name.size() < length) {
    const std::string name(200, 'd');
    // Names are given relative to the open folder, so the system sees 200 characters at a time and
    // not the overlong path.
    EXPECT_EQ(::mkdirat(dir, name.c_str(), 0755), 0) << std::strerror(errno);
    int next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_GE(next, 0) << std::strerror(errno);
    ::close(dir);
    dir = next;
    path_ /= name;
  }
  int file = ::openat(dir, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  EXPECT_GE(file, 0) << std::strerror(errno);
  EXPECT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::close(file);
  ::close(dir);
  path_ /= file_name;
}

DeepFile::~DeepFile() {
  int dir = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  // first_ names the outermost folder of the chain, so removing it takes the nested folders and
  // the file along.
  remove_tree_at(dir, first_.c_str());
  ::close(dir);
}

}  // namespace velora::test
