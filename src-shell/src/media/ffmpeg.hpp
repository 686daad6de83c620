// The single-video run: one request taken from start to finish through a supervised FFmpeg.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "media/ffmpeg_args.hpp"
#include "media/ffmpeg_progress.hpp"
#include "media/ffprobe.hpp"
#include "media/job.hpp"
#include "media/lossless.hpp"
#include "media/options.hpp"
#include "media/progress.hpp"
#include "platform/memory_file.hpp"
#include "platform/rename.hpp"

namespace velora::media {

// Renames a finished partial file to its final name, never replacing an existing file. When the
// rename fails the file is copied (again never over an existing file) and the partial removed.
// Throws AppError "Could not save the finished video to the output folder." when both fail.
void move_finished_output(const std::filesystem::path& partial, const std::filesystem::path& final,
                          const platform::RenameFn& rename = {});

// What a request and its inspected source make of one encode into `partial`.
EncodeJob encode_job(const ProcessRequest& request, const VideoMetadata& metadata,
                     ContainerKind kind, const std::filesystem::path& input,
                     const std::filesystem::path& partial);
// The facts of an inspected source that shape the argument list.
SourceFacts source_facts(const InspectedVideo& source);

// The programs a run starts in place of the sidecars, when given.
struct RunPrograms {
  std::optional<std::filesystem::path> ffmpeg;
  std::optional<std::filesystem::path> ffprobe;  // for the inspection and the output check
};

// One request taken from start to finish in three steps, so that a batch worker can prepare the
// next job and check the last one's output while FFmpeg encodes; process_video runs them in a
// row. Each step runs on whatever thread calls it, one step at a time. Every step throws AppError
// (Failed, Cancelled or Busy), and a run that failed is over: its files are gone by then.
// `progress` and `manager` must outlive the run.
class VideoRun {
 public:
  VideoRun(const ProgressSink& progress, ProcessManager& manager, ProcessRequest request,
           RunPrograms programs = {});
  // An output name still reserved (a run prepared but never encoded) is given up.
  ~VideoRun();
  VideoRun(const VideoRun&) = delete;
  VideoRun& operator=(const VideoRun&) = delete;

  const ProcessRequest& request() const { return request_; }
  // Once prepared: the output's final name, what inspection found in the source, and the
  // arguments FFmpeg will be started with.
  const std::filesystem::path& output_path() const { return final_; }
  const std::optional<InspectedVideo>& source() const { return source_; }
  const std::vector<std::string>& ffmpeg_args() const { return args_; }
  // Whether the video is copied losslessly, when the request asks for it.
  const std::optional<LosslessDecision>& lossless() const { return lossless_; }

  // Validation, the cancel flag, the source inspected (the tools probed only should that fail, a
  // tool problem then winning over the inspection's outcome), the output name reserved and
  // FFmpeg's arguments. Sends "starting" once the tools are known to work when `announce`;
  // otherwise announce() sends it later.
  void prepare(bool announce);
  // Sends "starting", once, for a run whose tools are known to work.
  void announce();
  // "processing" 1, FFmpeg started, registered and supervised until it ends. A run cancelled or
  // failed here has sent "cancelled" or "failed".
  void encode();
  // The finished file checked and put in place under its final name, then "completed". A cancel
  // that arrives before the file is in place still cancels the run.
  ProcessResult finish();

 private:
  // Ends the job and gives up the reserved name: the run's files are removed.
  void abandon() noexcept;
  // What FFmpeg's report says it encoded; the report is dropped.
  EncodedCounts read_report();
  [[noreturn]] void fail(std::string errors);
  [[noreturn]] void cancel();

  const ProgressSink& progress_;
  ProcessManager& manager_;
  const ProcessRequest request_;
  const RunPrograms programs_;
  bool tools_ready_ = false;
  bool announced_ = false;
  std::filesystem::path input_;
  std::optional<InspectedVideo> source_;
  std::filesystem::path final_;
  std::filesystem::path partial_;
  bool reserved_ = false;  // the partial file is ours and not yet handed to the job lease
  std::vector<std::string> args_;
  std::optional<LosslessDecision> lossless_;  // when the request asks for it
  JobLease lease_;
  std::string errors_;                          // FFmpeg's error lines
  std::optional<platform::MemoryFile> report_;  // where FFmpeg writes its report
  std::optional<std::uint64_t> written_bytes_;  // what FFmpeg said its muxer wrote
};

// Takes one request from start to finish: tools, inspection, output name, FFmpeg under
// supervision with progress sent to `progress`, then the output in place or every trace removed.
// Blocks the calling thread for the whole encode. Throws AppError (Failed, Cancelled or Busy).
// `ffmpeg_program` replaces the FFmpeg sidecar when given.
ProcessResult process_video(const ProgressSink& progress, ProcessManager& manager,
                            const ProcessRequest& request,
                            const std::optional<std::filesystem::path>& ffmpeg_program = {});

}  // namespace velora::media
