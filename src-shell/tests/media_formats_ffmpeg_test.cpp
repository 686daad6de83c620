// Container kinds against the real FFmpeg: every muxer Velora names is one FFmpeg has.
#include <gtest/gtest.h>

#include "media/formats.hpp"
#include "support/fixtures.hpp"

namespace velora::media {
namespace {

TEST(MediaFormatsFfmpeg, EveryMuxerNameIsKnownToFfmpeg) {
  for (ContainerKind kind : {ContainerKind::Mp4, ContainerKind::Mov, ContainerKind::Mkv,
                             ContainerKind::WebM, ContainerKind::Avi}) {
    const std::string name(muxer_name(kind));
    auto run = test::run_process({"ffmpeg", "-hide_banner", "-h", "muxer=" + name});
    EXPECT_EQ(run.out.rfind("Muxer " + name + " [", 0), 0u) << name << ": " << run.out;
  }
  // The check itself tells a known muxer from an unknown one.
  auto unknown = test::run_process({"ffmpeg", "-hide_banner", "-h", "muxer=velora-none"});
  EXPECT_NE(unknown.out.rfind("Muxer velora-none [", 0), 0u);
}

}  // namespace
}  // namespace velora::media
