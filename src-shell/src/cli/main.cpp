// velora-cli: Velora's engine for the terminal. Re-times the videos given on the command line (or
// found in the folders given) with the same exact re-timing, output naming and presets as the
// window, on the same batch runner, sharing the presets, settings and log folder with it.
//
// Exit status: 0 all saved, 1 some failed or were refused, 2 bad usage, 130 cancelled. Ctrl+C
// cancels like the window's Cancel: running jobs stop, their partial files are removed and queued
// jobs are reported as cancelled. A second Ctrl+C stops the running FFmpegs at once instead of
// letting each notice the cancel, and ends without the remaining report.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "cli/options.hpp"
#include "cli/report.hpp"
#include "commands/process.hpp"
#include "config.hpp"
#include "error.hpp"
#include "lib.hpp"
#include "logging/log.hpp"
#include "media/batch.hpp"
#include "media/ffmpeg.hpp"
#include "media/formats.hpp"
#include "media/frame_plan.hpp"
#include "media/hardware.hpp"
#include "media/job.hpp"
#include "media/tools.hpp"
#include "platform/paths.hpp"
#include "presets/store.hpp"
#include "settings/store.hpp"
#include "text/ascii.hpp"
#include "text/number.hpp"

namespace {

namespace fs = std::filesystem;
using velora::AppError;
using velora::json::Json;
using namespace velora::cli;
namespace media = velora::media;

constexpr const char* kTarget = "velora_cli";
constexpr double kDefaultSpeed = 1.25;

constexpr int kExitSaved = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCancelled = 130;

int usage_error(const std::string& reason) {
  std::fprintf(stderr, "velora-cli: %s\n%s\nTry 'velora-cli --help' for more information.\n",
               reason.c_str(), std::string(kUsageLine).c_str());
  return kExitUsage;
}

// Ctrl+C (and SIGTERM) read on a thread of their own: the first cancels the run, the second
// stops every FFmpeg at once.
class Interrupts {
 public:
  Interrupts(const sigset_t& signals, media::ProcessManager& manager, Reporter& reporter)
      : signals_(signals), manager_(manager), reporter_(reporter) {
    thread_ = std::thread([this] { watch(); });
  }
  ~Interrupts() {
    done_ = true;
    thread_.join();
  }
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;

  bool cancelled() const { return count_.load() > 0; }
  bool hurried() const { return count_.load() > 1; }

 private:
  void watch() {
    const timespec tick{0, 100'000'000};
    while (!done_) {
      siginfo_t info{};
      const int sig = ::sigtimedwait(&signals_, &info, &tick);
      if (sig <= 0) continue;
      const int count = ++count_;
      LOG_INFO(kTarget, "interrupted signal={} count={}", sig, count);
      if (count == 1) {
        velora::commands::cancel_processing_command(manager_);
        reporter_.note("Cancelling\u2026 press Ctrl+C again to stop at once.");
      } else if (count == 2) {
        manager_.request_cancel_all();
      }
    }
  }

  const sigset_t signals_;
  media::ProcessManager& manager_;
  Reporter& reporter_;
  std::atomic<int> count_{0};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The preset of that name as the page shows it (exactly, else ignoring ASCII case), or of that
// id. Throws UsageError when there is none, AppError when the saved presets cannot be read.
velora::presets::Preset find_preset(const std::string& name) {
  auto all = velora::presets::built_in_presets();
  auto custom = velora::presets::PresetStore::open().read_file();
  all.insert(all.end(), custom.begin(), custom.end());
  for (const auto& p : all) {
    if (p.name == name) return p;
  }
  for (const auto& p : all) {
    if (velora::text::equals_ascii_ci(p.name, name) || p.id == name) return p;
  }
  throw UsageError(fmt::format("no preset is named \u201c{}\u201d (see --list-presets).", name));
}

int list_presets(bool as_json) {
  auto all = velora::presets::built_in_presets();
  try {
    auto custom = velora::presets::PresetStore::open().read_file();
    all.insert(all.end(), custom.begin(), custom.end());
  } catch (const AppError& error) {
    std::fprintf(stderr, "velora-cli: %s\n", error.user_message().c_str());
    return kExitFailed;
  }
  for (const auto& p : all) {
    if (as_json) {
      std::printf("%s\n", velora::json::dump(p.to_json()).c_str());
    } else {
      std::printf("%-28s %6sx  %-12s %s\n", p.name.c_str(),
                  velora::text::shortest_decimal(p.speed).c_str(),
                  p.preserve_pitch ? "keep-pitch" : "follow-speed",
                  p.kind == velora::presets::PresetKind::BuiltIn ? "built-in" : "saved");
    }
  }
  return kExitSaved;
}

// The files to re-time: each FILE as given, and the files of each folder given (its sub-folders
// too when recursive) with a supported extension, sorted by name. Other files of a folder are
// reported as skipped.
std::vector<std::string> collect_inputs(const CliOptions& options, Reporter& reporter) {
  std::vector<std::string> inputs;
  for (const std::string& arg : options.files) {
    std::error_code ec;
    if (!fs::is_directory(arg, ec)) {
      inputs.push_back(arg);
      continue;
    }
    std::vector<fs::path> found;
    const auto take = [&](const fs::directory_entry& entry) {
      std::error_code type_ec;
      if (entry.is_regular_file(type_ec)) found.push_back(entry.path());
    };
    try {
      if (options.recursive) {
        for (const auto& entry : fs::recursive_directory_iterator(
                 arg, fs::directory_options::skip_permission_denied, ec)) {
          take(entry);
        }
      } else {
        for (const auto& entry : fs::directory_iterator(arg, ec)) take(entry);
      }
    } catch (const fs::filesystem_error& error) {
      ec = error.code();
    }
    if (ec) {
      reporter.file_error(arg, "Could not read this folder.");
      continue;
    }
    std::sort(found.begin(), found.end());
    for (const auto& path : found) {
      if (media::from_extension(media::path_extension(path).c_str())) {
        inputs.push_back(path.string());
      } else {
        reporter.skipped(path.string(), media::unsupported_type_message());
      }
    }
  }
  return inputs;
}

// A word as a POSIX shell reads it back.
std::string shell_word(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](unsigned char c) {
    return std::isalnum(c) ||
           std::string_view("_-+=/.,:@%^").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string seconds_text(double secs) {
  return velora::text::shortest_decimal(std::round(secs * 1000) / 1000) + " s";
}

// The plan of each file as a run would make it (inspection, output name, frame-rate and audio
// plan, FFmpeg's arguments), with nothing encoded. Output names stay reserved until every file
// is planned, so that files that would share a name are shown with the names they would get.
int dry_run(const std::vector<media::ProcessRequest>& requests, media::ProcessManager& manager,
            Reporter& reporter, bool as_json, const Interrupts& interrupts) {
  const media::ProgressSink none;
  const std::string ffmpeg =
      velora::platform::display(media::expected_sidecar_path(media::kFfmpeg));
  std::vector<std::unique_ptr<media::VideoRun>> planned;
  std::size_t failed = 0;
  for (const auto& request : requests) {
    if (interrupts.cancelled()) break;
    auto run = std::make_unique<media::VideoRun>(none, manager, request);
    try {
      run->prepare(false);
    } catch (const AppError& error) {
      reporter.file_error(request.input_path, error.user_message());
      ++failed;
      continue;
    }
    const media::VideoMetadata& source = run->source()->metadata;
    std::optional<double> out_secs;
    if (source.duration_secs) out_secs = *source.duration_secs / request.speed;
    auto frames = media::frame_plan_line(source.frame_rate, request.speed, request.smooth_motion);
    const auto& lossless = run->lossless();
    if (lossless && lossless->applied && source.frame_rate) {
      frames = media::describe_frame_plan(
          media::FramePlan{*source.frame_rate, lossless->output_fps, media::FrameFate::Kept});
    }
    const std::string audio = source.has_audio
                                  ? std::string(media::audio_choice_name(request.audio_choice()))
                                  : "none (the source has no audio)";
    const std::string output = velora::platform::display(run->output_path());
    if (as_json) {
      Json line = Json::object();
      line["type"] = "plan";
      line["inputPath"] = request.input_path;
      line["outputPath"] = output;
      line["speed"] = request.speed;
      line["durationSecs"] = velora::json::from_optional(source.duration_secs);
      line["outputDurationSecs"] = velora::json::from_optional(out_secs);
      line["framePlan"] = velora::json::from_optional(frames);
      line["lossless"] = lossless && lossless->applied;
      line["losslessReason"] =
          velora::json::from_optional(lossless ? lossless->reason : std::nullopt);
      line["audio"] = std::string(media::audio_choice_name(request.audio_choice()));
      line["hasAudio"] = source.has_audio;
      line["ffmpeg"] = ffmpeg;
      line["ffmpegArgs"] = run->ffmpeg_args();
      reporter.json(line);
    } else {
      std::string text = fmt::format("{}\n  output:  {}\n", request.input_path, output);
      if (source.duration_secs) {
        text += fmt::format("  length:  {} \u2192 {}\n", seconds_text(*source.duration_secs),
                            seconds_text(*out_secs));
      }
      text += fmt::format("  frames:  {}\n", frames.value_or("frame rate unknown"));
      if (lossless) {
        text += lossless->applied
                    ? std::string("  video:   copied losslessly\n")
                    : fmt::format("  video:   re-encoded: {}\n", lossless->reason.value_or(""));
      }
      text += fmt::format("  audio:   {}\n", audio);
      std::string command = shell_word(ffmpeg);
      for (const auto& arg : run->ffmpeg_args()) command += " " + shell_word(arg);
      text += fmt::format("  ffmpeg:  {}\n", command);
      reporter.text(text);
    }
    planned.push_back(std::move(run));
  }
  const std::size_t count = planned.size();
  planned.clear();  // gives up every reserved name
  const int code = interrupts.cancelled() ? kExitCancelled : failed ? kExitFailed : kExitSaved;
  if (as_json) {
    Json line = Json::object();
    line["type"] = "summary";
    line["planned"] = count;
    line["failed"] = failed;
    line["exitCode"] = code;
    reporter.json(line);
  }
  return code;
}

int run(const CliOptions& options, const sigset_t& signals) {
  const bool tty = ::isatty(STDOUT_FILENO) == 1;
  const char* no_color = std::getenv("NO_COLOR");
  const bool colour = tty && (no_color == nullptr || *no_color == '\0') && !options.json;
  const Mode mode = options.json ? Mode::Json : tty ? Mode::Terminal : Mode::Lines;
  Reporter reporter(mode, colour, options.quiet, options.verbose);

  try {
    velora::configure_logging(velora::log::Console::None);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "velora-cli: cannot set up logging: %s\n", ex.what());
    return kExitFailed;
  }
  velora::setup_hook();

  media::ProcessManager manager;
  Interrupts interrupts(signals, manager, reporter);

  double speed = kDefaultSpeed;
  media::AudioChoice audio = media::AudioChoice::KeepPitch;
  if (options.preset) {
    try {
      const auto preset = find_preset(*options.preset);
      speed = preset.speed;
      audio =
          preset.preserve_pitch ? media::AudioChoice::KeepPitch : media::AudioChoice::FollowSpeed;
    } catch (const UsageError& error) {
      return usage_error(error.what());
    } catch (const AppError& error) {
      std::fprintf(stderr, "velora-cli: %s\n", error.user_message().c_str());
      return kExitFailed;
    }
  }
  if (options.speed) speed = *options.speed;
  if (options.audio) audio = *options.audio;

  std::optional<std::string> output_dir = options.output_dir;
  if (!output_dir && options.use_export_folder) {
    try {
      output_dir = velora::settings::SettingsStore::open().load().export_dir;
    } catch (const AppError& error) {
      std::fprintf(stderr, "velora-cli: %s\n", error.user_message().c_str());
      return kExitFailed;
    }
    if (!output_dir)
      reporter.note("No export folder is saved: each video is written beside its source.");
  }

  const std::vector<std::string> inputs = collect_inputs(options, reporter);
  const auto n = static_cast<std::uint32_t>(inputs.size());
  std::vector<media::ProcessRequest> requests;
  for (std::uint32_t i = 0; i < n; ++i) {
    media::ProcessRequest request;
    request.input_path = inputs[i];
    request.speed = speed;
    request.audio = audio;
    request.preserve_pitch = audio == media::AudioChoice::KeepPitch;
    request.smooth_motion = options.smooth_motion;
    request.lossless = options.lossless;
    request.output_dir = output_dir;
    request.job_index = i + 1;
    request.job_total = n;
    requests.push_back(std::move(request));
  }
  LOG_INFO(kTarget, "velora-cli jobs={} speed={} audio={} smooth={} lossless={} dry_run={}", n,
           velora::text::shortest_decimal(speed), media::audio_choice_name(audio),
           options.smooth_motion, options.lossless, options.dry_run);

  if (requests.empty()) {
    std::fprintf(stderr, "velora-cli: No videos are ready to process.\n");
    reporter.summary(kExitFailed);
    return kExitFailed;
  }
  if (options.dry_run) return dry_run(requests, manager, reporter, options.json, interrupts);

  std::uint32_t concurrency = 1;
  if (options.jobs) {
    concurrency = std::min(n, *options.jobs);
  } else {
    const media::HardwareProfile hardware = media::probe(media::path_hint_for_probe(requests));
    concurrency = std::min(n, std::max<std::uint32_t>(hardware.recommended_concurrency, 1));
    LOG_INFO(kTarget, "process_batch jobs={} concurrency={} reason={}", n, concurrency,
             hardware.reason);
  }

  reporter.start(n);
  const media::ProgressSink sink = [&reporter](const media::ProcessProgress& progress) {
    reporter.progress(progress);
  };
  // Each job reports its outcome as soon as it ends; jobs a cancel left unstarted are reported
  // from the batch's items.
  const media::JobRunner runner = [&](const media::ProcessRequest& request) {
    try {
      media::ProcessResult result = media::process_video(sink, manager, request);
      reporter.finished(*request.job_index,
                        media::BatchItemResult::success(request.input_path, result));
      return result;
    } catch (const AppError& error) {
      reporter.finished(
          *request.job_index,
          media::BatchItemResult::failure(request.input_path, velora::CommandError::from(error)));
      throw;
    }
  };
  const auto items = media::run_batch_pool(sink, manager, requests, concurrency, runner);
  if (interrupts.hurried()) return kExitCancelled;
  for (std::uint32_t i = 0; i < items.size(); ++i) reporter.finished(i + 1, items[i]);

  const Counts counts = reporter.counts();
  const int code = interrupts.cancelled()              ? kExitCancelled
                   : counts.failed || counts.cancelled ? kExitFailed
                                                       : kExitSaved;
  reporter.summary(code);
  LOG_INFO(kTarget, "velora-cli done saved={} failed={} cancelled={} exit={}", counts.saved,
           counts.failed, counts.cancelled, code);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  try {
    options = parse_options(argc, argv);
  } catch (const UsageError& error) {
    return usage_error(error.what());
  }
  if (options.help) {
    std::fputs(help_text().c_str(), stdout);
    return kExitSaved;
  }
  if (options.version) {
    std::printf("velora-cli %s\n", velora::config::kVersion);
    return kExitSaved;
  }
  if (options.list_presets) return list_presets(options.json);

  // Before any thread starts, so that every thread inherits it: Ctrl+C and SIGTERM are taken by
  // the interrupt watcher alone, and a closed pipe fails a write instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  const int code = run(options, signals);
  velora::log::shutdown();
  return code;
}
