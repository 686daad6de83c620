#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/media.hpp"

namespace velora::test {
namespace {

// Several threads asking for the same uncached clip all get one complete, readable file and no
// temporary file is left behind.
TEST(TestMedia, ConcurrentGenerationOfOneClip) {
  const ClipOptions options{.ext = "mkv",
                            .audio = true,
                            .sample_rate = 22050,
                            .duration_secs = 0.5,
                            .width = 33,
                            .height = 17,
                            .fps = 7};
  const fs::path first = clip(options);
  fs::remove(first);

  std::vector<fs::path> paths(4);
  std::vector<std::thread> threads;
  for (auto& path : paths) {
    threads.emplace_back([&path, &options] {
      try {
        path = clip(options);
      } catch (const std::exception& ex) {
        ADD_FAILURE() << ex.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& path : paths) EXPECT_EQ(path, first);

  auto probe =
      run_process({"ffprobe", "-v", "error", "-show_entries",
                   "stream=codec_name,width,height,sample_rate", "-of", "csv=p=0", first.string()});
  EXPECT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_EQ(probe.out, "h264,33,17\naac,22050\n");
  // Temporary names start with a dot and the clip's own name.
  const std::string temp_prefix = "." + first.filename().string();
  for (const auto& entry : fs::directory_iterator(first.parent_path())) {
    EXPECT_NE(entry.path().filename().string().rfind(temp_prefix, 0), 0u)
        << "temporary file left: " << entry.path();
  }
}

}  // namespace
}  // namespace velora::test
