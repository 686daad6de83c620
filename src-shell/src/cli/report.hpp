// What velora-cli shows while it works: live progress lines on a terminal (redrawn in place),
// one line per finished file otherwise, or one JSON object per line for scripts.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "media/options.hpp"
#include "media/progress.hpp"

namespace velora::cli {

enum class Mode { Terminal, Lines, Json };

struct Counts {
  std::size_t saved = 0;
  std::size_t failed = 0;  // failed or refused
  std::size_t cancelled = 0;
  std::size_t skipped = 0;
};

// Every method may be called from any thread.
class Reporter {
 public:
  Reporter(Mode mode, bool colour, bool quiet, bool verbose);

  // The number of jobs of the run, for the overall line.
  void start(std::size_t total);
  void progress(const media::ProcessProgress& progress);
  // A job's outcome; each job is reported once, later reports of the same index are dropped.
  void finished(std::uint32_t job_index, const media::BatchItemResult& item);
  // A file found in a folder that is not a video.
  void skipped(const std::string& path, const std::string& message);
  // A message about one file, on standard error.
  void file_error(const std::string& path, const std::string& message);
  // A line for the person at the terminal, on standard error.
  void note(const std::string& text);
  // One JSON object (JSON mode) or text lines on standard output.
  void json(const json::Json& object);
  void text(const std::string& text);
  // Clears the live lines and writes the totals.
  void summary(int exit_code);

  Counts counts();

 private:
  struct Live {
    std::string name;
    double percent = 0;
    std::optional<std::uint64_t> eta;
  };
  void erase_live();  // with mutex_ held
  void draw_live();   // with mutex_ held
  std::string paint(const std::string& text, const char* colour) const;

  const Mode mode_;
  const bool colour_;
  const bool quiet_;
  const bool verbose_;
  std::mutex mutex_;
  std::size_t total_ = 0;
  std::map<std::uint32_t, Live> running_;
  std::map<std::uint32_t, bool> reported_;
  Counts counts_;
  std::size_t drawn_lines_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_draw_{};
};

}  // namespace velora::cli
