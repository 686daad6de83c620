/*
 * Prints a run's progress, results and totals from several threads at once, as JSON lines, plain
 * lines or a terminal display redrawn in place. The public methods take mutex_, while erase_live()
 * and draw_live() expect it to be held already. Running jobs sit in running_ until finished()
 * moves them to reported_, and the live display is computed from both. Messages that can appear
 * during a run erase the live lines, write, then draw them again; drawn_lines_ remembers how much
 * there is to erase.
 */
#include "cli/report.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include <fmt/format.h>

#include "text/unicode.hpp"

namespace velora::cli {

namespace {

constexpr const char* kGreen = "\x1b[32m";
constexpr const char* kRed = "\x1b[31m";
constexpr const char* kYellow = "\x1b[33m";
constexpr const char* kDim = "\x1b[2m";
// The live lines are redrawn at most this often, and at once when a job starts or ends.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);

// A path such as "clips/" has an empty last part, so the whole path is shown instead.
std::string file_name(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return text::lossy_utf8(name.empty() ? path : name);
}

// 3725 seconds gives "1:02:05" and 125 gives "2:05".
std::string clock_text(std::uint64_t secs) {
  if (secs >= 3600) return fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
  return fmt::format("{}:{:02}", secs / 60, secs % 60);
}

// Asked at each redraw, so a resized window is picked up. Falls back to 80 columns when stdout has
// no terminal size.
std::size_t terminal_width() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// Flushing each time keeps text on stdout and stderr in the order it was written, which erasing
// and redrawing depend on, and passes JSON lines through a pipe without delay.
void put(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

Reporter::Reporter(Mode mode, bool colour, bool quiet, bool verbose)
    : mode_(mode), colour_(colour), quiet_(quiet), verbose_(verbose) {}

std::string Reporter::paint(const std::string& text, const char* colour) const {
  return colour_ ? fmt::format("{}{}\x1b[0m", colour, text) : text;
}

// Call before the jobs run: the overall percentage and the time left are measured against this
// total and this moment.
void Reporter::start(std::size_t total) {
  std::lock_guard lock(mutex_);
  total_ = total;
  started_ = std::chrono::steady_clock::now();
}

// Quiet drops progress in every mode, JSON included.
void Reporter::progress(const media::ProcessProgress& progress) {
  std::lock_guard lock(mutex_);
  if (quiet_) return;
  if (mode_ == Mode::Json) {
    json::Json line = json::Json::object();
    line["type"] = "progress";
    const json::Json fields = progress.to_json();
    for (const auto& [key, value] : fields.items()) line[key] = value;
    put(stdout, json::dump(line) + "\n");
    return;
  }
  if (mode_ != Mode::Terminal || !progress.job_index) return;
  const std::uint32_t index = *progress.job_index;
  // An update that arrives after the job's result would otherwise put its live line back for good.
  if (reported_.contains(index)) return;
  // Must be asked before running_[index] below, which inserts the entry.
  const bool is_new = !running_.contains(index);
  if (progress.status != "starting" && progress.status != "processing") return;
  Live& live = running_[index];
  live.name = file_name(progress.input_path);
  // An update without a percentage keeps the last one, whereas a missing time left clears the old
  // value.
  live.percent = progress.percent.value_or(live.percent);
  live.eta = progress.eta_secs;
  const auto now = std::chrono::steady_clock::now();
  // The new values are already stored, so a skipped redraw loses nothing; the next one shows them.
  if (!is_new && now - last_draw_ < kRedrawInterval) return;
  erase_live();
  draw_live();
}

// Records a job's outcome once and prints it. A successful item must carry its result, which is
// read without a check.
void Reporter::finished(std::uint32_t job_index, const media::BatchItemResult& item) {
  std::lock_guard lock(mutex_);
  // The same job may be reported twice, first by its runner and again from the batch's items. Only
  // the first report counts, so jobs that never started are the ones the second pass adds.
  if (!reported_.emplace(job_index, item.ok).second) return;
  running_.erase(job_index);
  const bool cancelled = item.error && item.error->code == "cancelled";
  if (item.ok) {
    ++counts_.saved;
  } else if (cancelled) {
    ++counts_.cancelled;
  } else {
    ++counts_.failed;
  }
  // Has to come before any output: text written below the live lines would make the stored line
  // count wrong.
  erase_live();
  if (mode_ == Mode::Json) {
    json::Json line = json::Json::object();
    line["type"] = "result";
    const json::Json fields = item.to_json();
    for (const auto& [key, value] : fields.items()) line[key] = value;
    put(stdout, json::dump(line) + "\n");
  }
  if (item.ok) {
    if (mode_ != Mode::Json && !quiet_) {
      std::string line = fmt::format("{} {} \u2192 {}\n", paint("\u2713", kGreen), item.input_path,
                                     item.result->output_path);
      if (mode_ == Mode::Lines) {
        line = fmt::format("{} -> {}\n", item.input_path, item.result->output_path);
      }
      if (verbose_ && item.result->frame_plan) {
        line += fmt::format("  {}\n", *item.result->frame_plan);
      }
      // Lossless was asked for but the file did not allow it.
      if (item.result->lossless_reason) {
        line += fmt::format("  re-encoded: {}\n", *item.result->lossless_reason);
      }
      put(stdout, line);
    }
  } else if (item.error) {
    // Failures reach stderr even when quiet, and in JSON mode in addition to the result line.
    std::string line = fmt::format("{}: {}", item.input_path, item.error->message);
    if (verbose_ && item.error->technical) line += fmt::format(" ({})", *item.error->technical);
    put(stderr, paint(line, cancelled ? kYellow : kRed) + "\n");
  }
  draw_live();
}

// Quiet hides the message on stderr, but the file is still counted and JSON mode still writes its
// line.
void Reporter::skipped(const std::string& path, const std::string& message) {
  std::lock_guard lock(mutex_);
  ++counts_.skipped;
  erase_live();
  if (mode_ == Mode::Json) {
    json::Json line = json::Json::object();
    line["type"] = "skipped";
    line["inputPath"] = path;
    line["message"] = message;
    put(stdout, json::dump(line) + "\n");
  }
  if (!quiet_) put(stderr, paint(fmt::format("{}: skipped: {}", path, message), kDim) + "\n");
  draw_live();
}

// Plain text on stderr in every mode, so that stdout holds nothing but JSON lines in JSON mode.
// Quiet does not hide it.
void Reporter::file_error(const std::string& path, const std::string& message) {
  std::lock_guard lock(mutex_);
  erase_live();
  put(stderr, paint(fmt::format("{}: {}", path, message), kRed) + "\n");
  draw_live();
}

void Reporter::note(const std::string& text) {
  std::lock_guard lock(mutex_);
  erase_live();
  put(stderr, text + "\n");
  draw_live();
}

// Leaves live lines alone, as text() does, so both suit a dry run, which draws none.
void Reporter::json(const json::Json& object) {
  std::lock_guard lock(mutex_);
  put(stdout, json::dump(object) + "\n");
}

void Reporter::text(const std::string& text) {
  std::lock_guard lock(mutex_);
  put(stdout, text);
}

Counts Reporter::counts() {
  std::lock_guard lock(mutex_);
  return counts_;
}

// Clearing running_ first means no later message can bring the live lines back. JSON mode writes
// its summary even when quiet.
void Reporter::summary(int exit_code) {
  std::lock_guard lock(mutex_);
  running_.clear();
  erase_live();
  if (mode_ == Mode::Json) {
    json::Json line = json::Json::object();
    line["type"] = "summary";
    line["saved"] = counts_.saved;
    line["failed"] = counts_.failed;
    line["cancelled"] = counts_.cancelled;
    line["skipped"] = counts_.skipped;
    line["exitCode"] = exit_code;
    put(stdout, json::dump(line) + "\n");
    return;
  }
  if (quiet_) return;
  std::string text = fmt::format("{} saved", counts_.saved);
  if (counts_.failed) text += fmt::format(", {} failed", counts_.failed);
  if (counts_.cancelled) text += fmt::format(", {} cancelled", counts_.cancelled);
  if (counts_.skipped) text += fmt::format(", {} skipped", counts_.skipped);
  put(stdout, text + "\n");
}

// Works only if each drawn line took exactly one screen row. Resetting the count makes a second
// call harmless.
void Reporter::erase_live() {
  if (drawn_lines_ == 0) return;
  // To the start of the first live line, then clear to the end of the screen.
  put(stdout, fmt::format("\x1b[{}F\x1b[J", drawn_lines_));
  drawn_lines_ = 0;
}

void Reporter::draw_live() {
  if (mode_ != Mode::Terminal || quiet_ || running_.empty()) return;
  const std::size_t width = terminal_width();
  const auto fit = [width](const std::string& line) {
    // One column is left free so that a full line does not wrap onto a second row.
    return std::string(text::utf8_prefix(line, width > 1 ? width - 1 : width));
  };
  std::string out;
  // Finished jobs count as one and running jobs by their share: with 4 jobs, one reported and two
  // at 50%, done is 2 and the display says 50%.
  double done = static_cast<double>(reported_.size());
  for (const auto& [index, live] : running_) {
    done += live.percent / 100.0;
    const std::string eta = live.eta ? clock_text(*live.eta) + " left" : "";
    out += fit(fmt::format("  {:<32} {:>3.0f}%  {}", std::string(text::utf8_prefix(live.name, 32)),
                           live.percent, eta)) +
           "\n";
  }
  const double fraction = total_ ? done / static_cast<double>(total_) : 0;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  // Rounding down keeps 99.75% from showing as 100% while a job is still running.
  std::string overall =
      fmt::format("{}/{} done  {:>3.0f}%", reported_.size(), total_, std::floor(fraction * 100));
  // Assumes the remaining work goes at the average pace so far: 30 s for a fraction of 0.25 gives
  // 30 / 0.25 - 30 = 90, shown as "1:30". Very early fractions are too small to divide by
  // usefully.
  if (fraction >= 0.03 && fraction < 1) {
    overall += fmt::format(
        "  about {} left",
        clock_text(static_cast<std::uint64_t>(std::ceil(elapsed / fraction - elapsed))));
  }
  // Painted after fitting, so the cut can't fall inside a colour code or drop the reset.
  out += paint(fit(overall), kDim) + "\n";
  put(stdout, out);
  // One line per running job plus the overall line.
  drawn_lines_ = running_.size() + 1;
  last_draw_ = std::chrono::steady_clock::now();
}

}  // namespace velora::cli
