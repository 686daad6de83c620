/*
 * Turns argv into a CliOptions value, or throws UsageError with a message ready to print.
 * parse_options() walks the arguments with getopt_long and hands the values that need checking to
 * parse_speed(), parse_audio() and parse_jobs(), so a bad value stops the scan at once. Checks
 * that span several options run after the scan, when their order on the command line no longer
 * matters. The scan works through getopt's global variables, so it must not run on two threads at
 * the same time.
 */
#include "cli/options.hpp"

#include <getopt.h>

#include <charconv>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "error.hpp"
#include "media/job.hpp"
#include "media/options.hpp"
#include "media/speed_range.hpp"
#include "text/number.hpp"
#include "text/unicode.hpp"

namespace velora::cli {

namespace {

// Codes for options without a short letter. They start above 255 so that they can't equal a
// character code, which is also how option_name() tells the two kinds apart.
enum LongOnly {
  kSmooth = 1000,
  kLossless,
  kJson,
  kListPresets,
  kVersion,
  kUseExportFolder,
};

// Each null flag makes getopt_long return the last column as its result, so that column must match
// a case in parse_options(). The all-zero entry marks the end of the table for getopt_long.
constexpr option kLongOptions[] = {
    {"speed", required_argument, nullptr, 's'},
    {"preset", required_argument, nullptr, 'p'},
    {"audio", required_argument, nullptr, 'a'},
    {"smooth", no_argument, nullptr, kSmooth},
    {"lossless", no_argument, nullptr, kLossless},
    {"output-dir", required_argument, nullptr, 'o'},
    {"use-export-folder", no_argument, nullptr, kUseExportFolder},
    {"jobs", required_argument, nullptr, 'j'},
    {"recursive", no_argument, nullptr, 'r'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"json", no_argument, nullptr, kJson},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"list-presets", no_argument, nullptr, kListPresets},
    {"version", no_argument, nullptr, kVersion},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// The option as the person wrote it, for messages.
std::string option_name(int code) {
  // 's' gives "-s/--speed", while kSmooth gives "--smooth". The closing entry has no name and is
  // passed over.
  for (const option& o : kLongOptions) {
    if (o.name && o.val == code) {
      return code < 256 ? fmt::format("-{}/--{}", static_cast<char>(code), o.name)
                        : fmt::format("--{}", o.name);
    }
  }
  return fmt::format("-{}", static_cast<char>(code));
}

// from_chars skips no spaces and takes no sign here, so " 4" and "+4" are refused. "4x" is refused
// because parsing ends before the text does, and a number too big for 32 bits because it sets an
// error.
std::uint32_t parse_jobs(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 ||
      value > media::ProcessManager::kMaxJobs) {
    throw UsageError(fmt::format("--jobs takes a whole number from 1 to {}, not \u201c{}\u201d.",
                                 media::ProcessManager::kMaxJobs, text));
  }
  return value;
}

media::AudioChoice parse_audio(std::string_view text) {
  if (auto choice = media::audio_choice_from_name(text)) return *choice;
  throw UsageError(
      fmt::format("--audio takes keep-pitch, follow-speed or remove, not \u201c{}\u201d.", text));
}

}  // namespace

// The three placeholders are filled in order: usage line, lowest speed, highest speed. fmt reads
// any brace in this text as a placeholder, so a literal one has to be doubled.
std::string help_text() {
  return fmt::format(
      "{}\n"
      "Re-times videos with Velora's engine: each FILE is written as a new file whose name\n"
      "carries the speed (clip-1.5x.mp4); nothing is ever overwritten.\n"
      "\n"
      "  -s, --speed X          {} to {} (also \"1,5\", \"150%\"); default 1.25 or the preset's\n"
      "  -p, --preset NAME      a built-in or saved preset (see --list-presets)\n"
      "  -a, --audio MODE       keep-pitch | follow-speed | remove\n"
      "      --smooth           smooth motion: interpolated or blended frames\n"
      "      --lossless         copy the video untouched where the file allows it (its\n"
      "                         frame rate times the speed); otherwise re-encode\n"
      "  -o, --output-dir DIR   default: beside each source\n"
      "      --use-export-folder  the export folder saved in Velora's settings\n"
      "  -j, --jobs N           parallel encodes (default: Velora's recommendation)\n"
      "  -r, --recursive        search folders given as FILE recursively\n"
      "  -n, --dry-run          print the plan per file and FFmpeg's arguments; encode nothing\n"
      "      --json             one JSON object per line: progress, results, the summary\n"
      "  -q, --quiet            only errors\n"
      "  -v, --verbose          the frame-rate plan of every result and technical details\n"
      "      --list-presets     the built-in and saved presets\n"
      "      --version          the version\n"
      "  -h, --help             this text\n"
      "\n"
      "Exit status: 0 all saved, 1 some failed or were refused, 2 bad usage, 130 cancelled.\n",
      kUsageLine, text::shortest_decimal(media::kMinSpeed),
      text::shortest_decimal(media::kMaxSpeed));
}

// Strips the text down to a bare decimal number, parses it, then lets the core judge the range.
// "150%" becomes "150", parses as 150 and is divided to 1.5; "1,5 x" loses the x and the space and
// becomes "1.5".
double parse_speed(std::string_view typed) {
  const std::string_view text = text::trim(typed);
  std::string number(text);
  bool percent = false;
  // One suffix at most is removed, so in "150%x" the percent sign stays and the parse fails.
  if (!number.empty() && (number.back() == 'x' || number.back() == 'X' || number.back() == '%')) {
    percent = number.back() == '%';
    number.pop_back();
  } else if (number.size() >= 2 && number.ends_with("\u00d7")) {
    // The multiplication sign takes two bytes in UTF-8, so both must go.
    number.resize(number.size() - 2);
  }
  while (!number.empty() && number.back() == ' ') number.pop_back();
  // from_chars ignores the locale and knows only the point as decimal separator. Only the first
  // comma is changed, so "1,234,5" is still refused.
  if (const auto comma = number.find(','); comma != std::string::npos) number[comma] = '.';
  // from_chars accepts a leading minus but no plus.
  if (!number.empty() && number.front() == '+') number.erase(0, 1);
  double value = NAN;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                            std::chars_format::fixed);
  // Fixed format has no exponent: "1e1" stops at the e and counts as unreadable. NAN stands for
  // unreadable text from here on.
  if (number.empty() || error != std::errc() || end != number.data() + number.size()) {
    value = NAN;
  }
  if (percent) value /= 100;
  // A throwaway request carries the value into validate(), so the limits and their wording are not
  // repeated here.
  media::ProcessRequest probe;
  probe.input_path = "-";
  probe.speed = value;
  try {
    probe.validate();
  } catch (const AppError& refusal) {
    // A readable number gets the core's message alone; unreadable text is quoted first.
    throw UsageError(std::isfinite(value) ? refusal.user_message()
                                          : fmt::format("\u201c{}\u201d is not a speed. {}", text,
                                                        refusal.user_message()));
  }
  return value;
}

// Resets optind so that each call scans from the first argument, and clears opterr so that getopt
// prints nothing itself. When an option is repeated, the last value wins.
CliOptions parse_options(int argc, char** argv) {
  CliOptions options;
  ::optind = 1;
  ::opterr = 0;
  for (;;) {
    int index = -1;
    // The leading colon in the short list makes a missing value come back as ':' rather than '?',
    // which gives it a message of its own.
    const int code = ::getopt_long(argc, argv, ":s:p:a:o:j:rnqvh", kLongOptions, &index);
    if (code == -1) break;
    // optarg is null for options that take no value, and a string_view must not be built from
    // null.
    const std::string_view value = ::optarg ? ::optarg : "";
    switch (code) {
      case 's':
        options.speed = parse_speed(value);
        break;
      case 'p':
        options.preset = std::string(value);
        break;
      case 'a':
        options.audio = parse_audio(value);
        break;
      case kSmooth:
        options.smooth_motion = true;
        break;
      case kLossless:
        options.lossless = true;
        break;
      case 'o':
        // An empty value would still count as a chosen folder and would keep --use-export-folder
        // from being looked at.
        if (value.empty()) throw UsageError("--output-dir needs a folder.");
        options.output_dir = std::string(value);
        break;
      case kUseExportFolder:
        options.use_export_folder = true;
        break;
      case 'j':
        options.jobs = parse_jobs(value);
        break;
      case 'r':
        options.recursive = true;
        break;
      case 'n':
        options.dry_run = true;
        break;
      case kJson:
        options.json = true;
        break;
      case 'q':
        options.quiet = true;
        break;
      case 'v':
        options.verbose = true;
        break;
      case kListPresets:
        options.list_presets = true;
        break;
      case kVersion:
        options.version = true;
        break;
      case 'h':
        options.help = true;
        break;
      case ':':
        // optopt holds the code of the option left without its value, so a final "--speed" reads
        // "-s/--speed needs a value."
        throw UsageError(fmt::format("{} needs a value.", option_name(::optopt ? ::optopt : 0)));
      default:
        if (::optopt != 0) {
          throw UsageError(fmt::format("unknown option -{}", static_cast<char>(::optopt)));
        }
        // optopt is 0 for a long option that matches nothing in the table. optind has already
        // moved past that word, so it is the one before.
        throw UsageError(fmt::format("unknown option {}", argv[::optind - 1]));
    }
  }
  if (options.quiet && options.verbose)
    throw UsageError("--quiet and --verbose exclude each other.");
  // getopt_long normally moves the plain arguments behind the options, so the files are what
  // remains from optind on, even when typed between options.
  for (int i = ::optind; i < argc; ++i) options.files.emplace_back(argv[i]);
  // Help, version and the preset list need no input.
  if (options.files.empty() && !options.help && !options.version && !options.list_presets) {
    throw UsageError("no FILE given.");
  }
  return options;
}

}  // namespace velora::cli
