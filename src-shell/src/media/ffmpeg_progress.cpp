#include "media/ffmpeg_progress.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <system_error>
#include <utility>

#include "media/tools.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace {

constexpr std::size_t kTechnicalLimit = 800;

// A whole unsigned decimal number.
template <typename T>
std::optional<T> whole_number(std::string_view text) {
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The number that ends right before `suffix` in `line` ("66774 samples" with " samples").
template <typename T>
std::optional<T> number_before(std::string_view line, std::string_view suffix) {
  const auto at = line.find(suffix);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = at;
  while (start > 0 && text::is_ascii_digit(line[start - 1])) --start;
  return whole_number<T>(line.substr(start, at - start));
}

// A numbered stream line: "Stream #0:1(und): Audio: aac ..." with the prefix "Stream #0:" gives
// 1, "(und)" and "Audio: aac ..."; "Output stream #0:1 (audio): 66 frames ..." with its prefix
// gives 1, " (audio)" and "66 frames ...".
struct NumberedLine {
  std::uint32_t index = 0;
  std::string_view label;  // between the number and the first ": "
  std::string_view rest;   // after it
};

std::optional<NumberedLine> numbered(std::string_view line, std::string_view prefix) {
  line = text::trim(line);
  if (!line.starts_with(prefix)) return std::nullopt;
  line.remove_prefix(prefix.size());
  std::size_t digits = 0;
  while (digits < line.size() && text::is_ascii_digit(line[digits])) ++digits;
  auto index = whole_number<std::uint32_t>(line.substr(0, digits));
  const auto colon = line.find(": ", digits);
  if (!index || colon == std::string_view::npos) return std::nullopt;
  return NumberedLine{*index, line.substr(digits, colon - digits), line.substr(colon + 2)};
}

// Lines FFmpeg writes to its error output when FFREPORT asks it for a report.
bool announces_report(std::string_view line) {
  return line.starts_with("ffmpeg started on ") || line.starts_with("Report written to \"") ||
         line.starts_with("Log level: ");
}

}  // namespace

std::optional<std::uint64_t> written_bytes_from_line(std::string_view line) {
  constexpr std::string_view kKey = "total_size=";
  if (!line.starts_with(kKey)) return std::nullopt;
  return whole_number<std::uint64_t>(text::trim(line.substr(kKey.size())));
}

EncodedCounts encoded_counts(std::string_view report) {
  const std::vector<std::string_view> lines = text::lines_of(report);
  // The output's description, once; and the closing statistics, which are the report's last
  // lines: anything that looks like them earlier (a file name, a tag) does not count.
  std::size_t described = lines.size();
  std::size_t stats = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("Output #0,")) {
      if (described != lines.size()) return {};
      described = i;
    }
    if (lines[i].starts_with("Output file #0 (")) stats = i;
  }
  if (described == lines.size() || stats == lines.size() || stats < described) return {};

  EncodedCounts counts;
  std::optional<std::uint32_t> video_index;
  std::optional<std::uint32_t> audio_index;
  for (std::size_t i = described + 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty() || (line.front() != ' ' && line.front() != '\t')) break;
    auto stream = numbered(line, "Stream #0:");
    if (!stream) continue;
    if (stream->rest.starts_with("Video:") && !video_index) {
      video_index = stream->index;
    } else if (stream->rest.starts_with("Audio:") && !audio_index) {
      audio_index = stream->index;
      counts.audio_rate = number_before<std::uint32_t>(stream->rest, " Hz");
    }
  }
  for (std::size_t i = stats + 1; i < lines.size(); ++i) {
    auto stream = numbered(lines[i], "Output stream #0:");
    if (!stream) continue;
    if (stream->index == video_index && stream->label == " (video)") {
      // Frames the encoder took that never reached the file do not count. A copied stream has
      // no encoder: each packet it carries is one frame of the source.
      const auto encoded = number_before<std::uint64_t>(stream->rest, " frames encoded");
      const auto muxed = number_before<std::uint64_t>(stream->rest, " packets muxed");
      const bool copied = stream->rest.find(" frames encoded") == std::string_view::npos;
      if (encoded && muxed) {
        counts.video_frames = std::min(*encoded, *muxed);
      } else if (copied && muxed) {
        counts.video_frames = muxed;
      }
    } else if (stream->index == audio_index && stream->label == " (audio)") {
      counts.audio_samples = number_before<std::uint64_t>(stream->rest, " samples)");
    }
  }
  return counts;
}

std::optional<double> progress_percent_from_line(std::string_view line,
                                                 std::optional<double> expected_ms) {
  if (!expected_ms || line.size() < 12) return std::nullopt;
  if (!line.starts_with("out_time_ms=") && !line.starts_with("out_time_us=")) return std::nullopt;
  std::string_view rest = text::trim(line.substr(12));
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  double value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  if (ec != std::errc() || end != rest.data() + rest.size() || rest.empty()) return std::nullopt;
  double percent = value / 1000.0 / *expected_ms * 100.0;
  if (percent < 0) percent = 0;
  if (percent > 99) percent = 99;
  return percent;
}

std::optional<ProgressLines::Shown> ProgressLines::read(std::string_view line,
                                                        double elapsed_secs) {
  Shown shown;
  if (auto percent = progress_percent_from_line(line, expected_ms_)) {
    // Tenths of a percent: the finest step a bar can show.
    shown.percent = std::round(*percent * 10.0) / 10.0;
    // Time left only once the pace can be told from what is done.
    if (*percent >= 3 && elapsed_secs > 0) {
      shown.eta_secs = static_cast<std::uint64_t>(
          std::ceil(std::max(elapsed_secs / (*percent / 100.0) - elapsed_secs, 0.0)));
    }
  } else if (is_progress_end(line)) {
    shown = Shown{99, 0, true};
  } else {
    return std::nullopt;
  }
  if (shown == last_) return std::nullopt;
  const bool same_percent = last_ && !shown.finishing && !last_->finishing &&
                            std::floor(shown.percent) == std::floor(last_->percent);
  if (same_percent && elapsed_secs - last_secs_ < 1.0) return std::nullopt;
  last_ = shown;
  last_secs_ = elapsed_secs;
  return shown;
}

bool is_progress_end(std::string_view line) {
  return line.starts_with("progress=end");
}

std::string technical_detail(std::string_view text) {
  return text::trim_and_cut(text, kTechnicalLimit);
}

std::string classify_ffmpeg_failure(std::string_view error_output) {
  if (is_tool_launch_failure(error_output)) {
    return "Media tools failed to start on this device. Reinstall Velora.";
  }
  const std::string text = text::ascii_lower(error_output);
  auto contains = [&](std::initializer_list<std::string_view> phrases) {
    for (auto phrase : phrases) {
      if (text.find(phrase) != std::string::npos) return true;
    }
    return false;
  };
  if (contains({"unknown encoder", "encoder not found"})) {
    return "This device is missing an encoder needed for this video format. Reinstall Velora "
           "media tools or export as MP4.";
  }
  // FFmpeg 5.1 words the muxer failures as "... not a suitable output format" and "Could not
  // write header ..."; other versions use the first two phrases.
  if (contains({"unable to choose an output format", "error initializing the muxer",
                "not a suitable output format", "could not write header"})) {
    return "Could not create the output video file. Check the output folder and try again.";
  }
  if (contains({"no space left", "disk quota exceeded"})) {
    return "Not enough disk space to save the exported video.";
  }
  if (contains({"permission denied", "read-only file system"})) {
    return "Permission denied when writing the output file. Choose another folder.";
  }
  return "Could not process this video. The file may be damaged or use an unsupported codec.";
}

bool reports_write_failure(std::string_view error_output) {
  const std::string text = text::ascii_lower(error_output);
  for (std::string_view phrase : {"error writing trailer", "no space left on device",
                                  "error closing file", "disk quota exceeded"}) {
    if (text.find(phrase) != std::string::npos) return true;
  }
  return false;
}

std::string ffmpeg_error_lines(std::string_view error_output) {
  std::string out;
  bool in_block = false;
  while (!error_output.empty()) {
    const auto end = error_output.find_first_of("\r\n");
    std::string_view line = error_output.substr(0, end);
    error_output.remove_prefix(end == std::string_view::npos ? error_output.size() : end + 1);
    // An empty line (or the gap of a "\r\n") neither ends a block nor is kept.
    if (text::trim(line).empty()) continue;
    const bool indented = line.front() == ' ' || line.front() == '\t';
    if (in_block && indented) continue;
    in_block = line.starts_with("Input #") || line.starts_with("Output #") ||
               line.starts_with("Stream mapping:");
    if (in_block || line.starts_with("Press [q]") || announces_report(line)) continue;
    out.append(line);
    out += '\n';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

std::string last_lines(std::string_view text) {
  text = text::trim(text);
  if (text.size() <= kTechnicalLimit) return std::string(text);
  // The longest run of whole last lines within the limit; "…" on a line of its own stands for the
  // lines left out. A last line longer than the limit is cut like any long text.
  std::size_t start = text.size();  // where the kept lines begin
  std::size_t end = text.size();    // the end of the line looked at next
  for (;;) {
    const auto newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    if (text.size() - line_start > kTechnicalLimit) break;
    start = line_start;
    if (newline == std::string_view::npos) break;
    end = newline;
  }
  if (start == text.size()) {
    const auto newline = text.rfind('\n');
    const std::string_view last =
        newline == std::string_view::npos ? text : text.substr(newline + 1);
    return (newline == std::string_view::npos ? "" : "\u2026\n") + technical_detail(last);
  }
  return "\u2026\n" + std::string(text.substr(start));
}

std::string failure_detail(std::string_view error_lines) {
  static constexpr std::string_view kMarkers[] = {
      "error",     "fail",   "invalid",   "no space",    "denied", "unable",
      "could not", "cannot", "not found", "unsupported", "quota",  "read-only"};
  std::string failures;
  std::string_view rest = error_lines;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::string lower = text::ascii_lower(line);
    for (auto marker : kMarkers) {
      if (lower.find(marker) != std::string::npos) {
        failures.append(line);
        failures += '\n';
        break;
      }
    }
  }
  return last_lines(failures.empty() ? error_lines : std::string_view(failures));
}

}  // namespace velora::media
