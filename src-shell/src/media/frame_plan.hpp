// The frame-rate policy of a re-timed video, decided from the source's frame rate and the speed.
// Pure: reads no file and starts nothing.
//
//  - Slowing down: when source rate x speed is at least 24 fps, the output runs at that rate and
//    shows every source frame exactly once (240 fps at 0.125x is 30 fps slow motion). Below
//    24 fps the output keeps the source's rate and repeats frames.
//  - Speeding up: the output keeps the source's rate and drops frames evenly.
//  - The output never runs above 120 fps; a faster rate is brought down to 120 fps by dropping
//    frames evenly.
//  - With smooth motion, frames that would be repeated are interpolated instead (motion
//    compensated), and frames that would be dropped are blended into the ones kept (over at most
//    8 frames).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velora::media {

// The lowest rate that still plays as motion: slow motion that would fall below it keeps the
// source's rate instead.
inline constexpr double kMinSlowMotionFps = 24.0;
// No output runs faster than this.
inline constexpr double kMaxOutputFps = 120.0;
// The most frames blended into one.
inline constexpr std::uint32_t kMaxBlendedFrames = 8;

enum class FrameFate {
  Kept,          // every source frame shown once
  Repeated,      // source frames shown more than once
  Dropped,       // some source frames left out, evenly
  Interpolated,  // frames made between the source's (smooth motion, slowing down)
  Blended,       // the frames left out blended into the ones kept (smooth motion, speeding up)
};

struct FramePlan {
  double source_fps = 0;
  double output_fps = 0;
  FrameFate fate = FrameFate::Kept;
  // Dropped: `dropped` of every `group` source frames are left out. Blended: `group` source
  // frames are blended into each output frame.
  std::uint32_t dropped = 0;
  std::uint32_t group = 1;
};

// The output's rate for a source at `source_fps` (positive) re-timed at `speed`.
double planned_output_fps(double source_fps, double speed);

// The plan for a source at `source_fps` (positive and finite) re-timed at `speed`.
FramePlan plan_frames(double source_fps, double speed, bool smooth_motion);

// One line for people: "240 fps → 60 fps: every frame kept", "30 fps → 30 fps: frames
// repeated", "30 fps → 30 fps: 3 of 4 frames dropped", "30 fps → 30 fps: frames interpolated",
// "30 fps → 30 fps: 4 frames blended into each". Rates are written with at most two decimals.
std::string describe_frame_plan(const FramePlan& plan);

// The plan's line for a source whose rate may be unknown: nothing then.
std::optional<std::string> frame_plan_line(std::optional<double> source_fps, double speed,
                                           bool smooth_motion);

// The output's rate as a fraction FFmpeg reads, from the source's rate as FFprobe gives it
// ("30000/1001", "240/1"): the source's own text where the output keeps its rate, else the exact
// product ("30000/1001" for 60000/1001 at 0.5x) or "120/1".
std::string output_rate_text(const std::string& source_rate, double speed);

}  // namespace velora::media
