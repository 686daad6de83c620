// velora-host: the command table without a window. One JSON request per line on standard input,
// one answer or event per line on standard output; log records go to the log file and to
// standard error.
//
//   request: {"id": 7, "cmd": "inspect_video", "args": {"path": "/v/a.mp4"}}
//   answer:  {"id": 7, "ok": <result>}  or  {"id": 7, "err": <error value>}
//   event:   {"event": "process-progress", "payload": {...}}
//
// With --log-events, every log record is also written as a "log://log" event.
//
// The update tests' build of the host (VELORA_HOST_UPDATE_OPTIONS) also takes
// --update-base-url URL and --update-public-key KEY in place of the build's update settings,
// --update-executable PATH for the program whose folder an install replaces (and start-up mends),
// --update-swap-renames to swap with two renames where the file system could exchange the folders,
// and --update-pause-at STEP to stop for good at that step of an install (see BundleSwapHooks), so
// that a test can kill the host there. Each step is written as an "update-swap-step" event.
//
// End of input lets every running command finish, then the host exits. SIGTERM, SIGINT and SIGHUP,
// or a closed standard output, cancel the running jobs and an update download instead (their
// partial files are removed) and end the host with status 0 once they have stopped.
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "bridge/bridge.hpp"
#include "bridge/events.hpp"
#include "bridge/request.hpp"
#include "commands/app_state.hpp"
#include "commands/updater.hpp"
#include "lib.hpp"
#include "logging/log.hpp"
#include "media/job.hpp"
#include "text/os_error.hpp"

namespace {

using velora::json::Json;

constexpr const char* kTarget = "velora_host";

// Standard output shared by every thread. A failed write (the reader went away) makes the output
// closed for good and wakes the main loop through `wake_fd`.
class Output {
 public:
  explicit Output(int wake_fd) : wake_fd_(wake_fd) {}

  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      closed_ = true;
      const char byte = 1;
      [[maybe_unused]] auto n = ::write(wake_fd_, &byte, 1);
    }
  }

 private:
  std::mutex mutex_;
  int wake_fd_;
  bool closed_ = false;
};

class HostEvents : public velora::bridge::EventSink {
 public:
  explicit HostEvents(Output& out) : out_(out) {}
  void emit(std::string_view name, const Json& payload) override {
    Json event = Json::object();
    event["event"] = name;
    event["payload"] = payload;
    out_.line(velora::json::dump(event));
  }

 private:
  Output& out_;
};

std::string answer_line(const Json& id, const velora::bridge::Answer& answer) {
  return "{\"id\":" + velora::json::dump(id) + (answer.ok ? ",\"ok\":" : ",\"err\":") +
         answer.json + "}";
}

void refuse(Output& out, const Json& id, const std::string& reason) {
  out.line(answer_line(id, {false, velora::json::dump(Json("bad request: " + reason))}));
}

void serve_line(velora::bridge::Bridge& bridge, Output& out, const std::string& text) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return;
  velora::bridge::Request request;
  try {
    request = velora::bridge::parse_request(text);
  } catch (const velora::bridge::RequestError& error) {
    return refuse(out, error.id, error.reason);
  }
  bridge.invoke(request.name, std::move(request.args),
                [&out, id = std::move(request.id)](velora::bridge::Answer answer) {
                  out.line(answer_line(id, answer));
                });
}

enum class Stop { EndOfInput, Signal, OutputClosed };

// Waits until standard input has something to read (or has ended): nothing then; or until a stop
// signal arrives or the output closes: the reason to stop.
std::optional<Stop> wait_for_input(int signal_fd, int wake_fd) {
  for (;;) {
    pollfd fds[3] = {{0, POLLIN, 0}, {signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      LOG_ERROR(kTarget, "poll failed: {}", velora::text::errno_text(errno));
      return Stop::EndOfInput;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info{};
      [[maybe_unused]] auto n = ::read(signal_fd, &info, sizeof(info));
      LOG_INFO(kTarget, "stopping on signal {}", info.ssi_signo);
      return Stop::Signal;
    }
    if (fds[2].revents & POLLIN) {
      LOG_INFO(kTarget, "stopping: standard output is closed");
      return Stop::OutputClosed;
    }
    if (fds[0].revents & POLLNVAL) return Stop::EndOfInput;
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) return std::nullopt;
  }
}

// Reads request lines from standard input until it ends, a stop signal arrives or the output
// closes.
Stop serve(velora::bridge::Bridge& bridge, Output& out, int signal_fd, int wake_fd) {
  velora::bridge::LineSplitter lines;
  const auto on_line = [&](const std::string& line) { serve_line(bridge, out, line); };
  const auto on_too_long = [&] {
    refuse(out, nullptr,
           fmt::format("a request line may hold at most {} bytes",
                       velora::bridge::kMaxRequestLineBytes));
  };
  char buffer[65536];
  for (;;) {
    if (const auto stop = wait_for_input(signal_fd, wake_fd)) return *stop;
    const ssize_t n = ::read(0, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      lines.finish(on_line);
      return Stop::EndOfInput;
    }
    lines.feed(std::string_view(buffer, static_cast<std::size_t>(n)), on_line, on_too_long);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool log_events = false;
#ifdef VELORA_HOST_UPDATE_OPTIONS
  auto update_settings = velora::commands::UpdaterSettings::built_in();
  std::string pause_at;
#endif
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--log-events") == 0) {
      log_events = true;
#ifdef VELORA_HOST_UPDATE_OPTIONS
    } else if (std::strcmp(argv[i], "--update-base-url") == 0 && i + 1 < argc) {
      update_settings.base_url = argv[++i];
    } else if (std::strcmp(argv[i], "--update-public-key") == 0 && i + 1 < argc) {
      update_settings.public_key = argv[++i];
    } else if (std::strcmp(argv[i], "--update-executable") == 0 && i + 1 < argc) {
      update_settings.executable = argv[++i];
    } else if (std::strcmp(argv[i], "--update-swap-renames") == 0) {
      update_settings.swap_hooks.two_renames = true;
    } else if (std::strcmp(argv[i], "--update-pause-at") == 0 && i + 1 < argc) {
      pause_at = argv[++i];
#endif
    } else {
      std::fprintf(stderr, "usage: velora-host [--log-events]\n");
      return 2;
    }
  }

  // Before any thread starts, so that every thread inherits it: the stop signals are read from a
  // descriptor by the main loop, and a write to a closed pipe fails instead of killing the host.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, sig);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  const int signal_fd = ::signalfd(-1, &stops, SFD_CLOEXEC);
  int wake[2];
  if (signal_fd < 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "velora-host: cannot watch for signals: %s\n",
                 velora::text::errno_text(errno).c_str());
    return 1;
  }

  try {
    velora::configure_logging(velora::log::Console::Stderr);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "velora-host: cannot set up logging: %s\n", ex.what());
    return 1;
  }

  Output out(wake[1]);
  HostEvents events(out);
  if (log_events) {
    velora::bridge::forward_log(*velora::log::global(), events);
  }

  velora::AppState state;
  velora::bridge::AppHandle app{&events, &state, velora::platform::default_opener()};
  velora::setup_hook();
#ifdef VELORA_HOST_UPDATE_OPTIONS
  velora::commands::recover_interrupted_update(update_settings.executable);
  update_settings.swap_hooks.at_step = [&events, pause_at](std::string_view step) {
    events.emit("update-swap-step", Json(step));
    while (step == pause_at) std::this_thread::sleep_for(std::chrono::hours(1));
  };
#else
  velora::commands::recover_interrupted_update();
#endif

  {
    velora::bridge::CommandTable table = velora::command_table();
#ifdef VELORA_HOST_UPDATE_OPTIONS
    velora::commands::register_updater_commands(table, update_settings);
#endif
    velora::bridge::Bridge bridge(std::move(table), app);
    if (serve(bridge, out, signal_fd, wake[0]) != Stop::EndOfInput) {
      // Every run kills its FFmpeg and removes its partial file; queued work is refused. An update
      // being downloaded stops and removes its staging folder.
      state.processes.close();
      velora::commands::cancel_update(state.update);
    }
    bridge.wait_idle();
  }
  if (auto logger = velora::log::global()) logger->flush_page();
  velora::log::shutdown();
  return 0;
}
