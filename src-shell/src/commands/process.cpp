/*
 * Runs one video or a batch through the media layer and reports progress to the page as events.
 * Both paths first overlay the stored output settings on the request, then clear old cancel
 * requests, then block until the work ends and return its result. The process manager in the
 * shared application state links a run to the cancel command, which can arrive on another thread
 * meanwhile. Exceptions that are not already application errors are logged and turned into a
 * command error with a general message and the detail.
 */
#include "commands/process.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "bridge/events.hpp"
#include "commands/app_state.hpp"
#include "error.hpp"
#include "logging/log.hpp"
#include "media/batch.hpp"
#include "media/concurrency.hpp"
#include "media/ffmpeg.hpp"
#include "media/hardware.hpp"
#include "panic.hpp"
#include "settings/store.hpp"
#include "text/number.hpp"

namespace velora::commands {

namespace {

constexpr const char* kTarget = "velora_lib::commands::process";

using media::ProcessRequest;

// What the settings say about outputs: their file dates ("Keep the original file dates") and the
// WebM encoder; the defaults when the settings cannot be read.
void apply_output_settings(ProcessRequest& request, const settings::AppSettings& stored) {
  // These two fields are overwritten whatever the request carried, so the stored settings win over
  // values sent by the page.
  request.keep_file_dates = stored.keep_file_dates;
  request.webm_av1 = stored.webm_video == "av1";
}

settings::AppSettings output_settings() {
  try {
    return settings::SettingsStore::open().load();
  } catch (const AppError& error) {
    LOG_WARN(kTarget, "settings not read, defaults used: {}", error.user_message());
    // An unreadable settings store does not stop a run: a default-constructed AppSettings stands
    // in. Only AppError is handled this way; other exceptions go on to the caller.
    return {};
  }
}

}  // namespace

media::ProgressSink progress_to_page(const bridge::AppHandle& app) {
  // The handle is captured by value, so the sink can outlive the reference passed in.
  return [app](const media::ProcessProgress& progress) {
    app.emit(bridge::event::kProcessProgress, progress.to_json());
  };
}

media::ProcessResult process_video_command(const bridge::AppHandle& app,
                                           media::ProcessManager& manager, ProcessRequest request) {
  apply_output_settings(request, output_settings());
  LOG_INFO(kTarget, "process_video speed={} pitch={} input={}",
           text::shortest_decimal(request.speed), request.preserve_pitch, request.input_path);
  // A cancel left from an earlier run would otherwise stop this one at its start. It has to come
  // before the run, because clearing later could wipe out a cancel meant for it.
  manager.clear_cancel_requested();
  try {
    return media::process_video(progress_to_page(app), manager, request);
  } catch (const AppError&) {
    // An AppError already carries a message for the user, so it passes unchanged; without this
    // clause the catch-all below would replace it with the general text.
    throw;
  } catch (...) {
    const std::string detail = panic_payload(std::current_exception());
    LOG_ERROR(kTarget, "process_video join error: {}", detail);
    throw CommandError::failed("Processing failed unexpectedly.", detail);
  }
}

media::BatchProcessResult process_batch_command(const bridge::AppHandle& app,
                                                media::ProcessManager& manager,
                                                media::BatchProcessRequest request) {
  std::vector<ProcessRequest>& jobs = request.jobs;
  const auto n = static_cast<std::uint32_t>(jobs.size());
  if (n == 0) throw AppError::message("No videos are ready to process.");
  // Read once for the whole batch, so the jobs share the same output settings even if the user
  // changes them meanwhile.
  const settings::AppSettings stored = output_settings();
  for (std::uint32_t i = 0; i < n; ++i) {
    apply_output_settings(jobs[i], stored);
    // Indexes start at 1: in a batch of three the jobs get 1, 2, 3 and a total of 3. The
    // validation below comes after the settings are applied and before any job starts, so one
    // invalid request that throws rejects the batch with nothing encoded.
    jobs[i].job_index = i + 1;
    jobs[i].job_total = n;
    jobs[i].validate();
  }

  const std::string hint = media::path_hint_for_probe(jobs);
  media::HardwareProfile hardware = media::probe(hint);
  // Keeps the worker count between 1 and n. With 3 jobs, a recommendation of 8 gives 3, 2 gives 2,
  // and 0 is first lifted to 1. The lower bound relies on the empty batch having been refused
  // above.
  const std::uint32_t concurrency =
      std::min(n, std::max<std::uint32_t>(hardware.recommended_concurrency, 1));
  LOG_INFO(kTarget, "process_batch jobs={} concurrency={} reason={}", n, concurrency,
           hardware.reason);
  manager.clear_cancel_requested();

  // The batch starts at the recommendation and may run more encodes at once as it measures the
  // machine; the answer then says how many it ran at most, and why.
  media::BatchProcessResult result;
  result.concurrency = concurrency;
  std::optional<std::string> raised_because;
  media::BatchGrowth growth;
  growth.cores = hardware.cpu_logical_cores;
  growth.disk = hardware.disk_kind;
  // Captures locals by reference, so it may be called only while run_batch_pool is running. It
  // records the latest raise both for the answer's worker count and for the reason.
  growth.raised = [&](std::uint32_t workers, const std::string& why) {
    result.concurrency = workers;
    raised_because = media::concurrency_reason(workers, why);
  };
  try {
    // The jobs are moved out here, so request.jobs must not be read afterwards; the count and the
    // probe hint were taken from it earlier.
    result.items = media::run_batch_pool(progress_to_page(app), manager, std::move(jobs),
                                         concurrency, media::RunPrograms{}, growth);
  } catch (...) {
    // Whatever exception leaves the pool fails the whole call, so the answer never holds a partial
    // list of items.
    const std::string detail = panic_payload(std::current_exception());
    LOG_ERROR(kTarget, "process_batch join error: {}", detail);
    throw CommandError::failed("Batch processing failed unexpectedly.", detail);
  }
  // The reason is replaced only if the pool went above its starting count, and this must happen
  // before hardware is moved into the result.
  if (raised_because) hardware.reason = std::move(*raised_because);
  result.hardware = std::move(hardware);
  return result;
}

bool cancel_processing_command(media::ProcessManager& manager) {
  const bool done = manager.flag_cancel_all();
  LOG_INFO(kTarget, "cancel_processing requested active_or_flag={}", done);
  return done;
}

void register_process_commands(bridge::CommandTable& table) {
  using bridge::ErrorForm;
  using bridge::Runs;

  table.add<ProcessRequest>("process_video", Runs::Pool, ErrorForm::Object, {"request"},
                            [](const bridge::AppHandle& app, ProcessRequest request) {
                              auto& manager = app.state->processes;
                              return process_video_command(app, manager, request).to_json();
                            });

  table.add<media::BatchProcessRequest>(
      "process_batch", Runs::Pool, ErrorForm::Object, {"request"},
      [](const bridge::AppHandle& app, media::BatchProcessRequest request) {
        auto& manager = app.state->processes;
        return process_batch_command(app, manager, std::move(request)).to_json();
      });

  // Answers at once, whatever waits on the command thread: it only sets the cancel flags, and each
  // run stops its own FFmpeg within one supervision interval.
  table.add<>("cancel_processing", Runs::Now, ErrorForm::None, {},
              [](const bridge::AppHandle& app) {
                return json::Json(cancel_processing_command(app.state->processes));
              });
}

}  // namespace velora::commands
