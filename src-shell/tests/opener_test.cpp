// The default opener: GIO's default handlers (a desktop of the tests' own) and the file manager's
// ShowItems call (a fake file manager on a private session bus).
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/opener.hpp"
#include "support/desktop.hpp"
#include "support/fixtures.hpp"

// POSIX has the program declare environ itself. TestBus passes it to posix_spawnp, so the daemon
// inherits this process's environment.
extern char** environ;

namespace velora::test {
namespace {

using ::testing::ElementsAre;

// A private dbus-daemon for one test, stopped and waited for at the end.
class TestBus {
 public:
  // Starts the daemon with its standard output on a pipe and returns once a whole line has been
  // read as the address. If the daemon exits or stays silent, the constructor still returns, with
  // an address that is empty or cut short, so the caller has to check it. A pipe or a program that
  // cannot be started throws instead.
  explicit TestBus(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    write_file(
        config,
        "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
        " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
        "<busconfig><type>session</type><listen>unix:path=" +
            (dir / "bus").string() +
            "</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    int out[2];
    // With close-on-exec on both ends, the daemon keeps only the copy that adddup2 puts on
    // descriptor 1, and not the read end.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, (dir / "bus.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::string config_arg = "--config-file=" + config.string();
    std::vector<std::string> args{"dbus-daemon", config_arg, "--nofork", "--nopidfile",
                                  "--print-address=1"};
    // The pointers lead into the strings of args, so args must stay unchanged until the spawn has
    // returned. The list ends with a null pointer, as exec requires.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its write end. Otherwise a daemon that dies before printing would
    // never give end of file, and the read loop would sit out its timeout.
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start dbus-daemon");
    }
    // The address is printed once the bus listens.
    char c;
    // The ten seconds limit the wait for each byte, not for the whole line. Reading single bytes
    // lets the loop stop exactly at the newline.
    pollfd fd{out[0], POLLIN, 0};
    while (poll(&fd, 1, 10'000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
  }
  ~TestBus() {
    // A pid of 0 or -1 would make kill signal a whole group of processes, so only a real child
    // gets past here.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // A signal can interrupt waitpid before the child has ended; only that case is tried again.
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// org.freedesktop.FileManager1 on the given bus, served from a thread of its own; records the
// ShowItems calls it answers.
class FakeFileManager {
 public:
  // The private context is the thread default while the object is registered, because GIO delivers
  // method calls to the context that was current then. Only thread_ runs that context, so on_call
  // runs there and the test's thread is free to block in reveal.
  explicit FakeFileManager(const std::string& address) : context_(g_main_context_new()) {
    GError* error = nullptr;
    g_main_context_push_thread_default(context_);
    connection_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection_) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' name='URIs' direction='in'/>"
          "<arg type='s' name='StartupId' direction='in'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable{&FakeFileManager::on_call, nullptr, nullptr, {}};
      registration_ =
          g_dbus_connection_register_object(connection_, "/org/freedesktop/FileManager1",
                                            node->interfaces[0], &vtable, this, nullptr, &error);
      // The registration holds its own reference to the interface description, so the node can go
      // at once.
      g_dbus_node_info_unref(node);
    }
    g_main_context_pop_thread_default(context_);
    if (!connection_ || registration_ == 0) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      cleanup();
      throw std::runtime_error("fake file manager: " + message);
    }
    // The name is requested after the object is registered, so a client that finds the name also
    // finds ShowItems. Calls that arrive before the thread starts wait in the context.
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10'000, nullptr, nullptr);
    if (reply) g_variant_unref(reply);
    // Each iteration may block until something arrives, which is why cleanup has to wake the
    // context after setting stop_.
    thread_ = std::thread([this] {
      while (!stop_) g_main_context_iteration(context_, TRUE);
    });
  }
  ~FakeFileManager() { cleanup(); }

  // Returns a copy made under the lock, since on_call may be appending from the other thread.
  std::vector<std::vector<std::string>> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* manager = static_cast<FakeFileManager*>(self);
    std::vector<std::string> call{method};
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    // The "&s" strings are borrowed from parameters and are not freed here; the iterator is
    // allocated and is.
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call.emplace_back(uri);
    g_variant_iter_free(uris);
    call.push_back(std::string("startup-id=") + startup_id);
    {
      std::lock_guard lock(manager->mutex_);
      manager->calls_.push_back(std::move(call));
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Also called by the constructor before it throws, as no destructor runs then. The thread is
  // joined first, so no on_call is running when the object, the connection and the context are
  // released.
  void cleanup() {
    if (thread_.joinable()) {
      stop_ = true;
      g_main_context_wakeup(context_);
      thread_.join();
    }
    if (connection_) {
      if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    if (context_) g_main_context_unref(context_);
    context_ = nullptr;
  }

  GMainContext* context_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  guint registration_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::vector<std::string>> calls_;
};

// GIO reads the desktop's folders once per process, so every test of this suite shares one fake
// desktop, set up before the first launch. The session bus address points nowhere unless a test
// brings its own bus.
class Opener : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path root = sandbox_root() / "opener";
    desktop_ = new FakeDesktop(
        {std::getenv("XDG_CONFIG_HOME"), std::getenv("XDG_DATA_HOME"), root / "data-dirs"}, root);
    // Splits at the first "=" only, so a value may contain more of them: "A=b=c" sets A to "b=c".
    for (const auto& assignment : desktop_->env()) {
      auto eq = assignment.find('=');
      setenv(assignment.substr(0, eq).c_str(), assignment.substr(eq + 1).c_str(), 1);
    }
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  // Shared by the whole suite, while opener_ and dir_ are new for each test.
  static FakeDesktop* desktop_;
  std::shared_ptr<platform::Opener> opener_ = platform::default_opener();
  TempDir dir_;
};

FakeDesktop* Opener::desktop_ = nullptr;

TEST_F(Opener, OpensAFolderWithTheDefaultHandler) {
  opener_->open_path(dir_.path().string());
  EXPECT_TRUE(desktop_->wait_for_record(dir_.path().string()))
      << "the handler received: " << read_file(desktop_->record());
}

TEST_F(Opener, OpensAUrlWithTheHandlerOfItsScheme) {
  // The process id makes the URL particular to this run.
  opener_->open_url("velora-test://open/" + std::to_string(getpid()));
  EXPECT_TRUE(desktop_->wait_for_record("velora-test://open/" + std::to_string(getpid())))
      << "the handler received: " << read_file(desktop_->record());
}

TEST_F(Opener, FailsWithTheSystemTextWhenNothingHandlesIt) {
  try {
    opener_->open_url("velora-unhandled://nothing");
    ADD_FAILURE() << "an unhandled URL was opened";
  } catch (const std::runtime_error& ex) {
    // GIO translates its messages, so the test asks for some text and not for a certain wording.
    EXPECT_STRNE(ex.what(), "");
  }
}

// With no file manager to ask, the handler must receive the folder, not the path of the clip.
TEST_F(Opener, RevealWithoutAFileManagerOpensTheContainingFolder) {
  write_file(dir_ / "clip.mp4", "x");
  opener_->reveal((dir_ / "clip.mp4").string());
  EXPECT_TRUE(desktop_->wait_for_record(dir_.path().string()))
      << "the handler received: " << read_file(desktop_->record());
}

TEST_F(Opener, RevealAsksTheFileManagerToShowTheItem) {
  // The optional lets the bus be built inside the try and live on after it. Since manager is
  // declared later it is destroyed first, and closes its connection while the daemon still runs.
  std::optional<TestBus> bus;
  try {
    bus.emplace(dir_.path());
  } catch (const std::runtime_error& ex) {
    FAIL() << ex.what();
  }
  ASSERT_FALSE(bus->address().empty());
  FakeFileManager manager(bus->address());
  write_file(dir_ / "my clip.mp4", "x");

  // The bus address is changed for this one call and then put back for the other tests.
  // EXPECT_NO_THROW catches a failure of reveal, so the line that restores the address is reached.
  const std::string previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  EXPECT_NO_THROW(opener_->reveal((dir_ / "my clip.mp4").string()));
  setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);

  // Exactly one call, with the space of the file name escaped as %20 and an empty startup id.
  // Nothing waits here, so the test also needs reveal to return only after the file manager has
  // answered.
  EXPECT_THAT(manager.calls(), ElementsAre(ElementsAre(
                                   "ShowItems", "file://" + dir_.path().string() + "/my%20clip.mp4",
                                   "startup-id=")));
}

}  // namespace
}  // namespace velora::test
