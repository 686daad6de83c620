// Previews and samples in Velora's cache folder. A preview is a short, small H.264/AAC MP4 made
// from a source the web view cannot decode, so that the page can still play it; a sample is five
// seconds of the source through the very argument list a run uses, so that a person hears and
// sees the real result before a batch. Both are made by FFmpeg into a partial file renamed into
// place, one of each kind at a time: a new request, or a cancel, stops the one under way.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "json/json.hpp"
#include "media/options.hpp"

namespace velora::media {

// A preview covers this many seconds of the source.
inline constexpr double kPreviewSecs = 20.0;
// A sample takes this many seconds of the source.
inline constexpr double kSampleSecs = 5.0;
// The cache folder's previews and samples together stay within this many bytes.
inline constexpr std::uint64_t kPreviewCacheCap = 500ull * 1000 * 1000;

// A video at most this long is made whole to estimate its size; a longer one in three stretches
// of kEstimatePartSecs.
inline constexpr double kEstimateWholeSecs = 12.0;
inline constexpr double kEstimatePartSecs = 4.0;

// The kinds of clip made; one of each can be under way at a time.
enum class ClipKind { Preview, Sample, Estimate };

// How big a run's output will be, measured by encoding stretches of the source.
struct SizeEstimate {
  std::uint64_t bytes = 0;
  bool whole = false;  // the whole video was made: the size is the output's, tags aside

  json::Json to_json() const;
};

// The clips under way and their cancel requests. Shared by the commands that make clips and the
// one that stops them; safe from any thread.
class PreviewJobs {
 public:
  // A clip of `kind` begins: the earlier one of that kind, if still under way, is cancelled.
  std::uint64_t begin(ClipKind kind);
  // The clip that began with `ticket` is over.
  void end(std::uint64_t ticket);
  // Whether the clip of `ticket` has been asked to stop.
  bool cancelled(std::uint64_t ticket) const;
  // Stops every clip under way. Returns how many there were.
  std::size_t cancel_all();
  // An estimate made before for `key` (the source's identity and the run's settings).
  std::optional<SizeEstimate> known_estimate(const std::string& key) const;
  void remember_estimate(const std::string& key, SizeEstimate estimate);
  // How many clips are under way.
  std::size_t active() const;
  // Waits until no clip is under way, at most `timeout`; true when none is.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  struct Entry {
    std::uint64_t ticket;
    ClipKind kind;
    bool cancelled;
  };
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t next_ = 1;
  std::vector<Entry> entries_;
  // Estimates by source and settings; forgotten all at once past a few hundred.
  static constexpr std::size_t kKeptEstimates = 512;
  std::map<std::string, SizeEstimate> estimates_;
};

// Where clips go and what makes them; by default the cache folder and the FFmpeg sidecar.
struct ClipPlace {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> ffmpeg;
  std::uint64_t cap = kPreviewCacheCap;

  // The application's cache folder (platform::app_cache_dir()) and the sidecar.
  static ClipPlace cache();
};

// What make_preview answers.
struct PreviewClip {
  std::string path;
  double start_secs = 0;     // where in the source the preview begins
  double duration_secs = 0;  // how much of the source it holds
  bool reused = false;       // an earlier preview of the unchanged source served

  json::Json to_json() const;
};

// What make_sample answers.
struct SampleClip {
  std::string path;
  double start_secs = 0;          // where in the source the sample begins
  double source_secs = 0;         // how much of the source it re-times
  double duration_secs = 0;       // its expected length: source_secs / speed
  std::vector<std::string> args;  // the FFmpeg arguments it was made with, as the log shows them

  json::Json to_json() const;
};

// The second the preview for `position_secs` begins at: windows start on whole tens of seconds,
// so that the playing position lies at least five seconds after a window's start (except at the
// very beginning) and a nearby position reuses the same preview. Never beyond the last window of
// a source of `duration_secs`, when known.
double preview_start(double position_secs, std::optional<double> duration_secs);

// The FFmpeg arguments of a preview: `secs` seconds from `start_secs`, at most 480 lines high,
// H.264 + AAC in MP4, the first video and audio tracks only, no tags.
std::vector<std::string> preview_args(const std::filesystem::path& source,
                                      const std::filesystem::path& output, double start_secs,
                                      double secs);

// The preview of `source` around `position_secs`: reused while the source is unchanged (same
// file identity), else made. Throws AppError: the source's inspection failures, FFmpeg's failure
// ("Could not make a preview of this video."), or Cancelled when stopped through `jobs`.
PreviewClip make_preview(PreviewJobs& jobs, const std::filesystem::path& source,
                         double position_secs, const ClipPlace& place = ClipPlace::cache());

// Five seconds of `request`'s source from `position_secs` through the run's own argument list
// (filters, encoders, container family), re-timed into the cache folder. Throws AppError like a
// run's preparation, FFmpeg's failure ("Could not encode a sample of this video."), or Cancelled.
SampleClip make_sample(PreviewJobs& jobs, const ProcessRequest& request, double position_secs,
                       const ClipPlace& place = ClipPlace::cache());

// The size of `request`'s output, measured through the run's own argument list: a video up to
// kEstimateWholeSecs is made whole, a longer one in three stretches spread over it. Remembered
// in `jobs` while the source is unchanged. Throws AppError like make_sample, or Cancelled.
SizeEstimate estimate_output_size(PreviewJobs& jobs, const ProcessRequest& request,
                                  const ClipPlace& place = ClipPlace::cache());

// Removes the oldest previews and samples of `folder` until they hold at most `cap` bytes, never
// `keep`. Files of other names are left alone.
void trim_clips(const std::filesystem::path& folder, std::uint64_t cap,
                const std::optional<std::filesystem::path>& keep = std::nullopt);

// Removes every preview and sample (and partial one) of `folder`: at quit. Returns how many.
std::size_t remove_clips(const std::filesystem::path& folder);

}  // namespace velora::media
