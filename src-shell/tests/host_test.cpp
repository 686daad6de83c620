/*
 * Starts the built host as a separate process, feeds it request lines and checks its answers on
 * standard output, its log records on standard error and in the log file, and its exit status. One
 * answer line is expected per input line, so results are matched by order or by id, and a bad line
 * must cost one refusal while the host reads on. The closed-output test sets up its own pipes and
 * fork, since there the output must have no reader.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <regex>

#include "support/fixtures.hpp"

namespace velora::test {
namespace {

TEST(Host, AnswersGetAppStatusExactly) {
  auto run = run_process({VELORA_HOST_PATH}, "{\"id\":1,\"cmd\":\"get_app_status\",\"args\":{}}\n");
  EXPECT_EQ(run.exit_code, 0);
  // The raw bytes are compared, so key order, spacing and the closing line feed are part of the
  // contract; parsing the answer first would hide a change in them.
  EXPECT_EQ(run.out,
            "{\"id\":1,\"ok\":{\"name\":\"Velora\",\"version\":\"1.0.0\",\"backendOk\":true}}\n");
  // Log records go to standard error, never to the protocol stream.
  EXPECT_NE(run.err.find("[INFO][velora_lib::commands::app] get_app_status called"),
            std::string::npos);
}

TEST(Host, StartupWritesItsThreeRecordsFirstAndRejectionsWriteNone) {
  // The line count and indexes below hold only if the log starts empty.
  fs::remove(log_file());
  auto run = run_host({request(1, "Process_Video"), request(2, "get_app_status"),
                       request(3, "get_app_status", Json{{"unused", 1}})});
  EXPECT_EQ(run.answer(1)["err"], "Command Process_Video not found");
  EXPECT_EQ(run.answer(2)["ok"]["version"], "1.0.0");
  EXPECT_EQ(run.answer(3)["ok"]["name"], "Velora");

  std::istringstream in(read_file(log_file()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Three start-up records plus one for each of the two accepted get_app_status calls make five. A
  // record for the refused Process_Video would make it six.
  ASSERT_EQ(lines.size(), 5u) << read_file(log_file());
  const std::string stamp = R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])";
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(stamp + R"(\[INFO\]\[velora_lib\] Velora backend starting)")));
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(stamp + R"(\[INFO\]\[velora_lib\] version=1\.0\.0)")));
  EXPECT_TRUE(
      lines[2].ends_with("[INFO][velora_lib] log_dir=" + log_file().parent_path().string()));
  EXPECT_TRUE(lines[3].ends_with("get_app_status called"));
  EXPECT_TRUE(lines[4].ends_with("get_app_status called"));
}

TEST(Host, MalformedRequestLinesAreAnsweredAndTheHostGoesOn) {
  auto run =
      run_process({VELORA_HOST_PATH},
                  "not json\n{\"id\":5,\"args\":{}}\n{\"id\":6,\"cmd\":\"get_app_status\"}\n");
  EXPECT_EQ(run.exit_code, 0);
  std::istringstream in(run.out);
  std::vector<Json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse_strict(line));
  ASSERT_EQ(lines.size(), 3u) << run.out;
  // No id can be read from text that is not JSON, so the answer carries null. The next line lacks
  // `cmd` but still gets its own id 5 back.
  EXPECT_TRUE(lines[0]["id"].is_null());
  EXPECT_TRUE(lines[0]["err"].get<std::string>().starts_with("bad request: "));
  EXPECT_EQ(lines[1]["id"], 5);
  EXPECT_EQ(lines[2]["ok"]["backendOk"], true);
}

TEST(Host, HostileRequestLinesAreRefusedClearlyAndTheHostGoesOn) {
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  const std::string long_id(1 << 20, 'x');
  struct Case {
    std::string line;
    Json id;             // the id of the answer
    std::string answer;  // "ok", or the start of the refusal after "bad request: "
  };
  // An id is echoed if it can be read despite the fault: 7 stands ahead of the deep args, while in
  // the first case the deep value is the id itself, so null comes back. The 20,000,000 brackets
  // exceed 16777216 bytes, so that line is refused for its length, not its depth. The last two ids
  // are the lowest signed and the highest unsigned 64-bit numbers.
  const std::vector<Case> cases = {
      {R"({"id":)" + deep + R"(,"cmd":"get_app_status"})", nullptr,
       "nesting deeper than 256 levels"},
      {R"({"id":7,"cmd":"get_app_status","args":)" + deep + "}", 7,
       "nesting deeper than 256 levels"},
      {R"({"id":8,"cmd":"get_app)", 8, "parse error"},
      {R"({"id":123456789012345678901234567890,"cmd":"get_app_status"})", nullptr,
       "an `id` must be a text, a whole number within 64 bits or null"},
      {R"({"id":[1],"cmd":"get_app_status"})", nullptr, "an `id` must be"},
      {std::string(20'000'000, '['), nullptr, "a request line may hold at most 16777216 bytes"},
      {R"({"id":")" + long_id + R"(","cmd":"get_app_status"})", long_id, "ok"},
      {R"({"id":-9223372036854775808,"cmd":"get_app_status"})", INT64_MIN, "ok"},
      {R"({"id":18446744073709551615,"cmd":"get_app_status"})", UINT64_MAX, "ok"},
  };
  std::string input;
  for (const auto& c : cases) input += c.line + "\n";
  auto run = run_process({VELORA_HOST_PATH}, input);
  EXPECT_EQ(run.exit_code, 0);
  std::istringstream in(run.out);
  std::vector<Json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse_strict(line));
  ASSERT_EQ(lines.size(), cases.size()) << run.out.substr(0, 2000);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lines[i]["id"], cases[i].id);
    if (cases[i].answer == "ok") {
      EXPECT_EQ(lines[i]["ok"]["name"], "Velora");
    } else {
      EXPECT_TRUE(lines[i]["err"].get<std::string>().starts_with("bad request: " + cases[i].answer))
          << lines[i]["err"];
    }
  }
}

TEST(Host, AClosedOutputEndsTheHostCleanly) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    // The child must drop its own copy of out[0]; while that stayed open the pipe would still have
    // a reader and writing the answer would not fail.
    for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
    execl(VELORA_HOST_PATH, VELORA_HOST_PATH, static_cast<char*>(nullptr));
    // Reached only if exec fails; 127 then fails the exit status check, and _exit keeps the child
    // from running the test program's exit handlers.
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(out[0]);  // nobody reads the answers
  const std::string line = "{\"id\":1,\"cmd\":\"get_app_status\"}\n";
  ASSERT_EQ(write(in[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  // Input stays open: the host ends because its output is gone, not because its input ended.
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(in[1]);
  // Death by SIGPIPE, the default on writing to a pipe without a reader, would show here as a
  // signal instead of an exit.
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Host, LogEventsCarryEveryRecordWithItsLevel) {
  auto run = run_host({request(1, "get_app_status")}, {"--log-events"});
  auto events = run.events("log://log");
  // Three start-up records and one for the call.
  ASSERT_GE(events.size(), 4u);
  EXPECT_TRUE(events[0]["message"].get<std::string>().ends_with("Velora backend starting"));
  for (const auto& e : events) {
    EXPECT_EQ(e["level"], 3);
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("[2"));
  }
}

}  // namespace
}  // namespace velora::test
