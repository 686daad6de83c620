/*
 * Carries out the window operations a page asks for by name and answers each with JSON text. A
 * request enters through run, which finds the handler in the table built with the object. The
 * handlers for simple operations answer before they return, while those for dialogs move the
 * answer callback to the heap and call it from the GTK response signal. Restart and exit leave
 * their outcome in members and destroy the window. The owner reads those members once the loop has
 * ended, and calls start_again only after the application object is released.
 */
#include "shell/page_ops.hpp"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "shell/opener.hpp"

namespace velora::shell {
namespace {

constexpr const char* kTarget = "velora_lib::shell::page_ops";

// Error values travel as JSON too, so plain text has to be quoted and escaped first: cannot run
// becomes "cannot run" with its quotes.
std::string text_json(const std::string& text) {
  return json::dump(json::Json(text));
}

// "*.mp4" matched without regard to case: "*.[mM][pP]4".
std::string case_free_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    // The ASCII functions ignore the locale, and the bytes of a UTF-8 letter fall through to the
    // last branch unchanged. The dot in "tar.gz" does too, giving "*.[tT][aA][rR].[gG][zZ]".
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // A glob character inside an extension is put in brackets so that it matches only itself.
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Extensions are held without a leading dot, because case_free_pattern puts "*." in front of them.
struct Filter {
  std::string name;
  std::vector<std::string> extensions;
};

// The dialog filters of the arguments, read before any dialog exists (they may not decode).
std::vector<Filter> read_filters(const json::Json& args) {
  std::vector<Filter> out;
  // A missing or null list means no filters, but an entry must have both a name and its
  // extensions.
  const json::Json* filters = json::optional_field(args, "filters");
  if (!filters || filters->is_null()) return out;
  for (const auto& filter : json::as_array(*filters)) {
    Filter f{json::as_string(json::field(filter, "name")), {}};
    for (const auto& ext : json::as_array(json::field(filter, "extensions")))
      f.extensions.push_back(json::as_string(ext));
    out.push_back(std::move(f));
  }
  return out;
}

// The error_code overload makes a path that cannot be examined count as no folder instead of
// throwing.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// The folder a dialog opens in: the one the page asked for when it exists, else the user's
// folder named by `fallbackFolder` ("videos" or "downloads", from the XDG user directories) when
// it exists, else the home folder.
std::string start_folder(const std::optional<std::string>& wanted,
                         const std::optional<std::string>& fallback) {
  if (wanted && is_folder(*wanted)) return *wanted;
  if (fallback) {
    // Every fallback name other than "downloads" selects the videos folder, an unknown one
    // included.
    const GUserDirectory kind =
        *fallback == "downloads" ? G_USER_DIRECTORY_DOWNLOAD : G_USER_DIRECTORY_VIDEOS;
    // GLib owns this string, so it is not freed here, and it is null when the user has no such
    // folder configured.
    const char* special = g_get_user_special_dir(kind);
    if (special && is_folder(special)) return special;
  }
  return g_get_home_dir();
}

void add_filters(GtkFileChooser* chooser, const std::vector<Filter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      // "*" has to bypass case_free_pattern, which would turn it into "*.[*]" and match only names
      // that end in a dot and a literal star.
      if (extension == "*")
        gtk_file_filter_add_pattern(gtk_filter, "*");
      else
        gtk_file_filter_add_pattern(gtk_filter, case_free_pattern(extension).c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
}

// A missing or null field reads as false, so the page may leave out the flags it does not need.
bool flag(const json::Json& args, const char* key) {
  auto value = json::optional_field(args, key);
  return value && !value->is_null() && json::as_bool(*value);
}

// A missing or null field gives no value, which lets callers apply their default. An empty string
// that is present counts as a value and replaces the default.
std::optional<std::string> text(const json::Json& args, const char* key) {
  auto value = json::optional_field(args, key);
  if (!value || value->is_null()) return std::nullopt;
  return json::as_string(*value);
}

// Copies the path out and frees GLib's copy. The GFile stays the caller's to release, and one
// without a local path gives an empty string.
std::string take_filename(GFile* file) {
  char* path = g_file_get_path(file);
  std::string out = path ? path : "";
  g_free(path);
  return out;
}

// Runs a native chooser without blocking the loop and answers when the user closes it.
void run_chooser(GtkFileChooserNative* chooser, std::function<json::Json(GtkFileChooser*)> picked,
                 OpDone done) {
  // Lives on the heap because run_chooser returns long before the user answers. The response
  // handler deletes it.
  struct Pending {
    std::function<json::Json(GtkFileChooser*)> picked;
    OpDone done;
  };
  auto* pending = new Pending{std::move(picked), std::move(done)};
  g_signal_connect(chooser, "response",
                   G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // Closing or cancelling is no error: the result stays null and the page gets
                     // a successful "null".
                     json::Json result = nullptr;
                     if (response == GTK_RESPONSE_ACCEPT)
                       result = p->picked(GTK_FILE_CHOOSER(dialog));
                     // The answer is called before the delete, since the callback is stored in the
                     // object being deleted.
                     p->done(true, json::dump(result));
                     delete p;
                     // A native chooser is a plain object and not a widget, so dropping the
                     // reference from its creation takes the place of gtk_widget_destroy.
                     g_object_unref(dialog);
                   }),
                   pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace

PageOps::PageOps(GtkWindow* window, std::shared_ptr<platform::Opener> opener,
                 std::vector<std::string> options)
    : window_(window), opener_(std::move(opener)), options_(std::move(options)), notifier_(window) {
  // Read now: an update moves the running program's folder aside and puts the new release in
  // its place, and a restart must start the program at this path, not the moved-aside one.
  try {
    executable_ = platform::executable_path().string();
  } catch (const std::exception& error) {
    // The failure is kept instead of thrown, so the window still opens and only a later restart
    // reports it.
    executable_error_ = error.what();
  }
}

// Runs while the members are being initialised, before the constructor's body. The handlers
// capture this object and read its members only when called, so the table must not outlive the
// object or be used with another one.
bridge::CommandTable PageOps::make_table() {
  bridge::CommandTable table;
  // Each operation's handler: a member that takes the arguments and the answer.
  const auto add = [&](const char* name, void (PageOps::*handler)(const json::Json&, OpDone&)) {
    // The handler gets the callback by reference, so a dialog can move it away and answer later.
    // The arguments are lent for the call only, and a handler must copy what it needs afterwards.
    table.add_window(name, [this, handler](const json::Json& args, OpDone done) {
      (this->*handler)(args, done);
    });
  };
  add("dialog_open", &PageOps::open_dialog);
  add("dialog_save", &PageOps::save_dialog);
  add("dialog_message", &PageOps::message_dialog);
  add("open_url", &PageOps::open_url);
  table.add_window("open_path", [this](const json::Json& args, OpDone done) {
    // The opener runs before the answer, so what it throws reaches run while the page is still
    // unanswered.
    opener_->open_path(json::as_string(json::field(args, "path")));
    done(true, "null");
  });
  table.add_window("reveal", [this](const json::Json& args, OpDone done) {
    opener_->reveal(json::as_string(json::field(args, "path")));
    done(true, "null");
  });
  table.add_window("notify", [this](const json::Json& args, OpDone done) {
    std::string body = json::as_string(json::field(args, "body"));
    // The answer tells the page whether a notification was shown, as reported by the notifier.
    done(true, notifier_.notify_if_inactive("Velora", body) ? "true" : "false");
  });
  table.add_window("restart", [this](const json::Json&, OpDone done) { restart(done); });
  add("exit", &PageOps::exit_app);
  return table;
}

void PageOps::run(const std::string& op, const json::Json& args, OpDone done) {
  const bridge::Command* command = table_.find(op);
  if (!command) return done(false, text_json(fmt::format("Operation {} not found", op)));
  try {
    // The callback is passed without being moved, so the catch branches below can still answer
    // with it. A handler that throws must therefore not have answered yet.
    command->start(args, done);
  } catch (const json::DecodeError& error) {
    done(false, text_json(fmt::format("invalid args for operation `{}`: {}", op, error.what())));
  } catch (const std::exception& error) {
    done(false, text_json(error.what()));
  }
}

void PageOps::open_url(const json::Json& args, OpDone& done) {
  std::string url = json::as_string(json::field(args, "url"));
  // The check comes before the opener, so an address with another scheme never reaches the system
  // handler. The page gets the refusal as an error.
  if (!page_may_open(url)) {
    LOG_WARN(kTarget, "open_url refused url={}", url);
    return done(false, text_json("Velora opens only http, https, mailto and tel addresses."));
  }
  opener_->open_url(url);
  done(true, "null");
}

void PageOps::exit_app(const json::Json& args, OpDone& done) {
  auto code = json::optional_field(args, "code");
  done(true, "null");
  // A missing or null code ends the program with 0.
  quit(code && !code->is_null() ? static_cast<int>(json::as_u32(*code)) : 0);
}

void PageOps::open_dialog(const json::Json& args, OpDone& done) {
  const std::vector<Filter> filters = read_filters(args);
  const bool directory = flag(args, "directory");
  const bool multiple = flag(args, "multiple");
  const auto title = text(args, "title");
  const auto start = text(args, "defaultPath");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title ? title->c_str() : (directory ? "Choose a folder" : "Open"), window_,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // This applies to folders as well: with both flags set, the user can pick several folders.
  gtk_file_chooser_set_select_multiple(fc, multiple);
  // The page is answered with file paths, so only places that have a local path are offered.
  gtk_file_chooser_set_local_only(fc, TRUE);
  gtk_file_chooser_set_current_folder(fc,
                                      start_folder(start, text(args, "fallbackFolder")).c_str());
  // The filters describe file extensions, so they are not used when a folder is chosen.
  if (!directory) add_filters(fc, filters);
  run_chooser(
      chooser,
      [multiple](GtkFileChooser* picked) -> json::Json {
        // The flag fixes the shape of the answer, not the number of picks: one file gives
        // "/v/a.mp4" without it and ["/v/a.mp4"] with it.
        if (!multiple) {
          GFile* file = gtk_file_chooser_get_file(picked);
          if (!file) return nullptr;
          std::string path = take_filename(file);
          g_object_unref(file);
          return path;
        }
        json::Json paths = json::Json::array();
        GSList* files = gtk_file_chooser_get_files(picked);
        for (GSList* it = files; it; it = it->next)
          paths.push_back(take_filename(G_FILE(it->data)));
        // The caller owns both the list and the files in it, so both are released.
        g_slist_free_full(files, g_object_unref);
        return paths;
      },
      std::move(done));
}

void PageOps::save_dialog(const json::Json& args, OpDone& done) {
  const std::vector<Filter> filters = read_filters(args);
  const auto title = text(args, "title");
  const auto start = text(args, "defaultPath");
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      title ? title->c_str() : "Save", window_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // GTK asks about replacing an existing file itself, and the accept response comes only after the
  // user agrees.
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_local_only(fc, TRUE);
  std::optional<std::string> folder;
  // The default path is split into a folder and a suggested name: "/v/out.mp4" opens "/v" with
  // "out.mp4" filled in.
  if (start) {
    std::filesystem::path path(*start);
    // A bare "out.mp4" or a relative "clips/out.mp4" sets no folder, so start_folder falls back,
    // while the name is still suggested.
    if (path.has_parent_path() && path.is_absolute()) folder = path.parent_path().string();
    if (path.has_filename()) gtk_file_chooser_set_current_name(fc, path.filename().c_str());
  }
  gtk_file_chooser_set_current_folder(fc,
                                      start_folder(folder, text(args, "fallbackFolder")).c_str());
  add_filters(fc, filters);
  run_chooser(
      chooser,
      [](GtkFileChooser* picked) -> json::Json {
        GFile* file = gtk_file_chooser_get_file(picked);
        if (!file) return nullptr;
        std::string path = take_filename(file);
        g_object_unref(file);
        return path;
      },
      std::move(done));
}

void PageOps::message_dialog(const json::Json& args, OpDone& done) {
  std::string message = json::as_string(json::field(args, "message"));
  auto title = text(args, "title");
  // Any kind other than "error" and "warning" is shown as information.
  auto kind = text(args, "kind").value_or("info");
  GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                        : kind == "warning" ? GTK_MESSAGE_WARNING
                                            : GTK_MESSAGE_INFO;
  // The message is passed as an argument of "%s", so a percent sign in it is shown as written and
  // not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(window_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                             message.c_str());
  if (title) gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
  // The dialog does not block, so the callback needs a place that outlives this call. The response
  // handler frees it.
  auto* pending = new OpDone(std::move(done));
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                     // The response code is ignored: pressing OK and closing the dialog both
                     // answer null.
                     auto* p = static_cast<OpDone*>(data);
                     (*p)(true, "null");
                     delete p;
                     gtk_widget_destroy(GTK_WIDGET(d));
                   }),
                   pending);
  gtk_widget_show(dialog);
}

void PageOps::restart(OpDone& done) {
  const std::string& exe = executable_;
  if (exe.empty()) {
    LOG_ERROR(kTarget, "restart failed error={}", executable_error_);
    return done(false, text_json("Velora could not restart: " + executable_error_));
  }
  // Checked while the window still exists, because after quit there is no page left to tell about
  // a failure.
  if (!g_file_test(exe.c_str(), G_FILE_TEST_IS_EXECUTABLE)) {
    LOG_ERROR(kTarget, "restart failed error=not executable path={}", exe);
    return done(false, text_json("Velora could not restart: " + exe + " cannot be run"));
  }
  LOG_INFO(kTarget, "restart requested");
  // Only a request is recorded here. The new process is started by start_again after the loop has
  // ended.
  restart_requested_ = true;
  // The answer goes out before quit destroys the window and the page in it.
  done(true, "null");
  quit(0);
}

void PageOps::start_again() const {
  // GLib wants writable char pointers, so a const method needs copies. Both copies must live until
  // the spawn call returns, because argv only points into them.
  std::string exe = executable_;
  std::vector<std::string> args = options_;
  std::vector<char*> argv;
  argv.push_back(exe.data());
  // The loop takes references, since pointers into per-iteration copies would dangle. With one
  // option, argv ends up as the program path, "--automation" and the closing null.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // The release of the identifier is sent before the next instance asks for it.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    // g_bus_get_sync returns the connection shared by the whole process, so this flush also covers
    // messages the application object queued on it. Without a session bus the step is skipped.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD the new instance is detached through an intermediate
  // child that GLib waits for, so nothing is left to reap.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &error)) {
    // The window is already gone, so the log is the only place for this failure.
    LOG_ERROR(kTarget, "restart failed error={}", error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

void PageOps::quit(int code) {
  // Stored before the window goes, because the code is read after the loop has ended. The window
  // pointer must not be used after this method.
  exit_code_ = code;
  gtk_widget_destroy(GTK_WIDGET(window_));
}

}  // namespace velora::shell
