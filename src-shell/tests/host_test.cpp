#include <gtest/gtest.h>

#include <regex>

#include "support/fixtures.hpp"

namespace velora::test {
namespace {

TEST(Host, AnswersGetAppStatusExactly) {
  auto run = run_process({VELORA_HOST_PATH}, "{\"id\":1,\"cmd\":\"get_app_status\",\"args\":{}}\n");
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            "{\"id\":1,\"ok\":{\"name\":\"Velora\",\"version\":\"1.0.0\",\"backendOk\":true}}\n");
  // Log records go to standard error, never to the protocol stream.
  EXPECT_NE(run.err.find("[INFO][velora_lib::commands::app] get_app_status called"),
            std::string::npos);
}

TEST(Host, StartupWritesItsThreeRecordsFirstAndRejectionsWriteNone) {
  fs::remove(log_file());
  auto run = run_host({request(1, "Process_Video"), request(2, "get_app_status"),
                       request(3, "get_app_status", Json{{"unused", 1}})});
  EXPECT_EQ(run.answer(1)["err"], "Command Process_Video not found");
  EXPECT_EQ(run.answer(2)["ok"]["version"], "1.0.0");
  EXPECT_EQ(run.answer(3)["ok"]["name"], "Velora");

  std::istringstream in(read_file(log_file()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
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
  EXPECT_TRUE(lines[0]["id"].is_null());
  EXPECT_TRUE(lines[0]["err"].get<std::string>().starts_with("bad request: "));
  EXPECT_EQ(lines[1]["id"], 5);
  EXPECT_EQ(lines[2]["ok"]["backendOk"], true);
}

TEST(Host, LogEventsCarryEveryRecordWithItsLevel) {
  auto run = run_host({request(1, "get_app_status")}, {"--log-events"});
  auto events = run.events("log://log");
  ASSERT_GE(events.size(), 4u);
  EXPECT_TRUE(events[0]["message"].get<std::string>().ends_with("Velora backend starting"));
  for (const auto& e : events) {
    EXPECT_EQ(e["level"], 3);
    EXPECT_TRUE(e["message"].get<std::string>().starts_with("[2"));
  }
}

}  // namespace
}  // namespace velora::test
