/*
 * Checks how a command table behaves behind a Bridge: argument decoding, the form of answers and
 * errors, handlers that throw, and the two ways to run, Main and Pool. A test fills a
 * CommandTable, moves it into a Bridge and invokes commands by name with JSON arguments; the
 * answer arrives through a callback as an ok flag and JSON text. Tests that read the log or shared
 * counters first call wait_idle, so that no handler is still at work. The last test needs no
 * bridge: it lets a thread die in a child process and reads the log left behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numeric>
#include <regex>
#include <thread>

#include "bridge/bridge.hpp"
#include "error.hpp"
#include "logging/log.hpp"
#include "panic.hpp"
#include "support/fixtures.hpp"

namespace velora::bridge {
namespace {

using json::Json;
using test::read_file;
using test::TempDir;

// Installs a process-wide logger writing into a temporary folder for one test.
class LogCapture {
 public:
  // Turns the console off, so the log file in the temporary folder is the one place where a line
  // can show up.
  LogCapture() {
    log::Options options;
    options.console = log::Console::None;
    options.file = log::FileOptions{dir_.path(), "velora", 5'000'000, 5};
    log::install(std::make_shared<log::Logger>(std::move(options)));
  }
  // Runs before dir_ is destroyed, so the logger is shut down while its folder still exists.
  ~LogCapture() { log::shutdown(); }
  // Reads the file as it stands at the moment of the call, so a test has to let the bridge go idle
  // first.
  std::string text() const { return read_file(dir_ / "velora.log"); }

 private:
  TempDir dir_;
};

// Calls a command and waits for its answer.
Answer call(Bridge& bridge, const std::string& name, Json args = Json::object()) {
  // The callback fulfils this promise from whichever thread answers, which turns the asynchronous
  // invoke into a plain return value.
  std::promise<Answer> promise;
  auto future = promise.get_future();
  bridge.invoke(name, std::move(args), [&promise](Answer a) { promise.set_value(std::move(a)); });
  // The bounded wait turns a command that is never answered into a test failure with a not-ok
  // answer, where a bare get() would hang the whole run.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer for " << name;
    return Answer{false, "timeout"};
  }
  return future.get();
}

// An argument type of the test's own, decoded through its static from_json. What json::as_f64
// reports for a wrong type ends up in the rejection text, as the "custom" case with "x" shows.
struct Speed {
  double value;
  static Speed from_json(const Json& v) { return Speed{json::as_f64(v)}; }
};

CommandTable sample_table() {
  CommandTable table;
  // Types and argument names pair up by position: "name" is decoded as the string, "speed" as the
  // double and "preservePitch" as the bool. A change to one list needs the same change in the
  // other.
  table.add<std::string, double, bool>(
      "save_preset", Runs::Main, ErrorForm::Object, {"name", "speed", "preservePitch"},
      [](const AppHandle&, std::string name, double speed, bool pitch) {
        LOG_INFO("velora_lib::commands::presets", "save_preset name={}", name);
        return Json::array({name, speed, pitch});
      });
  // With an optional type a missing key is no error: both {} and an explicit null reach the
  // handler as an empty optional and come back as null.
  table.add<std::optional<std::string>>(
      "save_export_dir", Runs::Main, ErrorForm::Object, {"exportDir"},
      [](const AppHandle&, std::optional<std::string> dir) { return json::from_optional(dir); });
  table.add<Speed>("custom", Runs::Main, ErrorForm::Object, {"request"},
                   [](const AppHandle&, Speed s) { return Json(s.value * 2); });
  table.add<>("fails", Runs::Main, ErrorForm::Object, {}, [](const AppHandle&) -> Json {
    throw AppError::with_technical("Could not do it.", "EIO");
  });
  table.add<>("cancelled", Runs::Pool, ErrorForm::Object, {},
              [](const AppHandle&) -> Json { throw AppError::cancelled(); });
  // ErrorForm::Text makes the error a bare JSON string holding the message, where
  // ErrorForm::Object gives an object with code, message and technical.
  table.add<>("text_fails", Runs::Pool, ErrorForm::Text, {},
              [](const AppHandle&) -> Json { throw AppError::message("No update today."); });
  // Throws a CommandError directly, not an AppError, and the answer has the same three fields.
  table.add<>("direct", Runs::Main, ErrorForm::Object, {}, [](const AppHandle&) -> Json {
    throw CommandError::failed("Could not open the log folder.", "no handler");
  });
  return table;
}

TEST(BridgeRejections, UnknownNamesAndBadArgumentsAreRejectedAsText) {
  LogCapture logs;
  Bridge bridge(sample_table(), AppHandle{});
  struct Case {
    std::string name;
    Json args;
    std::string error;
  };
  const Case cases[] = {
      {"Process_Video", Json::object(), "Command Process_Video not found"},
      {"Save_Preset", Json::object(), "Command Save_Preset not found"},
      {"save_preset", Json::object(),
       "invalid args `name` for command `save_preset`: command save_preset missing required key "
       "name"},
      {"save_preset", Json{{"name", "x"}, {"preservePitch", true}},
       "invalid args `speed` for command `save_preset`: command save_preset missing required key "
       "speed"},
      {"save_preset", Json{{"name", "x"}, {"speed", "fast"}, {"preservePitch", true}},
       "invalid args `speed` for command `save_preset`: invalid type: string \"fast\", expected "
       "f64"},
      // Arguments decode in table order: the first bad one is reported.
      {"save_preset", Json{{"preservePitch", 1}, {"speed", "fast"}},
       "invalid args `name` for command `save_preset`: command save_preset missing required key "
       "name"},
      {"custom", Json{{"request", "x"}},
       "invalid args `request` for command `custom`: invalid type: string \"x\", expected f64"},
  };
  for (const auto& c : cases) {
    Answer a = call(bridge, c.name, c.args);
    EXPECT_FALSE(a.ok);
    // A rejection is a JSON string even for commands registered with ErrorForm::Object; that form
    // applies to errors thrown by the handler itself.
    EXPECT_EQ(a.json, json::dump(Json(c.error))) << c.name;
  }
  bridge.wait_idle();
  // Rejected calls run no handler code and write nothing.
  EXPECT_EQ(logs.text(), "");
}

TEST(BridgeAnswers, ResultsAndErrorsTakeTheCommandsForm) {
  LogCapture logs;
  Bridge bridge(sample_table(), AppHandle{});
  struct Case {
    std::string name;
    Json args;
    bool ok;
    std::string json;
  };
  // The speed goes in as the integer 2 and comes back as 2.0, because it passes through the
  // handler's double.
  const Case cases[] = {
      {"save_preset", Json{{"name", "Fast"}, {"speed", 2}, {"preservePitch", false}}, true,
       R"(["Fast",2.0,false])"},
      {"save_export_dir", Json::object(), true, "null"},
      {"save_export_dir", Json{{"exportDir", nullptr}}, true, "null"},
      {"save_export_dir", Json{{"exportDir", "/out"}}, true, R"("/out")"},
      {"custom", Json{{"request", 1.25}}, true, "2.5"},
      {"fails", Json::object(), false,
       R"({"code":"failed","message":"Could not do it.","technical":"EIO"})"},
      {"cancelled", Json::object(), false,
       R"({"code":"cancelled","message":"Export cancelled.","technical":null})"},
      {"text_fails", Json::object(), false, R"("No update today.")"},
      {"direct", Json::object(), false,
       R"({"code":"failed","message":"Could not open the log folder.","technical":"no handler"})"},
  };
  for (const auto& c : cases) {
    Answer a = call(bridge, c.name, c.args);
    EXPECT_EQ(a.ok, c.ok) << c.name;
    EXPECT_EQ(a.json, c.json) << c.name;
  }
  bridge.wait_idle();
  EXPECT_NE(logs.text().find("[INFO][velora_lib::commands::presets] save_preset name=Fast\n"),
            std::string::npos);
}

TEST(BridgePanics, AThrowingHandlerIsAnsweredLoggedOnceAndTheBridgeGoesOn) {
  LogCapture logs;
  CommandTable table;
  int panic_line = 0;
  table.add<>("explode", Runs::Main, ErrorForm::Object, {}, [&](const AppHandle&) -> Json {
    // Must stay directly above the panic call: __LINE__ + 1 is the line the log is expected to
    // name.
    panic_line = __LINE__ + 1;
    panic("index out of range");
  });
  table.add<>("explode_pool", Runs::Pool, ErrorForm::Object, {},
              [](const AppHandle&) -> Json { throw std::runtime_error("pool fault"); });
  // An int carries no message, so the log falls back to "unknown panic payload".
  table.add<>("throw_int", Runs::Main, ErrorForm::Object, {},
              [](const AppHandle&) -> Json { throw 42; });
  table.add<>("ok", Runs::Main, ErrorForm::Object, {}, [](const AppHandle&) { return Json(true); });
  Bridge bridge(std::move(table), AppHandle{});

  Answer a = call(bridge, "explode");
  EXPECT_FALSE(a.ok);
  Json error = json::parse_strict(a.json);
  EXPECT_EQ(error["code"], "failed");
  EXPECT_EQ(error["technical"], "index out of range");
  // A normal answer straight after the fault shows that the Main commands still run.
  EXPECT_EQ(call(bridge, "ok").json, "true");

  EXPECT_EQ(json::parse_strict(call(bridge, "explode_pool").json)["code"], "failed");
  EXPECT_EQ(json::parse_strict(call(bridge, "throw_int").json)["code"], "failed");
  EXPECT_EQ(call(bridge, "ok").json, "true");
  bridge.wait_idle();

  const std::string text = logs.text();
  std::smatch m;
  // The groups capture file, line and column; the first two are compared with this source file and
  // panic_line.
  ASSERT_TRUE(std::regex_search(
      text, m,
      std::regex(R"(\[ERROR\]\[velora_lib\] PANIC at ([^:]+):(\d+):(\d+): index out of range\n)")));
  EXPECT_TRUE(std::string(m[1]).ends_with("bridge_test.cpp"));
  EXPECT_EQ(std::stoi(m[2]), panic_line);
  EXPECT_NE(text.find(": pool fault\n"), std::string::npos);
  EXPECT_NE(text.find(": unknown panic payload\n"), std::string::npos);
  std::size_t count = 0;
  // Stepping pos past each match lets the search move on. Three faulting calls must give exactly
  // three entries, so a fault logged twice would fail here.
  for (std::size_t pos = 0; (pos = text.find("PANIC at ", pos)) != std::string::npos; ++pos)
    ++count;
  EXPECT_EQ(count, 3u);
}

TEST(BridgeThreads, MainCommandsRunOneAtATimeInArrivalOrder) {
  CommandTable table;
  std::mutex m;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  table.add<double>("step", Runs::Main, ErrorForm::Object, {"n"}, [&](const AppHandle&, double n) {
    int now = ++inside;
    max_inside = std::max(max_inside.load(), now);
    // Holds the handler open for a moment, so that a second one running alongside would be seen in
    // max_inside.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    {
      std::lock_guard lock(m);
      order.push_back(static_cast<int>(n));
    }
    --inside;
    return Json(nullptr);
  });
  Bridge bridge(std::move(table), AppHandle{});
  std::atomic<int> answered{0};
  // Sends all twenty calls without waiting for answers, so they queue up and their order is really
  // tested.
  for (int i = 0; i < 20; ++i) bridge.invoke("step", Json{{"n", i}}, [&](Answer) { ++answered; });
  bridge.wait_idle();
  EXPECT_EQ(answered.load(), 20);
  EXPECT_EQ(max_inside.load(), 1);
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
}

TEST(BridgeThreads, PoolCommandsRunConcurrentlyAndNeverHoldMainCommands) {
  CommandTable table;
  std::mutex m;
  std::condition_variable cv;
  int arrived = 0;
  bool released = false;
  // Two pool calls that can only finish together, and only after a main command has answered.
  table.add<>("meet", Runs::Pool, ErrorForm::Object, {}, [&](const AppHandle&) {
    std::unique_lock lock(m);
    ++arrived;
    cv.notify_all();
    // Waiting releases the mutex, which lets the other "meet" and "release" in. If they never
    // come, the wait gives up after ten seconds and the answer is false, so the test fails instead
    // of hanging.
    bool ok = cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2 && released; });
    return Json(ok);
  });
  table.add<>("release", Runs::Main, ErrorForm::Object, {}, [&](const AppHandle&) {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
    return Json("released");
  });
  Bridge bridge(std::move(table), AppHandle{});
  std::promise<Answer> p1, p2;
  bridge.invoke("meet", Json::object(), [&](Answer a) { p1.set_value(a); });
  bridge.invoke("meet", Json::object(), [&](Answer a) { p2.set_value(a); });
  // If pool calls held up Main commands, "release" could not run until both "meet" calls had timed
  // out, and they would answer false.
  EXPECT_EQ(call(bridge, "release").json, R"("released")");
  EXPECT_EQ(p1.get_future().get().json, "true");
  EXPECT_EQ(p2.get_future().get().json, "true");
}

TEST(BridgeThreads, PoolRunsAtMostItsThreadsAtOnceAndQueuesTheRest) {
  CommandTable table;
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  int max_inside = 0;
  // Every task holds its thread until the gate opens, so without a limit all forty would be
  // inside at once.
  const auto gate = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  table.add<>("hold", Runs::Pool, ErrorForm::Object, {}, [&](const AppHandle&) {
    std::unique_lock lock(m);
    max_inside = std::max(max_inside, ++inside);
    // The predicate is never true, so early wakeups are ignored and the task stays until the gate
    // time. The mutex is free meanwhile, so other tasks can enter and be counted; those that start
    // after the gate leave at once.
    cv.wait_until(lock, gate, [] { return false; });
    --inside;
    return Json(true);
  });
  Bridge bridge(std::move(table), AppHandle{});
  std::atomic<int> answered{0};
  for (int i = 0; i < 40; ++i) bridge.invoke("hold", Json::object(), [&](Answer) { ++answered; });
  bridge.wait_idle();
  EXPECT_EQ(answered.load(), 40);
  EXPECT_GE(max_inside, 1);
  // The pool's own constant is the limit, so the test follows a change to the default thread
  // count.
  EXPECT_LE(max_inside, static_cast<int>(TaskPool::kDefaultThreads));
}

TEST(PanicHook, FaultOnAnotherThreadIsLoggedBeforeTheProcessEnds) {
  TempDir dir;
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must share this test's folder
  // Runs only in the child process, so the logger and the panic hook installed here don't reach
  // the other tests.
  auto fault_on_worker = [&dir] {
    log::Options options;
    options.console = log::Console::None;
    options.file = log::FileOptions{dir.path(), "velora", 5'000'000, 5};
    log::install(std::make_shared<log::Logger>(std::move(options)));
    install_panic_hook();
    // An exception that leaves a thread's function ends the process through std::terminate, so the
    // fault has to be written to the file before that happens.
    std::thread([] { throw std::runtime_error("worker fault"); }).join();
  };
  // The empty pattern accepts whatever the child prints; what counts here is that it dies. The
  // message is checked in the log file, which the parent reads from the shared folder.
  EXPECT_DEATH(fault_on_worker(), "");
  const std::string text = read_file(dir / "velora.log");
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(\[ERROR\]\[velora_lib\] PANIC at [^ ]+:\d+:\d+: worker fault\n)")))
      << text;
}

}  // namespace
}  // namespace velora::bridge
