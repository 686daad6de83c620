// run(): the window application. Start-up in order: logging, the shell's facilities, the shared
// state, the command table, the window with the page, the setup hook, then the GTK loop until the
// window closes.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "bridge/bridge.hpp"
#include "lib.hpp"
#include "logging/log.hpp"
#include "media/job.hpp"
#include "panic.hpp"
#include "platform/preview_server.hpp"
#include "shell/assets.hpp"
#include "shell/drop.hpp"
#include "shell/events.hpp"
#include "shell/opener.hpp"
#include "shell/page_ops.hpp"
#include "shell/transport.hpp"
#include "shell/window.hpp"

namespace velora {
namespace {

int start_failed(const char* reason) {
  std::fprintf(stderr, "velora: running the application failed: %s\n", reason);
  return 1;
}

#ifdef VELORA_AUTOMATION
// Test builds only: a command that faults, to exercise the bridge's fault path from the page.
void register_automation_commands(bridge::CommandTable& table) {
  table.add<>("automation_fault", bridge::Runs::Main, bridge::ErrorForm::Object, {},
              [](const bridge::AppHandle&) -> json::Json { panic("automation fault requested"); });
}
#endif

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer events) {
  // A new document does not listen yet: hold events until it says it is ready.
  if (event == WEBKIT_LOAD_STARTED) static_cast<shell::PageEvents*>(events)->set_ready(false);
}

// SIGTERM, SIGINT, SIGHUP: cancel every job (each run kills its FFmpeg and removes its partial
// file), then leave the loop once no job is registered any more, or after ten seconds.
struct StopWait {
  media::ProcessManager* manager;
  int ticks = 0;
};

gboolean on_stop_signal(gpointer data) {
  auto* manager = static_cast<media::ProcessManager*>(data);
  LOG_INFO("velora::shell", "stopping on a signal: cancelling {} job(s)", manager->active_jobs());
  manager->close();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      +[](gpointer data) -> gboolean {
        auto* wait = static_cast<StopWait*>(data);
        if (wait->manager->active_jobs() > 0 && ++wait->ticks < 200) return G_SOURCE_CONTINUE;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      new StopWait{manager}, +[](gpointer data) { delete static_cast<StopWait*>(data); });
  return G_SOURCE_REMOVE;
}

}  // namespace

int run(int argc, char** argv) {
  // A write to a closed pipe fails with an error instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);

  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
#ifdef VELORA_AUTOMATION
      automation = true;
#else
      std::fprintf(stderr, "velora: --automation is available in test builds only; ignored\n");
#endif
    }
  }

  // 1. Logging.
  try {
    configure_logging(log::Console::Stdout);
  } catch (const std::exception& error) {
    return start_failed(error.what());
  }

  // 2. The shell's facilities: opener, dialogs and process control (PageOps), local-file URLs.
  auto opener = std::make_shared<shell::GioOpener>();
  std::unique_ptr<platform::PreviewServer> previews;
  try {
    previews = std::make_unique<platform::PreviewServer>();
  } catch (const std::exception& error) {
    return start_failed(error.what());
  }

  // 3. Shared state; 4. the command table.
  bridge::StateRegistry state;
  register_state(state);
  bridge::CommandTable table = command_table();
#ifdef VELORA_AUTOMATION
  if (automation) register_automation_commands(table);
#endif

  // 5. The application: GTK, the event channel (with the log stream), the bridge.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr,
                 "velora: Velora needs a graphical session, and no display is available.\n");
    return 1;
  }
  // The channel outlives the loop: idle callbacks and the logger may still point at it.
  auto* events = new shell::PageEvents();
  log::global()->set_page_sink([events](const std::string& line, int level) {
    json::Json payload = json::Json::object();
    payload["message"] = line;
    payload["level"] = level;
    events->emit("log://log", payload);
  });
  auto* core = new bridge::Bridge(std::move(table), bridge::AppHandle{events, &state, opener});

  // 6. The window and its page, then the setup hook, then the loop.
  WebKitWebContext* context = webkit_web_context_new();
  shell::register_app_scheme(context);
  shell::WindowOptions options;
  options.user_script = shell::bridge_script(shell::kMessageHandler, previews->base_url());
  options.automation = automation;
  shell::MainWindow main_window = shell::create_main_window(context, options);
  shell::PageOps ops(main_window.window, opener, argc, argv);
  shell::Transport transport(*core, ops, *events);
  transport.attach(main_window.view);
  events->attach(main_window.view);
  g_signal_connect_swapped(main_window.view, "destroy",
                           G_CALLBACK(+[](shell::PageEvents* e) { e->detach(); }), events);
  g_signal_connect(main_window.view, "load-changed", G_CALLBACK(on_load_changed), events);
  shell::attach_drop_handling(main_window.view, *events);

  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(sig, on_stop_signal, &state.get<media::ProcessManager>());
  }

  setup_hook();
#ifdef VELORA_DEV_SERVER_URL
  webkit_web_view_load_uri(main_window.view, VELORA_DEV_SERVER_URL);
#else
  webkit_web_view_load_uri(main_window.view, std::string(shell::kAppEntry).c_str());
#endif
  gtk_main();

  // The window is closed. Calls still running are not waited for: the process ends now, as it
  // would on any quit, without cancelling them.
  const int code = ops.exit_code();
  log::global()->set_page_sink(nullptr);
  if (transport.calls_in_flight() > 0) {
    std::fflush(nullptr);
    _exit(code);
  }
  delete core;
  previews.reset();
  g_object_unref(context);
  log::shutdown();
  return code;
}

}  // namespace velora
