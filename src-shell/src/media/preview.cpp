/*
 * Cuts short clips out of a source video with FFmpeg: previews to play, samples of a run's result,
 * and throwaway parts whose sizes give an estimate of the output. Clip names are hashes of the
 * source's identity and the values the clip depends on. The encoding goes through run_to_file,
 * which writes a partial file and renames it only on success. PreviewJobs is the state shared
 * between threads: a new clip flags the older one of its kind, and run_to_file polls that flag
 * while FFmpeg runs. Finished previews are found again by name and estimates through a map,
 * whereas samples are encoded anew on each call.
 */
#include "media/preview.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/ffmpeg.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/ffmpeg_progress.hpp"
#include "media/ffprobe.hpp"
#include "media/formats.hpp"
#include "media/tools.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/number.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::media::preview";
// The longest wait on FFmpeg between two looks at the cancel flag, so a cancel takes effect within
// about this time without a busy loop.
constexpr auto kCancelCheckInterval = std::chrono::milliseconds(80);
// These prefixes are how trimming and removal recognise their own files; a new kind of clip must
// also be added to is_clip_name, or its files would stay in the folder.
constexpr std::string_view kPreviewPrefix = "preview-";
constexpr std::string_view kSamplePrefix = "sample-";
constexpr std::string_view kEstimatePrefix = "estimate-";
constexpr std::string_view kPartialMark = ".partial";

// FNV-1a, 64 bits: a name for a clip made of what it depends on.
std::string name_hash(std::string_view key) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : key) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  // Padded to 16 hex digits, so the name has a fixed length and carries no characters of the
  // source's path.
  return fmt::format("{:016x}", hash);
}

// Replacing or editing the file changes its inode, size or times and with them the key, so older
// clips no longer match. An empty result means the file could not be identified, and callers
// report it as not found.
std::string identity_key(const fs::path& source) {
  const auto identity = platform::file_identity(source);
  if (!identity) return {};
  return fmt::format("{}\n{}:{}:{}:{}:{}", source.native(), identity->device, identity->inode,
                     identity->size, identity->modified_ns, identity->changed_ns);
}

bool is_clip_name(const std::string& name) {
  return name.starts_with(kPreviewPrefix) || name.starts_with(kSamplePrefix) ||
         name.starts_with(kEstimatePrefix);
}

// "preview-….mp4" becomes "preview-….partial.mp4": FFmpeg still sees the muxer's extension.
fs::path partial_for(const fs::path& final) {
  fs::path partial = final;
  partial.replace_filename(final.stem().native() + std::string(kPartialMark) +
                           final.extension().native());
  return partial;
}

// For cleaning up on the way to another error or result, which a failed removal must not replace.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Marks a clip as just used, so that trimming takes older ones first.
void touch(const fs::path& path) {
  std::error_code ignored;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ignored);
}

// The clip of `ticket` under way: ended in `jobs` whatever happens.
class JobTicket {
 public:
  JobTicket(PreviewJobs& jobs, ClipKind kind) : jobs_(jobs), ticket_(jobs.begin(kind)) {}
  ~JobTicket() { jobs_.end(ticket_); }
  // A copy's destructor would end the ticket while the clip is still being made, and wait_idle
  // could then return too early.
  JobTicket(const JobTicket&) = delete;
  JobTicket& operator=(const JobTicket&) = delete;
  bool cancelled() const { return jobs_.cancelled(ticket_); }

 private:
  PreviewJobs& jobs_;
  std::uint64_t ticket_;
};

// Runs FFmpeg with `args` (ending with the partial file) until it ends or the clip is cancelled,
// then renames the partial file to `final`. Every failure and a cancel remove the partial file.
void run_to_file(const JobTicket& job, const fs::path& ffmpeg, const std::vector<std::string>& args,
                 const fs::path& partial, const fs::path& final, const char* failure) {
  // A cancel that arrived while the source was being inspected is honoured here, before a process
  // is started.
  if (job.cancelled()) throw AppError::cancelled();
  std::vector<std::string> argv{platform::display(ffmpeg)};
  argv.insert(argv.end(), args.begin(), args.end());
  LOG_INFO(kTarget, "ffmpeg {}", fmt::join(loggable_args(args), " "));
  platform::SpawnOptions options{platform::Stdio::Discard, platform::Stdio::Pipe, {}};
  std::optional<platform::Child> child;
  try {
    child.emplace(platform::Child::spawn(argv, options));
  } catch (const std::exception& error) {
    throw AppError::with_technical("Could not start FFmpeg on this device.", error.what());
  }
  std::string errors;
  // Standard error is drained while the loop below waits: a pipe holds only so much, and a full
  // one would block FFmpeg for good. `errors` belongs to the thread until join, and the read
  // failure is caught inside because an exception leaving a thread ends the whole program.
  std::thread reader([&errors, pipe = child->take_stderr()]() mutable {
    try {
      errors = pipe.read_all();
    } catch (const platform::ProcessError&) {
    }
  });
  bool cancelled = false;
  std::optional<platform::ExitStatus> status;
  try {
    while (!status) {
      if (job.cancelled()) {
        cancelled = true;
        // The kill comes first so that wait returns promptly; once FFmpeg is gone its end of the
        // pipe closes and the reader can finish.
        child->kill();
        child->wait();
        break;
      }
      status = child->wait_for(kCancelCheckInterval);
    }
  } catch (const platform::ProcessError& error) {
    // The reader must be joined before the throw, since destroying a joinable std::thread
    // terminates the program; killing FFmpeg first lets that join return.
    child->kill();
    reader.join();
    remove_quietly(partial);
    throw AppError::with_technical(failure, error.what());
  }
  reader.join();
  // Must come before the status is looked at: after a cancel `status` is still empty, and a
  // stopped encode is not reported as FFmpeg's failure.
  if (cancelled) {
    remove_quietly(partial);
    LOG_INFO(kTarget, "clip cancelled path={}", platform::display(final));
    throw AppError::cancelled();
  }
  std::error_code ec;
  // A successful exit alone is not enough: FFmpeg must also have left a regular file with
  // something in it.
  if (!status->success() || !fs::is_regular_file(partial, ec) || fs::file_size(partial, ec) == 0) {
    remove_quietly(partial);
    const std::string lines = ffmpeg_error_lines(errors);
    LOG_ERROR(kTarget, "ffmpeg failed: {}", lines);
    throw AppError::with_technical(failure, failure_detail(lines));
  }
  // Both names lie in the same folder, so the rename puts the complete clip in place in one step.
  // make_preview relies on this when it takes a non-empty file under the final name as finished.
  fs::rename(partial, final, ec);
  if (ec) {
    remove_quietly(partial);
    throw AppError::with_technical(failure, ec.message());
  }
}

void make_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    throw AppError::with_technical("Could not create Velora's cache folder.",
                                   fmt::format("{}: {}", platform::display(folder), ec.message()));
  }
}

// Fixed notation to the millisecond, never an exponent: 12.3456 becomes "12.346".
std::string seconds_arg(double secs) {
  return fmt::format("{:.3f}", secs);
}

// Part of sample names and estimate keys. The audio choice is resolved first, so a request giving
// only preserve_pitch shares its key with one that names the matching choice.
std::string settings_key(const ProcessRequest& request) {
  return fmt::format("{}\n{}\n{}\n{}", text::shortest_decimal(request.speed),
                     audio_choice_name(request.audio_choice()), request.smooth_motion,
                     request.webm_av1);
}

// The source as a run sees it, PQ's static metadata read as the run reads it.
InspectedVideo inspect_for_run(const fs::path& input, const fs::path& ffprobe) {
  InspectedVideo source = inspect_source_with(input, ffprobe);
  // smpte2084 is the PQ transfer; HDR sources with another one, such as HLG, skip this second look
  // at the file.
  if (is_hdr(source.metadata) && source.metadata.color_transfer == "smpte2084")
    source.streams.hdr10 = hdr10_metadata(input, ffprobe);
  return source;
}

// The run's own argument list for `secs` seconds of the source from `start`, written to
// `output`: its audio lasts as long as the part taken, and what belongs to the whole file
// (chapters, subtitles, dates) stays out. The part is sought before the input, so its times
// start at zero.
std::vector<std::string> part_args(const ProcessRequest& request, const InspectedVideo& source,
                                   ContainerKind kind, const fs::path& output, double start,
                                   double secs) {
  SourceFacts facts = source_facts(source);
  facts.audio_secs = secs;
  facts.chapters.clear();
  facts.subtitles.clear();
  facts.creation_time.reset();
  const fs::path input = request.input_path;
  std::vector<std::string> args =
      build_ffmpeg_args(encode_job(request, source.metadata, kind, input, output), facts);
  // Placed before "-i" the options apply to the input, so "-t" counts source seconds: five seconds
  // at speed 2 give 2.5 seconds of output. After "-i" it would limit the output instead, and the
  // same request would take ten seconds of source.
  const auto input_at = std::find(args.begin(), args.end(), "-i");
  args.insert(input_at, {"-ss", seconds_arg(start), "-t", seconds_arg(secs)});
  return args;
}

}  // namespace

// The earlier clip of the kind is only flagged; its entry stays until its own maker ends it, so
// for a moment two of a kind can count as active.
std::uint64_t PreviewJobs::begin(ClipKind kind) {
  std::lock_guard lock(mutex_);
  for (auto& entry : entries_)
    if (entry.kind == kind) entry.cancelled = true;
  const std::uint64_t ticket = next_++;
  entries_.push_back({ticket, kind, false});
  return ticket;
}

void PreviewJobs::end(std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [ticket](const Entry& entry) { return entry.ticket == ticket; });
  }
  // Notified after the lock is released, so a woken waiter can take it at once. wait_idle checks
  // again for an empty list, so the end of one clip among several does not end the wait.
  idle_.notify_all();
}

bool PreviewJobs::cancelled(std::uint64_t ticket) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : entries_)
    if (entry.ticket == ticket) return entry.cancelled;
  // A ticket without an entry counts as cancelled, so work that is no longer registered stops.
  return true;
}

std::size_t PreviewJobs::cancel_all() {
  std::lock_guard lock(mutex_);
  // Only raises flags and returns at once; a caller that needs the clips gone follows with
  // wait_idle. The count includes clips that were already flagged.
  for (auto& entry : entries_) entry.cancelled = true;
  return entries_.size();
}

std::optional<SizeEstimate> PreviewJobs::known_estimate(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = estimates_.find(key);
  if (it == estimates_.end()) return std::nullopt;
  return it->second;
}

void PreviewJobs::remember_estimate(const std::string& key, SizeEstimate estimate) {
  std::lock_guard lock(mutex_);
  // Checked before the insert, so the map never exceeds 512 entries: the next store at that size
  // starts it afresh, and a forgotten estimate is simply measured again.
  if (estimates_.size() >= kKeptEstimates) estimates_.clear();
  estimates_[key] = estimate;
}

json::Json SizeEstimate::to_json() const {
  json::Json out = json::Json::object();
  out["bytes"] = bytes;
  out["whole"] = whole;
  return out;
}

std::size_t PreviewJobs::active() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool PreviewJobs::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The condition is tested before sleeping and again at the timeout, so an idle start returns
  // true at once, and a clip begun during the wait prolongs it.
  return idle_.wait_for(lock, timeout, [this] { return entries_.empty(); });
}

ClipPlace ClipPlace::cache() {
  // No FFmpeg path is set here; the makers then fall back to the sidecar's expected path when they
  // run it.
  return ClipPlace{platform::app_cache_dir(), std::nullopt, kPreviewCacheCap};
}

json::Json PreviewClip::to_json() const {
  json::Json out = json::Json::object();
  out["path"] = path;
  out["startSecs"] = start_secs;
  out["durationSecs"] = duration_secs;
  out["reused"] = reused;
  return out;
}

json::Json SampleClip::to_json() const {
  json::Json out = json::Json::object();
  out["path"] = path;
  out["startSecs"] = start_secs;
  out["sourceSecs"] = source_secs;
  out["durationSecs"] = duration_secs;
  out["args"] = args;
  return out;
}

double preview_start(double position_secs, std::optional<double> duration_secs) {
  if (!std::isfinite(position_secs) || position_secs < 0) position_secs = 0;
  // Position 37 gives 32, rounded down to 30; position 34 gives 29 and so 20. Past the first
  // seconds the position thus lies 5 to 15 seconds into a 20-second window, with some left to play
  // after it.
  double start = std::floor(std::max(0.0, position_secs - 5.0) / 10.0) * 10.0;
  // For a 47-second source the last window starts at 30, as 27 is rounded up to the next ten, so
  // position 46 gets 30 rather than 40. A source shorter than a window starts at 0.
  if (duration_secs && std::isfinite(*duration_secs) && *duration_secs > 0) {
    // The last window still holds the end: it starts on the ten before end - 20 s.
    const double last = std::max(0.0, std::ceil((*duration_secs - kPreviewSecs) / 10.0) * 10.0);
    start = std::min(start, last);
  }
  return start;
}

std::vector<std::string> preview_args(const fs::path& source, const fs::path& output,
                                      double start_secs, double secs) {
  // The "?" after the audio map lets a silent video through instead of failing. "-y" overwrites a
  // partial file left by an interrupted run, and "+faststart" moves the index to the front so that
  // playback can begin before the whole file is read.
  return {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-ss", seconds_arg(start_secs),
          "-t", seconds_arg(secs), "-i", ffmpeg_path_arg(source), "-map", "0:v:0", "-map", "0:a:0?",
          // At most 480 lines, the width following (even), 8-bit 4:2:0 that every decoder takes.
          "-filter:v", "scale=-2:'min(480,ih)':flags=bilinear,format=yuv420p", "-c:v", "libx264",
          "-preset", "veryfast", "-crf", "26", "-c:a", "aac", "-b:a", "128k", "-ac", "2", "-sn",
          "-dn", "-map_metadata", "-1", "-map_chapters", "-1", "-movflags", "+faststart", "-f",
          "mp4", ffmpeg_path_arg(output)};
}

PreviewClip make_preview(PreviewJobs& jobs, const fs::path& source, double position_secs,
                         const ClipPlace& place) {
  // Taken before the inspection, so that a newer request cancels the older one early, even if this
  // one ends up reusing a file.
  JobTicket job(jobs, ClipKind::Preview);
  const VideoMetadata metadata = inspect_video(source);
  const double start = preview_start(position_secs, metadata.duration_secs);
  double secs = kPreviewSecs;
  // The last window may be short: a 47-second source from 30 gives 17 seconds. With an unknown
  // length the full 20 are asked for and FFmpeg stops at the end of the input.
  if (metadata.duration_secs && *metadata.duration_secs > start)
    secs = std::min(secs, *metadata.duration_secs - start);

  const std::string key = identity_key(source);
  if (key.empty()) throw AppError::message("The video could not be found.");
  // The window's start goes into the name, not the position, so positions 37 and 42 both lead to
  // the preview from 30.
  const fs::path final = place.folder / fmt::format("{}{}.mp4", kPreviewPrefix,
                                                    name_hash(fmt::format("{}\n{}", key, start)));
  PreviewClip clip{platform::display(final), start, secs, false};
  std::error_code ec;
  if (fs::is_regular_file(final, ec) && fs::file_size(final, ec) > 0) {
    touch(final);
    clip.reused = true;
    LOG_INFO(kTarget, "make_preview reused start={}", text::shortest_decimal(start));
    return clip;
  }
  require_tools_ready(media_tools_status());
  make_folder(place.folder);
  const fs::path partial = partial_for(final);
  run_to_file(job, place.ffmpeg.value_or(expected_sidecar_path(kFfmpeg)),
              preview_args(source, partial, start, secs), partial, final,
              "Could not make a preview of this video.");
  // The clip just made is passed as the one to keep, since its path is about to be returned.
  trim_clips(place.folder, place.cap, final);
  return clip;
}

SampleClip make_sample(PreviewJobs& jobs, const ProcessRequest& request, double position_secs,
                       const ClipPlace& place) {
  JobTicket job(jobs, ClipKind::Sample);
  request.validate();
  const fs::path input = request.input_path;
  require_tools_ready(media_tools_status());
  const fs::path ffprobe = expected_sidecar_path(kFfprobe);
  const InspectedVideo source = inspect_for_run(input, ffprobe);
  const std::optional<double> duration = source.metadata.duration_secs;

  if (!std::isfinite(position_secs) || position_secs < 0) position_secs = 0;
  // Unlike a preview, a sample starts exactly where asked, and is moved back only to fit: position
  // 6 in an 8-second source starts at 3. A 3-second source is taken whole from 0.
  double start = position_secs;
  if (duration && *duration > 0) start = std::min(start, std::max(0.0, *duration - kSampleSecs));
  double secs = kSampleSecs;
  if (duration && *duration > start) secs = std::min(secs, *duration - start);

  const ContainerKind kind = container_for_path(input);
  const std::string key = identity_key(input);
  if (key.empty()) throw AppError::message("The video could not be found.");
  // Speed, sound and motion settings are in the name, so samples made to compare them stand side
  // by side, while repeating a request replaces its earlier file.
  const fs::path final =
      place.folder /
      fmt::format("{}{}.{}", kSamplePrefix,
                  name_hash(fmt::format("{}\n{}\n{}", key, start, settings_key(request))),
                  output_extension(input));
  const fs::path partial = partial_for(final);
  const std::vector<std::string> args = part_args(request, source, kind, partial, start, secs);

  SampleClip clip{platform::display(final), start, secs, secs / request.speed, loggable_args(args)};
  make_folder(place.folder);
  run_to_file(job, place.ffmpeg.value_or(expected_sidecar_path(kFfmpeg)), args, partial, final,
              "Could not encode a sample of this video.");
  trim_clips(place.folder, place.cap, final);
  return clip;
}

SizeEstimate estimate_output_size(PreviewJobs& jobs, const ProcessRequest& request,
                                  const ClipPlace& place) {
  request.validate();
  const fs::path input = request.input_path;
  const std::string key = identity_key(input);
  if (key.empty()) throw AppError::message("The video could not be found.");
  const std::string cache_key = key + "\n" + settings_key(request);
  // Answered before a ticket is taken, so a remembered estimate neither cancels one under way nor
  // needs the tools.
  if (auto known = jobs.known_estimate(cache_key)) return *known;

  JobTicket job(jobs, ClipKind::Estimate);
  require_tools_ready(media_tools_status());
  const InspectedVideo source = inspect_for_run(input, expected_sidecar_path(kFfprobe));
  const std::optional<double> duration = source.metadata.duration_secs;
  // The length is needed to place the stretches and to scale their size up, so there is no
  // fallback without it.
  if (!duration || !std::isfinite(*duration) || *duration <= 0)
    throw AppError::message("The size cannot be estimated: the video's length is unknown.");

  // A short video is made whole; a longer one in a few stretches spread over it, each as long
  // as a few keyframe intervals of the encoders, whose bytes per second stand for the whole.
  std::vector<std::pair<double, double>> parts;
  if (*duration <= kEstimateWholeSecs) {
    parts.emplace_back(0.0, *duration);
  } else {
    for (double at : {0.2, 0.5, 0.8}) {
      // Centres each stretch on its mark: a 60-second video is measured at 10-14, 28-32 and 46-50.
      // Only videos longer than kEstimateWholeSecs get here, which keeps the clamp's upper bound
      // above its lower one.
      const double start =
          std::clamp(*duration * at - kEstimatePartSecs / 2, 0.0, *duration - kEstimatePartSecs);
      parts.emplace_back(start, kEstimatePartSecs);
    }
  }
  const ContainerKind kind = container_for_path(input);
  make_folder(place.folder);
  std::uint64_t bytes = 0;
  double secs = 0;
  // One ticket covers all the stretches, so a cancel between two of them stops the next before
  // FFmpeg starts.
  for (const auto& [start, length] : parts) {
    const fs::path part =
        place.folder / fmt::format("{}{}.{}", kEstimatePrefix,
                                   name_hash(fmt::format("{}\n{}", cache_key, start)),
                                   output_extension(input));
    const fs::path partial = partial_for(part);
    run_to_file(job, place.ffmpeg.value_or(expected_sidecar_path(kFfmpeg)),
                part_args(request, source, kind, partial, start, length), partial, part,
                "Could not estimate the size of this video.");
    std::error_code ec;
    bytes += fs::file_size(part, ec);
    // Only the size matters, so each part goes as soon as it has been measured.
    remove_quietly(part);
    secs += length;
  }
  // Bytes per source second are carried over to the whole length: 6 MB from 12 of 60 seconds gives
  // 30 MB. The parts are already re-timed, so the speed needs no term of its own, and for a video
  // made whole the factor is 1.
  SizeEstimate estimate{
      static_cast<std::uint64_t>(std::llround(static_cast<double>(bytes) * (*duration / secs))),
      parts.size() == 1};
  // Reached only when every part succeeded, so a cancelled or failed estimate is not remembered.
  jobs.remember_estimate(cache_key, estimate);
  LOG_INFO(kTarget, "estimate_size bytes={} whole={}", estimate.bytes, estimate.whole);
  return estimate;
}

void trim_clips(const fs::path& folder, std::uint64_t cap, const std::optional<fs::path>& keep) {
  struct Found {
    fs::path path;
    std::uint64_t size;
    fs::file_time_type used;
  };
  std::vector<Found> found;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Partial files are neither counted nor removed, since FFmpeg may still be writing them.
    if (!is_clip_name(name) || name.find(kPartialMark) != std::string::npos) continue;
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const auto size = it->file_size(entry_ec);
    const auto used = it->last_write_time(entry_ec);
    if (entry_ec) continue;
    found.push_back({it->path(), size, used});
    total += size;
  }
  // Oldest modification time first; touch renews it on reuse, which makes this the order of last
  // use.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.used < b.used; });
  for (const auto& clip : found) {
    if (total <= cap) break;
    // The kept clip still counts towards the total, so the others make room for it; if it alone
    // exceeds the cap, the folder stays above it.
    if (keep && clip.path == *keep) continue;
    std::error_code remove_ec;
    // The total falls only for a file really removed, so after a failed removal the loop goes on
    // to the next oldest.
    if (fs::remove(clip.path, remove_ec)) {
      total -= clip.size;
      LOG_INFO(kTarget, "clip removed to stay within the cache's size bytes={}", clip.size);
    }
  }
}

std::size_t remove_clips(const fs::path& folder) {
  std::size_t removed = 0;
  std::error_code ec;
  // Names are gathered first and removed afterwards, so the folder does not change while it is
  // being read.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Partial files match as well, unlike in trim_clips, so a clip still being made would lose its
    // file and fail; the clips should have ended before this is called.
    if (is_clip_name(it->path().filename().string())) doomed.push_back(it->path());
  }
  for (const auto& path : doomed) {
    std::error_code remove_ec;
    if (fs::remove(path, remove_ec)) ++removed;
  }
  return removed;
}

}  // namespace velora::media
