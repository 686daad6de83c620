/*
 * Checks the logger through what it leaves behind: lines in velora.log, rotated files beside it,
 * lines handed to a page sink, and text on stderr. Most tests build a Logger from file_options()
 * over a temporary folder and a hand-moved clock, write records, then read the folder back. Small
 * size limits force a rotation after one or two records, and the clock fixes the names that
 * rotated files get. Page output is checked only after flush_page().
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "logging/log.hpp"
#include "support/fixtures.hpp"

namespace velora::log {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
namespace fs = std::filesystem;

// A clock the test moves by hand.
struct FakeClock {
  std::atomic<long> seconds{1'700'000'000};
  // The returned callable holds a pointer to this object, so the FakeClock must outlive any Logger
  // using it. Tests declare it before the logger, which is therefore destroyed first.
  Clock clock() {
    return [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(seconds.load()));
    };
  }
};

Options file_options(const fs::path& dir, FakeClock& clock, std::uint64_t max_bytes = 5'000'000) {
  Options options;
  options.console = Console::None;
  // The final 5 is the number of rotated files kept, which the retention test below relies on.
  options.file = FileOptions{dir, "velora", max_bytes, 5};
  options.clock = clock.clock();
  return options;
}

// Returns every name in the folder except the live velora.log, so unrelated files are included and
// a caller must remove them itself.
std::vector<std::string> rotated_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name != "velora.log") names.push_back(name);
  }
  // Directory order is unspecified. The timestamps in the names have fixed-width fields, largest
  // unit first, so sorting by name also sorts by time.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LoggerFormat, LineCarriesLocalDateTimeLevelAndTarget) {
  std::string line = format_line(std::chrono::system_clock::now(), Level::Warn,
                                 "velora_lib::media::ffmpeg", "ffmpeg exited code=1");
  // The time is the real current one, so only the shape of the line can be matched.
  EXPECT_TRUE(std::regex_match(
      line,
      std::regex(
          R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[WARN\]\[velora_lib::media::ffmpeg\] ffmpeg exited code=1)")))
      << line;
  EXPECT_TRUE(std::regex_match(rotated_name("velora", std::chrono::system_clock::now()),
                               std::regex(R"(velora_\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}\.log)")));
}

TEST(LoggerFormat, ARecordIsOneBoundedLineWhateverItsMessageHolds) {
  struct Case {
    std::string message;
    std::string text;
  };
  // Control characters become visible escapes, while printable UTF-8 passes unchanged. The limit
  // counts bytes: in the last case the two-byte character starts at the final allowed byte, so
  // both its bytes are dropped and the note says 2, although the message is only 1 byte over. The
  // NUL is added as a separate string because a literal would end there.
  const Case cases[] = {
      {"plain /v/a b.mp4", "plain /v/a b.mp4"},
      {"a.mp4\n[2025-01-01][00:00:00][INFO][velora_lib] forged",
       "a.mp4\\n[2025-01-01][00:00:00][INFO][velora_lib] forged"},
      {"cr\rtab\tnul" + std::string(1, '\0') + "esc\x1b del\x7f",
       "cr\\rtab\\tnul\\x00esc\\x1b del\\x7f"},
      {"caf\u00e9 \u2026", "caf\u00e9 \u2026"},
      {std::string(kMaxMessageBytes + 10, 'x'),
       std::string(kMaxMessageBytes, 'x') + "\u2026 (10 more bytes)"},
      // A cut that would split "é" moves before it.
      {std::string(kMaxMessageBytes - 1, 'x') + "\u00e9",
       std::string(kMaxMessageBytes - 1, 'x') + "\u2026 (2 more bytes)"},
  };
  for (const auto& c : cases) EXPECT_EQ(record_text(c.message), c.text);

  TempDir dir;
  Options options;
  options.console = Console::None;
  options.file = FileOptions{dir.path(), "velora", 5'000'000, 5};
  {
    // The inner scope destroys the logger before its file is read.
    Logger logger(std::move(options));
    logger.write(Level::Info, "t", "one\ntwo");
    logger.write(Level::Error, "t", std::string(100'000, 'y'));
  }
  const std::string text = read_file(dir / "velora.log");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text.substr(0, 200);
  // The 100,000-byte message must have been cut, with the bound leaving room for prefixes and the
  // note on dropped bytes.
  EXPECT_LT(text.size(), 2 * kMaxMessageBytes);
}

TEST(LoggerRotation, FileAtTheLimitIsRotatedAtStartOneByteLessIsNot) {
  FakeClock clock;
  for (std::uint64_t size : {5'000'000u, 4'999'999u}) {
    TempDir dir;
    write_file(dir / "velora.log", std::string(size, 'x'));
    {
      Logger logger(file_options(dir.path(), clock));
      if (size == 5'000'000u) {
        // Asserting the count first keeps the index on the next line within range.
        ASSERT_EQ(rotated_files(dir.path()).size(), 1u);
        EXPECT_EQ(fs::file_size(dir / rotated_files(dir.path())[0]), size);
        EXPECT_EQ(fs::file_size(dir / "velora.log"), 0u);
      } else {
        EXPECT_TRUE(rotated_files(dir.path()).empty());
        // The first record that would take the file past the limit rotates it first.
        logger.write(Level::Info, "velora_lib", "hello");
        ASSERT_EQ(rotated_files(dir.path()).size(), 1u);
        EXPECT_EQ(fs::file_size(dir / rotated_files(dir.path())[0]), size);
        EXPECT_TRUE(read_file(dir / "velora.log").ends_with("[INFO][velora_lib] hello\n"));
      }
    }
  }
}

TEST(LoggerRotation, KeepsTheFiveNewestRotatedFiles) {
  FakeClock clock;
  TempDir dir;
  write_file(dir / "velora_2000-01-01_00-00-00.log", "ancient");
  write_file(dir / "notes.txt", "not a log");
  // Each line takes 112 bytes: a 41-byte prefix, 70 letters and a newline. One fits in 120 but two
  // do not, so each of the 12 writes after the first rotates, giving 11 rotated files besides the
  // ancient one.
  Logger logger(file_options(dir.path(), clock, 120));
  std::vector<std::string> expected;
  for (int i = 0; i < 12; ++i) {
    clock.seconds += 1;
    logger.write(Level::Info, "velora_lib", std::string(70, 'a' + static_cast<char>(i)));
  }
  auto names = rotated_files(dir.path());
  std::erase(names, "notes.txt");
  ASSERT_EQ(names.size(), 5u);
  // Every write after the first rotated at its own second, so the rotated names are the
  // timestamps of the last five writes.
  for (int k = 0; k < 5; ++k) {
    auto when =
        std::chrono::system_clock::time_point(std::chrono::seconds(clock.seconds.load() - 4 + k));
    EXPECT_EQ(names[static_cast<std::size_t>(k)], rotated_name("velora", when));
  }
  EXPECT_TRUE(fs::exists(dir / "notes.txt"));
  // The twelfth write used 'a' + 11, which is 'l', and must still be in the live file.
  EXPECT_TRUE(read_file(dir / "velora.log").find(std::string(70, 'l')) != std::string::npos);
}

TEST(LoggerRotation, TwoRotationsInOneSecondSetTheOlderAsideAsBak) {
  FakeClock clock;
  TempDir dir;
  // A line here is 102 bytes, already over the limit. The first goes into the empty file, and the
  // second and third each rotate while the clock stands still, so both rotations want the same
  // name.
  Logger logger(file_options(dir.path(), clock, 100));
  for (int i = 0; i < 3; ++i) logger.write(Level::Info, "velora_lib", std::string(60, 'x'));
  auto names = rotated_files(dir.path());
  const std::string rotated = rotated_name("velora", clock.clock()());
  EXPECT_EQ(names, (std::vector<std::string>{rotated, rotated + ".bak"}));
}

TEST(LoggerRotation, LongLineIsWrittenWholeIntoAnEmptyFile) {
  FakeClock clock;
  TempDir dir;
  // Rotating an empty file would gain nothing, so a record larger than the limit is accepted whole
  // instead of being split or dropped.
  Logger logger(file_options(dir.path(), clock, 50));
  logger.write(Level::Info, "t", std::string(200, 'y'));
  EXPECT_TRUE(rotated_files(dir.path()).empty());
  EXPECT_GT(fs::file_size(dir / "velora.log"), 200u);
}

TEST(LoggerOutputs, ThresholdDropsDebugAndTraceEverywhere) {
  FakeClock clock;
  TempDir dir;
  Logger logger(file_options(dir.path(), clock));
  std::vector<std::pair<std::string, int>> page;
  std::mutex m;
  logger.set_page_sink([&](const std::string& line, int level) {
    std::lock_guard lock(m);
    page.emplace_back(line, level);
  });
  logger.write(Level::Debug, "t", "debug");
  logger.write(Level::Trace, "t", "trace");
  logger.write(Level::Error, "t", "bad");
  logger.write(Level::Warn, "t", "careful");
  logger.write(Level::Info, "t", "fine");
  // The sink's results are complete only after this call, so it must come before the page is
  // inspected.
  logger.flush_page();
  const std::string file = read_file(dir / "velora.log");
  EXPECT_EQ(file.find("debug"), std::string::npos);
  EXPECT_EQ(file.find("trace"), std::string::npos);
  std::lock_guard lock(m);
  ASSERT_EQ(page.size(), 3u);
  EXPECT_EQ(page[0].second, 5);
  EXPECT_EQ(page[1].second, 4);
  EXPECT_EQ(page[2].second, 3);
  for (const auto& [line, level] : page) {
    EXPECT_TRUE(line.starts_with("[") && !line.ends_with("\n")) << line;
    // The page receives the same text as the file, without the newline.
    EXPECT_NE(file.find(line + "\n"), std::string::npos);
  }
}

TEST(LoggerOutputs, FileFailureIsReportedAndOtherOutputsStillReceive) {
  FakeClock clock;
  TempDir dir;
  const fs::path logs = dir / "logs";
  // The first record takes 45 bytes and fits in 60; the second needs 93 more, which forces the
  // rotation.
  Logger logger(file_options(logs, clock, 60));
  std::atomic<int> delivered{0};
  logger.set_page_sink([&](const std::string&, int) { ++delivered; });
  logger.write(Level::Info, "t", "first record");
  // With the folder gone, the rotation that the next record needs cannot happen.
  fs::remove_all(logs);
  testing::internal::CaptureStderr();
  logger.write(Level::Info, "t", std::string(60, 'z'));
  std::string err = testing::internal::GetCapturedStderr();
  logger.flush_page();
  EXPECT_TRUE(err.starts_with("Error performing logging.")) << err;
  EXPECT_NE(err.find("zzzz"), std::string::npos);
  // Both records reach the page, including the one the file could not take.
  EXPECT_EQ(delivered.load(), 2);
}

TEST(LoggerThreads, LinesFromManyThreadsNeverInterleave) {
  FakeClock clock;
  TempDir dir;
  Logger logger(file_options(dir.path(), clock));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i)
        logger.write(Level::Info, "t",
                     fmt::format("thread={} i={} {}", t, i, std::string(100, 'q')));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(read_file(dir / "velora.log"));
  std::string line;
  int count = 0;
  std::regex shape(R"(\[[^\]]+\]\[[^\]]+\]\[INFO\]\[t\] thread=\d i=\d+ q{100})");
  while (std::getline(in, line)) {
    ++count;
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
  }
  // All 800 lines total well under the default limit, so none leave velora.log by rotation. The
  // count catches lost lines, and the pattern catches mixed ones.
  EXPECT_EQ(count, 800);
}

}  // namespace
}  // namespace velora::log
