/*
 * Checks how an export gets its file name and how that name is held while the export runs.
 * unique_output_path builds a name from the source's stem and the speed label, tries numbered
 * variants until one is free, and reserves it by creating an empty partial file next to the future
 * output. The tests therefore look at the folder as well as at the returned path: which files
 * appeared, which were left alone, and that a refusal adds nothing. Each test works in a temporary
 * folder of its own or on paths that need not exist.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "media/output.hpp"
#include "support/fixtures.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The user's text of the AppError that the call throws, or an empty string if it throws nothing.
std::string failure_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& e) {
    return e.user_message();
  }
  return "";
}

// Counts the direct entries of a folder, links included, to show whether a call left something
// behind.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(SpeedLabel, RoundsToFourDecimalsAndTrims) {
  struct Case {
    double speed;
    const char* label;
  };
  // Trailing zeros go, and then the bare point: 0.00001 rounds to 0.0000 and becomes "0", while
  // 2.50006 rounds up to "2.5001".
  const Case cases[] = {
      {2, "2"},           {1.5, "1.5"}, {0.25, "0.25"}, {1.23456, "1.2346"}, {3.14159, "3.1416"},
      {4, "4"},           {0.3, "0.3"}, {0.00001, "0"}, {1.00004, "1"},      {0.99995, "1"},
      {2.50006, "2.5001"}};
  for (const auto& c : cases) EXPECT_EQ(speed_label(c.speed), c.label) << c.speed;
}

// The marker goes before the extension, so the partial file keeps its type. A name without an
// extension gets mp4, and a stem that is not UTF-8 is replaced by "output".
TEST(PartialPath, KeepsFolderAndExtensionAsWritten) {
  EXPECT_EQ(partial_path_for("/v/clip-2x.mp4"), fs::path("/v/clip-2x.partial.mp4"));
  EXPECT_EQ(partial_path_for("/v/Clip-1.5x.MOV"), fs::path("/v/Clip-1.5x.partial.MOV"));
  EXPECT_EQ(partial_path_for("clip"), fs::path("clip.partial.mp4"));
  EXPECT_EQ(partial_path_for(fs::path("/v/\xff\xfe.mkv")), fs::path("/v/output.partial.mkv"));
}

TEST(PathsEqual, ResolvesExistingFilesAndComparesComponentsOtherwise) {
  TempDir dir;
  test::write_file(dir / "a.mp4", "x");
  fs::create_directory(dir / "sub");
  fs::create_symlink(dir / "a.mp4", dir / "link.mp4");
  EXPECT_TRUE(paths_equal(dir / "a.mp4", dir / "sub" / ".." / "a.mp4"));
  EXPECT_TRUE(paths_equal(dir / "a.mp4", dir / "link.mp4"));
  EXPECT_FALSE(paths_equal(dir / "a.mp4", dir / "sub"));
  // Missing files: compared as given, ignoring repeated separators and "." components.
  EXPECT_TRUE(paths_equal("/nowhere//x/./y.mp4", "/nowhere/x/y.mp4"));
  // A ".." is not folded for missing files, because x could be a link that leads elsewhere.
  EXPECT_FALSE(paths_equal("/nowhere/x/../y.mp4", "/nowhere/y.mp4"));
  EXPECT_FALSE(paths_equal(dir / "a.mp4", "/nowhere/a.mp4"));
}

TEST(OutputNames, ChoosesBesideSourceAndSkipsTakenNames) {
  TempDir dir;
  const fs::path source = dir / "Clip.MOV";
  test::write_file(source, "source");

  // The call returns the final name but creates only the empty partial. The extension is lowered,
  // from MOV to mov, while the stem keeps its case.
  fs::path first = unique_output_path(source, std::nullopt, 1.5);
  EXPECT_EQ(first, dir / "Clip-1.5x.mov");
  EXPECT_TRUE(fs::exists(dir / "Clip-1.5x.partial.mov"));
  EXPECT_EQ(fs::file_size(dir / "Clip-1.5x.partial.mov"), 0u);
  EXPECT_FALSE(fs::exists(first));

  // A reservation in progress takes the name just like a finished output.
  EXPECT_EQ(unique_output_path(source, std::nullopt, 1.5), dir / "Clip-1.5x-1.mov");
  // With both reservations gone, only the finished file written next can block the plain name.
  fs::remove(dir / "Clip-1.5x.partial.mov");
  fs::remove(dir / "Clip-1.5x-1.partial.mov");
  test::write_file(dir / "Clip-1.5x.mov", "done");
  EXPECT_EQ(unique_output_path(source, std::nullopt, 1.5), dir / "Clip-1.5x-1.mov");

  // Into a given folder, and with a stem that is not UTF-8.
  TempDir out;
  EXPECT_EQ(unique_output_path(source, out.path(), 2), out / "Clip-2x.mov");
  // A stem that is not UTF-8 becomes "video" in the output's name.
  const fs::path odd = dir / fs::path("\xff\xfe.mkv");
  test::write_file(odd, "x");
  EXPECT_EQ(unique_output_path(odd, std::nullopt, 0.3), dir / "video-0.3x.mkv");
  EXPECT_EQ(test::read_file(source), "source");
}

TEST(OutputNames, ALinkOfAnyKindTakesTheName) {
  TempDir dir;
  const fs::path source = dir / "clip.mp4";
  test::write_file(source, "source");
  test::write_file(dir / "target.mp4", "target");
  // Each link blocks one candidate: the plain name by its output, number 1 by its partial and
  // number 2 by its output again, which leaves 3. Following the dangling link would report no file
  // there, so the link itself has to count as taken.
  fs::create_symlink(dir / "nowhere.mp4", dir / "clip-2x.mp4");              // dangling
  fs::create_symlink(dir / "target.mp4", dir / "clip-2x-1.partial.mp4");     // to a file
  fs::create_symlink(dir / "clip-2x-2.partial.mp4", dir / "clip-2x-2.mp4");  // to itself, later
  EXPECT_EQ(unique_output_path(source, std::nullopt, 2), dir / "clip-2x-3.mp4");
  // Nothing may be written or created through a link.
  EXPECT_EQ(test::read_file(dir / "target.mp4"), "target");
  EXPECT_FALSE(fs::exists(dir / "nowhere.mp4"));
}

TEST(OutputNames, AFolderPathLongerThanTheSystemTakesIsSaidToBeTooLong) {
  TempDir dir;
  const fs::path source = dir / "clip.mp4";
  test::write_file(source, "x");
  // Two limits of Linux are passed in turn: 4096 bytes for a whole path, then 255 bytes for a
  // single name.
  const test::DeepFile deep(dir.path(), 4274, "inside.txt", "x");
  EXPECT_EQ(failure_of([&] { unique_output_path(source, deep.path().parent_path(), 2); }),
            "The path is too long.");
  EXPECT_EQ(failure_of([&] { unique_output_path(source, dir / std::string(300, 'n'), 2); }),
            "The path is too long.");
}

TEST(OutputNames, RefusesBadFoldersAndTypes) {
  TempDir dir;
  const fs::path source = dir / "clip.mp4";
  test::write_file(source, "x");
  test::write_file(dir / "file.txt", "x");
  EXPECT_EQ(failure_of([&] { unique_output_path(source, dir / "missing", 2); }),
            "The output folder does not exist.");
  EXPECT_EQ(failure_of([&] { unique_output_path(source, fs::path(""), 2); }),
            "The output folder does not exist.");
  EXPECT_EQ(failure_of([&] { unique_output_path(source, dir / "file.txt", 2); }),
            "The output path is not a folder.");
  // The type is judged by the name alone, as clip.mpeg does not exist.
  EXPECT_EQ(failure_of([&] { unique_output_path(dir / "clip.mpeg", std::nullopt, 2); }),
            "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version.");
  // Only clip.mp4 and file.txt are there, so no refusal left a reservation.
  EXPECT_EQ(entries(dir.path()), 2u);

  // A file-system error other than "already exists": the partial's name is too long.
  std::string long_name(250, 'a');
  long_name.append(".mp4");
  const fs::path long_source = dir / long_name;
  try {
    unique_output_path(long_source, std::nullopt, 2);
    ADD_FAILURE() << "reserved a name longer than the file system allows";
  } catch (const AppError& e) {
    EXPECT_EQ(e.user_message(), "Could not prepare the output file.");
    EXPECT_NE(e.technical().value_or("").find("File name too long"), std::string::npos);
  }
  EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(OutputNames, GivesUpAfterTenThousandNames) {
  TempDir dir;
  const fs::path source = dir / "clip.mp4";
  test::write_file(source, "x");
  test::write_file(dir / "clip-2x.mp4", "");
  // The plain name and the numbers 1 to 9999 make ten thousand candidates, all taken. Odd numbers
  // are finished outputs and even ones partials, so 9999, removed below, is an output.
  for (int n = 1; n <= 9999; ++n) {
    // Half the names taken by finished outputs, half by reservations.
    auto name = fmt::format(fmt::runtime(n % 2 ? "clip-2x-{}.mp4" : "clip-2x-{}.partial.mp4"), n);
    int fd = ::creat((dir / name).c_str(), 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::size_t before = entries(dir.path());
  // The search has to end with an error and not go on to 10000, and it must leave no new entry.
  EXPECT_EQ(failure_of([&] { unique_output_path(source, std::nullopt, 2); }),
            "Could not find a free output file name.");
  EXPECT_EQ(entries(dir.path()), before);
  // One name freed: it is found.
  fs::remove(dir / "clip-2x-9999.mp4");
  EXPECT_EQ(unique_output_path(source, std::nullopt, 2), dir / "clip-2x-9999.mp4");
}

TEST(Reservation, ManyThreadsGetDistinctNamesAndLeaveTheSourceAlone) {
  TempDir dir;
  const fs::path source = dir / "clip.mkv";
  test::write_file(source, "source bytes");
  struct stat before {};
  ::stat(source.c_str(), &before);

  constexpr int kThreads = 8, kPerThread = 25;
  // Sized before the threads start, and each thread appends only to its own list, so no lock is
  // needed.
  std::vector<std::vector<fs::path>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) got[t].push_back(unique_output_path(source, {}, 2));
    });
  }
  for (auto& t : threads) t.join();

  std::set<fs::path> names;
  for (const auto& list : got) names.insert(list.begin(), list.end());
  // A set drops duplicates, so 200 names from 8 times 25 calls mean that no name was handed out
  // twice.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(kThreads * kPerThread));
  EXPECT_TRUE(names.count(dir / "clip-2x.mkv"));
  // Nothing is freed during the run, so the names are filled without gaps: the plain one and then
  // 1 to 199.
  EXPECT_TRUE(names.count(dir / fmt::format("clip-2x-{}.mkv", kThreads * kPerThread - 1)));
  for (const auto& name : names) EXPECT_TRUE(fs::exists(partial_path_for(name))) << name;
  // Only the source and the reservations exist.
  EXPECT_EQ(entries(dir.path()), names.size() + 1);
  EXPECT_EQ(test::read_file(source), "source bytes");
  struct stat after {};
  ::stat(source.c_str(), &after);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

}  // namespace
}  // namespace velora::media
