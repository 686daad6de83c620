// velora-cli's command line: the options, the speed as a person types it, and usage errors.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "media/audio_choice.hpp"

namespace velora::cli {

// A command line that cannot be run: the program prints the reason with the usage line and
// exits with status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CliOptions {
  std::optional<double> speed;
  std::optional<std::string> preset;
  std::optional<media::AudioChoice> audio;
  bool smooth_motion = false;
  bool lossless = false;
  std::optional<std::string> output_dir;
  bool use_export_folder = false;
  std::optional<std::uint32_t> jobs;
  bool recursive = false;
  bool dry_run = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool list_presets = false;
  bool version = false;
  bool help = false;
  std::vector<std::string> files;
};

// "velora-cli [OPTIONS] FILE..."
inline constexpr std::string_view kUsageLine = "Usage: velora-cli [OPTIONS] FILE...";

// The full --help text.
std::string help_text();

// Reads the arguments (argv[0] is the program). Throws UsageError.
CliOptions parse_options(int argc, char** argv);

// A speed as typed: "1.5", "1,5", "1.5x", "150%". Throws UsageError with the core's message
// for text that is no number or a speed outside the supported range.
double parse_speed(std::string_view text);

}  // namespace velora::cli
