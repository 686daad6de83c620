// run(): the window application. Velora runs once per user session: a GtkApplication with the
// identifier com.velora.desktop. The first start (the primary instance) sets everything up when
// the application starts: logging, the shell's facilities, the shared state, the command table,
// the window with the page and the setup hook. A later start only hands its files to the primary
// instance, which raises its window, and ends.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge.hpp"
#include "commands/app_state.hpp"
#include "commands/updater.hpp"
#include "config.hpp"
#include "error.hpp"
#include "lib.hpp"
#include "logging/log.hpp"
#include "media/job.hpp"
#include "media/preview.hpp"
#include "panic.hpp"
#include "platform/paths.hpp"
#include "platform/preview_server.hpp"
#include "settings/store.hpp"
#include "shell/assets.hpp"
#include "shell/drop.hpp"
#include "shell/events.hpp"
#include "shell/opener.hpp"
#include "shell/page_ops.hpp"
#include "shell/transport.hpp"
#include "shell/window.hpp"

namespace velora {
namespace {

constexpr const char* kTarget = "velora_lib::shell::run";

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
// file), then quit once no job is registered any more, or after ten seconds.
struct StopWait {
  GApplication* app;
  media::ProcessManager* manager;
  int ticks = 0;
};

gboolean on_stop_signal(gpointer data) {
  auto* stop = static_cast<StopWait*>(data);
  if (stop->ticks > 0) return G_SOURCE_CONTINUE;  // already stopping
  stop->ticks = 1;
  LOG_INFO(kTarget, "stopping on a signal: cancelling {} job(s)", stop->manager->active_jobs());
  stop->manager->close();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      +[](gpointer data) -> gboolean {
        auto* wait = static_cast<StopWait*>(data);
        if (wait->manager->active_jobs() > 0 && ++wait->ticks < 200) return G_SOURCE_CONTINUE;
        g_application_quit(wait->app);
        return G_SOURCE_REMOVE;
      },
      new StopWait{stop->app, stop->manager},
      +[](gpointer data) { delete static_cast<StopWait*>(data); });
  return G_SOURCE_CONTINUE;
}

// What the primary instance owns while it runs.
struct Shell {
  bool automation = false;
  std::string update_base_url;       // test builds: the update server in place of the build's
  std::string update_public_key;     // test builds: the key in place of the build's
  std::vector<std::string> options;  // the start's options without its files, for a restart
  int status = 0;
  std::shared_ptr<shell::MainThreadOpener> opener;
  std::unique_ptr<platform::PreviewServer> previews;
  AppState state;
  shell::PageEvents* events = nullptr;
  bridge::Bridge* core = nullptr;
  WebKitWebContext* context = nullptr;
  shell::MainWindow main_window;
  std::unique_ptr<shell::PageOps> ops;
  std::unique_ptr<shell::Transport> transport;
  std::unique_ptr<StopWait> stop;
};

void start_failed(GApplication* app, Shell& shell, const char* reason) {
  std::fprintf(stderr, "velora: running the application failed: %s\n", reason);
  shell.status = 1;
  g_application_quit(app);
}

gint on_local_options(GApplication*, GVariantDict* options, gpointer data) {
  if (g_variant_dict_contains(options, "automation")) {
#ifdef VELORA_AUTOMATION
    auto& shell = *static_cast<Shell*>(data);
    shell.automation = true;
    shell.options.emplace_back("--automation");
    const char* text = nullptr;
    if (g_variant_dict_lookup(options, "update-base-url", "&s", &text)) {
      shell.update_base_url = text;
      shell.options.push_back(std::string("--update-base-url=") + text);
    }
    if (g_variant_dict_lookup(options, "update-public-key", "&s", &text)) {
      shell.update_public_key = text;
      shell.options.push_back(std::string("--update-public-key=") + text);
    }
#else
    (void)data;
    std::fprintf(stderr, "velora: --automation is available in test builds only; ignored\n");
#endif
  }
  return -1;  // go on: register, then activate or open (here or in the primary instance)
}

// The primary instance starts: logging, the shell's facilities, the command table, the event
// channel and the bridge, the window and its page, up to the loop that GApplication runs.
void on_startup(GApplication* app, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);

  // Logging.
  try {
    configure_logging(log::Console::Stdout);
  } catch (const std::exception& error) {
    return start_failed(app, shell, error.what());
  }

  // The shell's facilities: opener, dialogs and process control (PageOps), local-file URLs.
  shell.opener = std::make_shared<shell::MainThreadOpener>();
  try {
    shell.previews = std::make_unique<platform::PreviewServer>();
  } catch (const std::exception& error) {
    return start_failed(app, shell, error.what());
  }

  // The command table.
  bridge::CommandTable table = command_table();
#ifdef VELORA_AUTOMATION
  if (shell.automation) {
    register_automation_commands(table);
    if (!shell.update_base_url.empty() || !shell.update_public_key.empty()) {
      auto settings = commands::UpdaterSettings::built_in();
      if (!shell.update_base_url.empty()) settings.base_url = shell.update_base_url;
      if (!shell.update_public_key.empty()) settings.public_key = shell.update_public_key;
      commands::register_updater_commands(table, settings);
    }
  }
#endif

  // The event channel (with the log stream) and the bridge. The channel outlives the loop:
  // idle callbacks and the logger may still point at it.
  shell.events = new shell::PageEvents();
  bridge::forward_log(*log::global(), *shell.events);
  shell.core = new bridge::Bridge(std::move(table),
                                  bridge::AppHandle{shell.events, &shell.state, shell.opener});

  // The window and its page, then the setup hook.
  shell.context = webkit_web_context_new();
  shell::register_app_scheme(shell.context);
  shell::WindowOptions options;
  options.user_script = shell::bridge_script(shell::kMessageHandler, shell.previews->base_url());
  options.automation = shell.automation;
  try {
    options.remembered = settings::SettingsStore::open().load().window;
  } catch (const AppError& error) {
    LOG_WARN(kTarget, "window size not read error={}", error.user_message());
  }
  const auto missing_icons = shell::set_default_icon();
  shell.main_window = shell::create_main_window(GTK_APPLICATION(app), shell.context, options);
  shell.ops =
      std::make_unique<shell::PageOps>(shell.main_window.window, shell.opener, shell.options);
  shell.transport = std::make_unique<shell::Transport>(*shell.core, *shell.ops, *shell.events);
  shell.transport->attach(shell.main_window.view);
  shell.events->attach(shell.main_window.view);
  g_signal_connect_swapped(shell.main_window.view, "destroy",
                           G_CALLBACK(+[](shell::PageEvents* e) { e->detach(); }), shell.events);
  g_signal_connect(shell.main_window.view, "load-changed", G_CALLBACK(on_load_changed),
                   shell.events);
  shell::attach_drop_handling(shell.main_window.view, *shell.events);

  shell.stop = std::make_unique<StopWait>(StopWait{app, &shell.state.processes});
  for (int sig : {SIGTERM, SIGINT, SIGHUP})
    g_unix_signal_add(sig, on_stop_signal, shell.stop.get());

  setup_hook();
  commands::recover_interrupted_update();
  if (missing_icons)
    LOG_WARN(kTarget, "window icon not found folder={}", platform::display(*missing_icons));
#ifdef VELORA_DEV_SERVER_URL
  webkit_web_view_load_uri(shell.main_window.view, VELORA_DEV_SERVER_URL);
#else
  webkit_web_view_load_uri(shell.main_window.view, std::string(shell::kAppEntry).c_str());
#endif
}

// A start without files, this one or a later one: the window comes to the front.
void on_activate(GApplication*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (shell.main_window.window) gtk_window_present(shell.main_window.window);
}

// Files given on the command line of this start or of a later one (what a file manager passes
// when the user opens videos with Velora): the page imports them as it imports a drop.
void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
  auto& shell = *static_cast<Shell*>(data);
  if (!shell.main_window.window) return;
  std::vector<std::string> paths;
  for (gint i = 0; i < count; ++i) {
    if (gchar* path = g_file_get_path(files[i])) {
      paths.emplace_back(path);
      g_free(path);
    } else {
      gchar* uri = g_file_get_uri(files[i]);
      LOG_WARN(kTarget, "open skipped uri={}", uri ? uri : "");
      g_free(uri);
    }
  }
  LOG_INFO(kTarget, "open_files count={}", paths.size());
  if (!paths.empty()) shell::deliver_opened_files(*shell.events, paths);
  gtk_window_present(shell.main_window.window);
}

}  // namespace

int run(int argc, char** argv) {
  // A write to a closed pipe fails with an error instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  // The window's class and the application's identifier are the same, so the desktop finds the
  // desktop entry (StartupWMClass) and its icon for the window.
  g_set_prgname(config::kIdentifier);
  // The name people read, in notifications among other places.
  g_set_application_name(config::kProductName);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr,
                 "velora: Velora needs a graphical session, and no display is available.\n");
    return 1;
  }
  gdk_set_program_class(config::kIdentifier);

  Shell shell;
  GtkApplication* app = gtk_application_new(config::kIdentifier, G_APPLICATION_HANDLES_OPEN);
  g_application_add_main_option(G_APPLICATION(app), "automation", 0, G_OPTION_FLAG_NONE,
                                G_OPTION_ARG_NONE, "Let a WebDriver session drive the window",
                                nullptr);
#ifdef VELORA_AUTOMATION
  // Test builds: a local update server and its key (with --automation only).
  g_application_add_main_option(G_APPLICATION(app), "update-base-url", 0, G_OPTION_FLAG_NONE,
                                G_OPTION_ARG_STRING, "Update server for tests", "URL");
  g_application_add_main_option(G_APPLICATION(app), "update-public-key", 0, G_OPTION_FLAG_NONE,
                                G_OPTION_ARG_STRING, "Update public key for tests", "KEY");
#endif
  g_signal_connect(app, "handle-local-options", G_CALLBACK(on_local_options), &shell);
  g_signal_connect(app, "startup", G_CALLBACK(on_startup), &shell);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), &shell);
  g_signal_connect(app, "open", G_CALLBACK(on_open), &shell);
  const int status = g_application_run(G_APPLICATION(app), argc, argv);
  const bool primary = shell.core != nullptr;
  // The identifier is given up before a restart starts the next primary instance.
  g_object_unref(app);
  if (!primary) return shell.status != 0 ? shell.status : status;

  // The window is closed. An update being downloaded is cancelled, and given a few seconds to
  // remove what it saved (or to finish putting the new version in place, which it does not stop).
  auto& pending = shell.state.update;
  if (commands::cancel_update(pending) && !pending.wait_until_no_install(std::chrono::seconds(5)))
    LOG_WARN(kTarget, "quitting while the update install still runs");
  // Previews and samples are made again when wanted: the one being made is stopped, and the
  // cache folder's clips go.
  auto& previews = shell.state.previews;
  previews.cancel_all();
  if (!previews.wait_idle(std::chrono::seconds(2))) LOG_WARN(kTarget, "a preview still runs");
  LOG_INFO(kTarget, "previews removed count={}", media::remove_clips(platform::app_cache_dir()));
  // Other calls still running are not waited for: the process ends now, as it would on any quit,
  // without cancelling them.
  const int code = shell.status != 0 ? shell.status : shell.ops->exit_code();
  if (shell.ops->restart_requested()) shell.ops->start_again();
  log::global()->set_page_sink(nullptr);
  if (shell.transport->calls_in_flight() > 0) {
    std::fflush(nullptr);
    _exit(code);
  }
  shell.transport.reset();
  shell.ops.reset();
  delete shell.core;
  shell.previews.reset();
  g_object_unref(shell.context);
  log::shutdown();
  return code;
}

}  // namespace velora
