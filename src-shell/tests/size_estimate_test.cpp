// The output size estimate against the real output of a run, one test per shared sample clip.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "error.hpp"
#include "media/ffmpeg.hpp"
#include "media/ffprobe.hpp"
#include "media/job.hpp"
#include "media/preview.hpp"
#include "support/fixtures.hpp"
#include "support/media.hpp"

namespace velora::media {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every file of the shared media folder, by name; none when the folder is absent.
std::vector<std::string> shared_clip_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(test::shared_media(""), ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".tsv" && path.extension() != ".md")
      names.push_back(path.filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class SizeEstimateShared : public ::testing::TestWithParam<std::string> {};

// At 0.5x, 1.5x and 2x with the pitch kept, the estimate is within 35 % of what the run writes.
// A clip refused by inspection, or one no run can make, has no output to compare with. Prints
// the table.
TEST_P(SizeEstimateShared, WithinThirtyFivePercentOfTheRealOutput) {
  VELORA_REQUIRE_SHARED_MEDIA();
  const fs::path clip = test::shared_media(GetParam());
  try {
    inspect_video(clip);
  } catch (const AppError& error) {
    GTEST_SKIP() << "refused by inspection: " << error.user_message();
  }
  TempDir dir;
  PreviewJobs jobs;
  ProcessManager manager;
  const ProgressSink quiet = [](const ProcessProgress&) {};
  for (double speed : {0.5, 1.5, 2.0}) {
    SCOPED_TRACE(fmt::format("{} at {}x", GetParam(), speed));
    const fs::path out = dir / fmt::format("out-{}", speed);
    fs::create_directories(out);
    ProcessRequest request;
    request.input_path = clip.string();
    request.speed = speed;
    request.output_dir = out.string();
    std::optional<ProcessResult> result;
    try {
      result = process_video(quiet, manager, request);
    } catch (const AppError& error) {
      std::cout << fmt::format("{:<34} {:>5} run failed: {}\n", GetParam(), speed,
                               error.user_message());
      continue;
    }
    const auto actual = static_cast<double>(fs::file_size(result->output_path));
    SizeEstimate estimate;
    try {
      estimate = estimate_output_size(jobs, request,
                                      ClipPlace{dir / "cache", std::nullopt, kPreviewCacheCap});
    } catch (const AppError& error) {
      ADD_FAILURE() << "no estimate: " << error.user_message() << " "
                    << error.technical().value_or("");
      continue;
    }
    const double error = (static_cast<double>(estimate.bytes) - actual) / actual;
    std::cout << fmt::format("{:<34} {:>5} {:>10} {:>10} {:>6.1f}%\n", GetParam(), speed, actual,
                             estimate.bytes, error * 100)
              << std::flush;
    EXPECT_LE(std::abs(error), 0.35) << estimate.bytes << " for " << actual;
  }
}

std::string clip_test_name(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  std::replace_if(
      name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
  return name;
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SizeEstimateShared);
INSTANTIATE_TEST_SUITE_P(SharedMedia, SizeEstimateShared, ::testing::ValuesIn(shared_clip_names()),
                         clip_test_name);

}  // namespace
}  // namespace velora::media
