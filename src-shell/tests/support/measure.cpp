/*
 * Runs ffprobe or ffmpeg as a child process and turns what it writes to standard output into
 * values a test can compare. The ffprobe measurements go through probe_json for the parsed answer,
 * and times in it pass through number, so an absent time becomes an empty optional. tone_frequency
 * and gray_frames decode with ffmpeg instead and walk the raw bytes. Nothing is kept between
 * calls, so each measurement starts its own process.
 */
#include "support/measure.hpp"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

#include "json/json.hpp"
#include "support/fixtures.hpp"

namespace velora::test {

namespace {

// The selection goes before the output format and the file. With "-v error" the error stream holds
// errors only, which makes it fit for the exception text.
json::Json probe_json(const fs::path& file, const std::vector<std::string>& selection) {
  std::vector<std::string> argv{"ffprobe", "-v", "error"};
  argv.insert(argv.end(), selection.begin(), selection.end());
  argv.insert(argv.end(), {"-of", "json", file.string()});
  ProcessResult run = run_process(argv);
  if (run.exit_code != 0) {
    throw std::runtime_error(fmt::format("ffprobe failed on {}: {}", file.string(), run.err));
  }
  return json::Json::parse(run.out);
}

// FFprobe prints times as JSON strings, so a JSON number is refused here. Text such as "N/A" makes
// stod throw, which also ends as nothing.
std::optional<double> number(const json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  try {
    return std::stod(it->get<std::string>());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<double> container_duration(const fs::path& file) {
  json::Json doc = probe_json(file, {"-show_entries", "format=duration"});
  if (!doc.contains("format")) return std::nullopt;
  return number(doc["format"], "duration");
}

std::optional<double> stream_span(const fs::path& file, const std::string& type) {
  json::Json doc = probe_json(file, {"-select_streams", type + ":0", "-show_entries",
                                     "packet=pts_time,dts_time,duration_time"});
  double first = std::numeric_limits<double>::infinity();
  double last = -std::numeric_limits<double>::infinity();
  for (const auto& packet : doc.value("packets", json::Json::array())) {
    // AVI packets carry decoding times only.
    auto pts = number(packet, "pts_time");
    if (!pts) pts = number(packet, "dts_time");
    if (!pts) continue;
    // Packets come in file order, which need not be display order, so every packet is compared.
    // Starts 0, 0.08 and 0.04, each 0.04 long, give 0 to 0.12.
    first = std::min(first, *pts);
    last = std::max(last, *pts + number(packet, "duration_time").value_or(0));
  }
  // Still true of the starting infinities when no packet had a time.
  if (last < first) return std::nullopt;
  return last - first;
}

std::optional<DecodedTiming> decoded_timing(const fs::path& file, const std::string& type) {
  json::Json doc = probe_json(
      file, {"-select_streams", type + ":0", "-show_entries",
             "frame=best_effort_timestamp_time,pkt_duration_time,nb_samples,sample_rate"});
  DecodedTiming timing;
  timing.start = std::numeric_limits<double>::infinity();
  timing.end = -std::numeric_limits<double>::infinity();
  for (const auto& frame : doc.value("frames", json::Json::array())) {
    auto time = number(frame, "best_effort_timestamp_time");
    if (!time) continue;
    // Audio frames say how many samples they hold; a frame's own duration may be missing.
    std::optional<double> length = number(frame, "pkt_duration_time");
    // The sample count is a JSON number while the rate must be a string. With both, 1024 samples
    // at 48000 Hz last about 0.0213 s, and this replaces the reported duration; without a rate
    // that duration stays.
    if (auto samples = frame.find("nb_samples"); samples != frame.end() && samples->is_number()) {
      if (auto rate = number(frame, "sample_rate"); rate && *rate > 0)
        length = samples->get<double>() / *rate;
    }
    timing.start = std::min(timing.start, *time);
    timing.end = std::max(timing.end, *time + length.value_or(0));
    ++timing.frames;
  }
  // Frames without a timestamp are not counted, so zero also means start and end are still
  // infinite.
  if (timing.frames == 0) return std::nullopt;
  return timing;
}

int stream_count(const fs::path& file, const std::string& codec_type) {
  json::Json doc = probe_json(file, {"-show_entries", "stream=codec_type"});
  int count = 0;
  for (const auto& stream : doc.value("streams", json::Json::array())) {
    if (stream.value("codec_type", "") == codec_type) ++count;
  }
  return count;
}

int chapter_count(const fs::path& file) {
  json::Json doc = probe_json(file, {"-show_chapters"});
  return static_cast<int>(doc.value("chapters", json::Json::array()).size());
}

std::string picture_size(const fs::path& file) {
  json::Json doc =
      probe_json(file, {"-select_streams", "v:0", "-show_entries", "stream=width,height"});
  // Without a video stream at() throws, where the optional measurements would return nothing.
  const auto& stream = doc.at("streams").at(0);
  return fmt::format("{}x{}", stream.value("width", 0), stream.value("height", 0));
}

std::optional<double> tone_frequency(const fs::path& file) {
  constexpr int kRate = 48000;
  ProcessResult run =
      run_process({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-map", "0:a:0", "-ac",
                   "1", "-ar", std::to_string(kRate), "-f", "f32le", "-"});
  if (run.exit_code != 0) return std::nullopt;
  // The division drops an incomplete last sample. The bytes are copied because a string's buffer
  // is not an array of floats.
  std::vector<float> samples(run.out.size() / sizeof(float));
  std::memcpy(samples.data(), run.out.data(), samples.size() * sizeof(float));
  // One second gives 48000 samples, of which 9600 up to 38400 are used.
  const std::size_t begin = samples.size() / 5;
  const std::size_t end = samples.size() - samples.size() / 5;
  // Requires more than 960 samples (20 ms), which also keeps samples[begin] from being read when
  // the output is empty.
  if (end <= begin + kRate / 50) return std::nullopt;
  // Rising crossings with a little hysteresis, so encoder noise near zero does not count.
  constexpr float kThreshold = 0.02f;
  bool below = samples[begin] < 0;
  std::size_t first_cross = 0, last_cross = 0;
  int crossings = 0;
  for (std::size_t i = begin; i < end; ++i) {
    // After a counted crossing the signal must fall under -0.02 before another can count.
    if (below && samples[i] > kThreshold) {
      below = false;
      if (crossings == 0) first_cross = i;
      last_cross = i;
      ++crossings;
    } else if (!below && samples[i] < -kThreshold) {
      below = true;
    }
  }
  if (crossings < 3) return std::nullopt;
  // N crossings enclose N - 1 periods: 264 crossings with 28691 samples from first to last give
  // 263 * 48000 / 28691, about 440 Hz.
  return static_cast<double>(crossings - 1) * kRate / static_cast<double>(last_cross - first_cross);
}

std::vector<std::string> gray_frames(const fs::path& file, int width, int height) {
  ProcessResult run =
      run_process({"ffmpeg", "-v", "error", "-nostdin", "-i", file.string(), "-map", "0:v:0", "-vf",
                   fmt::format("scale={}:{},format=gray", width, height), "-fps_mode",
                   "passthrough", "-f", "rawvideo", "-"});
  if (run.exit_code != 0) {
    throw std::runtime_error(fmt::format("decoding {} failed: {}", file.string(), run.err));
  }
  const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::vector<std::string> frames;
  // Raw gray video is one byte per pixel with nothing between frames, so 160x120 cuts every 19200
  // bytes. An incomplete tail is dropped. Width and height must be positive, since their product
  // is the step.
  for (std::size_t at = 0; at + size <= run.out.size(); at += size) {
    frames.push_back(run.out.substr(at, size));
  }
  return frames;
}

}  // namespace velora::test
