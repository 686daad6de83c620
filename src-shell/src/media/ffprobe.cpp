/*
 * Turns FFprobe's JSON report on a video into what the page is shown and what an encoding run
 * needs. An inspection checks the path, runs FFprobe, parses the report, compares the container
 * with the extension, then picks the first video stream and one audio track and builds both
 * results from them. Successful inspections go through a shared, mutex-guarded memo keyed by the
 * paths and checked against the identities of both files. Two further measurements, the decoded
 * audio length and the HDR10 metadata, launch FFprobe on their own and give an empty result on
 * failure instead of an error.
 */
#include "media/ffprobe.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "error.hpp"
#include "logging/log.hpp"
#include "media/ffmpeg_args.hpp"
#include "media/formats.hpp"
#include "media/tools.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::media::ffprobe";

// A field that optional_field does not find gives nothing, while a present one is left to
// json::as_string, so absence and a wrong type are handled in different places.
std::optional<std::string> opt_string(const json::Json& object, std::string_view key) {
  const json::Json* value = json::optional_field(object, key);
  if (!value) return std::nullopt;
  return json::as_string(*value);
}

std::optional<std::uint32_t> opt_u32(const json::Json& object, std::string_view key) {
  const json::Json* value = json::optional_field(object, key);
  if (!value) return std::nullopt;
  return json::as_u32(*value);
}

// A decimal floating-point number filling the whole text (an optional leading "+" allowed).
std::optional<double> parse_f64(std::string_view text) {
  // std::from_chars does not take a leading "+", so it is removed by hand. The second test refuses
  // "+-5", which would otherwise read as -5 once the plus is gone.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  // from_chars also reads "inf" and "nan", so a result here is a number in form but may not be
  // finite. Callers that calculate with it test that themselves.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An unsigned decimal integer filling the whole text (an optional leading "+" allowed).
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // One "+" is dropped, and from_chars refuses a second sign, including "-", for an unsigned type.
  // A number too large for 64 bits comes back as an error in `ec` and gives nothing.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The base-layer compatibility of a stream's Dolby Vision record, when it has one.
std::optional<std::uint32_t> dolby_vision_base(const json::Json& stream) {
  const json::Json* side_data = json::optional_field(stream, "side_data_list");
  if (!side_data || !side_data->is_array()) return std::nullopt;
  for (const json::Json& entry : *side_data) {
    if (!entry.is_object()) continue;
    const auto type = entry.find("side_data_type");
    if (type == entry.end() || *type != "DOVI configuration record") continue;
    const auto base = entry.find("dv_bl_signal_compatibility_id");
    // Once the record is found the result has a value, even when the id is missing, not an
    // unsigned number or above 15: it is then 0. source_streams relies on this, since it takes the
    // mere presence of a value as the sign of Dolby Vision.
    return base != entry.end() && base->is_number_unsigned() && base->get<std::uint64_t>() <= 15
               ? static_cast<std::uint32_t>(base->get<std::uint64_t>())
               : 0;
  }
  return std::nullopt;
}

std::string dolby_vision_base_name(std::uint32_t compatibility) {
  // Ids without a case of their own end as "none", including the 0 that dolby_vision_base gives
  // for a record whose id could not be read.
  switch (compatibility) {
    case 1:
    case 6:
      return "hdr10";
    case 2:
      return "sdr";
    case 4:
      return "hlg";
    default:
      return "none";
  }
}

bool contains(std::string_view text, std::string_view token) {
  return text.find(token) != std::string_view::npos;
}

}  // namespace

FfprobeOutput parse_ffprobe_output(std::string_view text) {
  const json::Json document = json::parse_strict(text);
  const json::Json& root = json::as_object(document, "struct FfprobeOutput");
  FfprobeOutput out;
  if (const json::Json* format = json::optional_field(root, "format")) {
    const json::Json& object = json::as_object(*format, "struct FfprobeFormat");
    // Created before its fields are read, so a "format" object with nothing known in it still
    // counts as present, with every field unset.
    out.format = FfprobeFormat{};
    out.format->duration = opt_string(object, "duration");
    out.format->size = opt_string(object, "size");
    out.format->format_name = opt_string(object, "format_name");
    // Tags are free text written by whatever made the file: only string values are read.
    if (const json::Json* tags = json::optional_field(object, "tags"); tags && tags->is_object()) {
      if (auto it = tags->find("creation_time"); it != tags->end() && it->is_string())
        out.format->creation_time = it->get<std::string>();
      if (auto it = tags->find("date"); it != tags->end() && it->is_string())
        out.format->dated = true;
    }
  }
  if (const json::Json* streams = json::optional_field(root, "streams")) {
    for (const json::Json& stream : json::as_array(*streams)) {
      const json::Json& object = json::as_object(stream, "struct FfprobeStream");
      FfprobeStream entry;
      entry.codec_type = opt_string(object, "codec_type");
      entry.codec_name = opt_string(object, "codec_name");
      entry.width = opt_u32(object, "width");
      entry.height = opt_u32(object, "height");
      entry.r_frame_rate = opt_string(object, "r_frame_rate");
      entry.avg_frame_rate = opt_string(object, "avg_frame_rate");
      entry.index = opt_u32(object, "index");
      entry.channels = opt_u32(object, "channels");
      entry.channel_layout = opt_string(object, "channel_layout");
      entry.duration = opt_string(object, "duration");
      entry.pix_fmt = opt_string(object, "pix_fmt");
      // FFprobe writes "unknown" for a colour property it cannot tell. Treating that and empty
      // text as absent keeps placeholders out of the colour tags passed on and out of the
      // comparisons in is_hdr.
      const auto known = [&object](std::string_view key) -> std::optional<std::string> {
        auto value = opt_string(object, key);
        if (value && (value->empty() || *value == "unknown")) return std::nullopt;
        return value;
      };
      entry.color_transfer = known("color_transfer");
      entry.color_primaries = known("color_primaries");
      entry.color_space = known("color_space");
      entry.bits_per_raw_sample = opt_string(object, "bits_per_raw_sample");
      entry.dolby_vision_base = dolby_vision_base(object);
      if (const json::Json* tags = json::optional_field(object, "tags")) {
        // Matroska files often carry a stream's length in this tag, as hours:minutes:seconds,
        // instead of in the duration field. stream_duration falls back to it.
        entry.duration_tag = opt_string(json::as_object(*tags, "tags"), "DURATION");
      }
      if (const json::Json* disposition = json::optional_field(object, "disposition")) {
        const json::Json* flag =
            json::optional_field(json::as_object(*disposition, "disposition"), "default");
        entry.default_track = flag && json::as_u32(*flag) != 0;
      }
      out.streams.push_back(std::move(entry));
    }
  }
  if (const json::Json* chapters = json::optional_field(root, "chapters");
      chapters && chapters->is_array()) {
    for (const json::Json& chapter : *chapters) {
      if (!chapter.is_object()) continue;
      const auto base = chapter.find("time_base");
      const auto start = chapter.find("start");
      const auto end = chapter.find("end");
      // A chapter lacking its time base, start or end, or having one of another type, is skipped
      // by itself, so a damaged chapter list does not cost the user the whole inspection.
      if (base == chapter.end() || !base->is_string() || start == chapter.end() ||
          !start->is_number_integer() || end == chapter.end() || !end->is_number_integer())
        continue;
      // Start and end stay whole numbers counted in the chapter's own time base: 5000 with
      // "1/1000" stands for 5 seconds. Keeping the base beside them avoids rounding here.
      Chapter entry{base->get<std::string>(), start->get<std::int64_t>(), end->get<std::int64_t>(),
                    std::nullopt};
      if (const auto tags = chapter.find("tags"); tags != chapter.end() && tags->is_object()) {
        if (const auto title = tags->find("title"); title != tags->end() && title->is_string())
          entry.title = title->get<std::string>();
      }
      out.chapters.push_back(std::move(entry));
    }
  }
  return out;
}

fs::path local_file_argument(const fs::path& path) {
  if (path.is_absolute()) return path;
  // The overload with an error code is used so that a failure, such as a deleted current folder,
  // selects the fallback below instead of throwing.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  // Without a current folder, "./" still keeps the name from reading as a protocol or option.
  return ec ? fs::path(".") / path : absolute;
}

std::vector<std::string> ffprobe_args(const fs::path& path) {
  // With "-v error" the error output holds just FFprobe's errors, which run_ffprobe logs and
  // classifies, while the JSON goes to standard output. The path comes last, in a form that does
  // not start with a dash.
  return {"-v",           "error",         "-print_format",  "json",
          "-show_format", "-show_streams", "-show_chapters", local_file_argument(path).string()};
}

std::optional<double> parse_frame_rate(const std::optional<std::string>& rate) {
  // "0/0" is how FFprobe writes a rate it does not know. Other examples: "30000/1001" gives about
  // 29.97, and "25" gives 25 because the denominator stays 1 without a slash. in_units uses this
  // method too, as a general reader of fractions.
  if (!rate || rate->empty() || *rate == "0/0") return std::nullopt;
  std::string_view text = *rate;
  const std::size_t slash = text.find('/');
  auto numerator = parse_f64(text.substr(0, slash));
  if (!numerator) return std::nullopt;
  double denominator = 1;
  if (slash != std::string_view::npos) {
    std::string_view rest = text.substr(slash + 1);
    auto parsed = parse_f64(rest.substr(0, rest.find('/')));
    if (!parsed) return std::nullopt;
    denominator = *parsed;
  }
  // A zero denominator such as "25/0" gives nothing rather than infinity. A zero numerator is
  // accepted, so the result can be 0 and callers that divide by it must check.
  if (denominator == 0) return std::nullopt;
  return *numerator / denominator;
}

std::optional<double> parse_clock_duration(std::string_view text) {
  // hours:minutes:seconds with a decimal fraction on the seconds.
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find(':', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  auto hours = parse_u64(text.substr(0, first));
  auto minutes = parse_u64(text.substr(first + 1, second - first - 1));
  auto seconds = parse_f64(text.substr(second + 1));
  if (!hours || !minutes || !seconds || *seconds < 0) return std::nullopt;
  // "01:02:03.5" gives 3600 + 120 + 3.5 = 3723.5 seconds. Minutes and seconds are not held below
  // 60, so "0:90:0" gives 5400.
  return static_cast<double>(*hours) * 3600 + static_cast<double>(*minutes) * 60 + *seconds;
}

std::optional<double> stream_duration(const FfprobeStream& stream) {
  if (stream.duration) {
    // A duration field that is present but does not read as a number is passed over, and the tag
    // gets its turn.
    if (auto seconds = parse_f64(*stream.duration)) return seconds;
  }
  if (stream.duration_tag) return parse_clock_duration(*stream.duration_tag);
  return std::nullopt;
}

const FfprobeStream* chosen_audio(const std::vector<FfprobeStream>& streams) {
  // The first audio stream marked as default wins, otherwise the first audio stream, otherwise
  // null. The pointer leads into `streams`, so it holds only while that vector lives and is not
  // changed.
  const FfprobeStream* first = nullptr;
  for (const auto& stream : streams) {
    if (stream.codec_type != "audio") continue;
    if (stream.default_track) return &stream;
    if (!first) first = &stream;
  }
  return first;
}

bool clearly_wrong_container(std::string_view format_name, std::string_view extension) {
  // FFprobe names a family of formats in one text, such as "mov,mp4,m4a,3gp,3g2,mj2", so the tests
  // look for a part of it. Only mix-ups with AVI are reported: a Matroska file named .mp4 gives
  // false, and check_container then logs the mismatch and lets it through. `extension` is compared
  // as given, in lower case and without a dot.
  const std::string name = text::ascii_lower(format_name);
  const bool avi = contains(name, "avi");
  if (extension == "mp4" || extension == "m4v" || extension == "mov")
    return avi && !contains(name, "mp4") && !contains(name, "mov");
  if (extension == "mkv" || extension == "webm")
    return avi && !contains(name, "matroska") && !contains(name, "webm");
  if (extension == "avi")
    return (contains(name, "mp4") || contains(name, "matroska") || contains(name, "webm")) && !avi;
  return false;
}

bool refers_to_other_media(std::string_view format_name) {
  static constexpr std::string_view kReferring[] = {
      "hls", "applehttp", "dash", "concat", "imf", "webm_dash_manifest", "sdp", "rtsp", "rtp"};
  // The names between the commas are compared whole, not as parts of a longer text, so a format
  // whose name merely contains "rtp" or "dash" is not refused. "hls,applehttp" matches on its
  // first name.
  const std::string names = text::ascii_lower(format_name);
  std::string_view rest = names;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    // For the last name `comma` is npos, and substr then takes all that remains. The break below
    // must come before remove_prefix, because npos + 1 wraps to 0 and the loop would not advance.
    const std::string_view name = rest.substr(0, comma);
    for (auto referring : kReferring) {
      if (name == referring) return true;
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

namespace {

// The file itself and its type.
void check_file(const fs::path& path) {
  std::error_code ec;
  // fs::status follows symbolic links, so a link is judged by the file it leads to.
  const fs::file_status status = fs::status(path, ec);
  // Tested before the general error check, which would otherwise report a path that is too long as
  // a file that does not exist.
  if (ec == std::errc::filename_too_long) throw AppError::message("The path is too long.");
  if (ec || !fs::exists(status)) throw AppError::message("That file does not exist.");
  if (!fs::is_regular_file(status)) throw AppError::message("Please choose a video file.");
  // The extension is checked last, so a folder called "clip.mp4" is told to choose a video file
  // rather than passing on its name.
  const std::string ext = path_extension(path);
  if (!from_extension(ext)) throw AppError::message(unsupported_type_message());
}

// FFprobe must be there and start.
void require_ffprobe(const MediaToolsStatus& tools) {
  // Returns quietly when FFprobe is present and runs. inspect_source depends on that to pass the
  // original error on.
  if (!tools.ffprobe.present)
    throw AppError::message(
        "Media tools are not installed. Add FFprobe to src-shell/binaries first.");
  if (!tools.ffprobe.runnable)
    throw AppError::message("Media tools failed to start on this device. Reinstall Velora.");
}

// FFprobe's report on `path`, or the message for why there is none.
FfprobeOutput run_ffprobe(const fs::path& path, const fs::path& ffprobe) {
  std::vector<std::string> argv{ffprobe.string()};
  for (auto& arg : ffprobe_args(path)) argv.push_back(std::move(arg));
  platform::CapturedRun run;
  try {
    run = platform::run_capture(argv);
  } catch (const platform::LaunchError& error) {
    LOG_ERROR(kTarget, "failed to start ffprobe: {}", error.what());
    throw AppError::message("Could not start FFprobe on this device.");
  } catch (const platform::ProcessError& error) {
    LOG_ERROR(kTarget, "failed to start ffprobe: {}", error.what());
    throw AppError::message("Could not start FFprobe on this device.");
  }
  if (!run.status.success()) {
    // The error output may hold arbitrary bytes, for example from a file name, so it is made valid
    // UTF-8 before it goes to the log or into an error.
    const std::string err = text::lossy_utf8(run.err);
    LOG_ERROR(kTarget, "ffprobe failed: {}", err);
    // A tool can be started and still fail before doing its work. That case is recognised from its
    // error output and gets the message about the installation, not the one about a damaged file.
    if (is_tool_launch_failure(err)) {
      throw AppError::with_technical(
          "Media tools failed to start on this device. Reinstall Velora.",
          text::trim_and_cut(err, 800));
    }
    throw AppError::message(
        "Could not read this video. The file may be damaged or use an unsupported codec.");
  }
  try {
    return parse_ffprobe_output(run.out);
  } catch (const json::DecodeError& error) {
    // The details of the parse error go to the log alone; the user gets a general message.
    LOG_ERROR(kTarget, "ffprobe json parse error: {}", error.what());
    throw AppError::message("Could not parse media information from FFprobe.");
  }
}

// Whether FFprobe's view of the container agrees with the name. A playlist or a list of other
// files is never a video of its own, whatever it is called.
void check_container(const FfprobeOutput& report, const std::string& ext) {
  // Without a format name there is nothing to compare, and the file is accepted on its extension.
  if (!report.format || !report.format->format_name) return;
  const std::string& format_name = *report.format->format_name;
  if (refers_to_other_media(format_name)) {
    LOG_WARN(kTarget, "refused format_name={} ext={}", format_name, ext);
    throw AppError::message(unsupported_type_message());
  }
  // A mismatch is always logged but refuses the file only when clearly_wrong_container agrees,
  // because many files play well under a related extension.
  if (!format_name_ok_for_ext(format_name, ext)) {
    LOG_WARN(kTarget, "format_name mismatch ext={} format_name={}", ext, format_name);
    if (clearly_wrong_container(format_name, ext)) {
      throw AppError::message(fmt::format("This file does not look like a {} video. Supported: {}.",
                                          ext, kSupportedTypes));
    }
  }
}

// What the page is told about the file.
VideoMetadata video_metadata(const fs::path& path, const std::string& ext, std::uintmax_t file_size,
                             const FfprobeOutput& report, const FfprobeStream& video,
                             const FfprobeStream* audio) {
  VideoMetadata meta;
  meta.path = platform::display(path);
  // A path that ends in a separator has no file name; the whole displayed path stands in for it.
  meta.file_name = path.has_filename() ? text::lossy_utf8(path.filename().native()) : meta.path;
  std::optional<std::uint64_t> reported_size;
  if (report.format) {
    if (report.format->duration) meta.duration_secs = parse_f64(*report.format->duration);
    if (report.format->size) reported_size = parse_u64(*report.format->size);
    meta.format_name = report.format->format_name;
  }
  // The size FFprobe reports comes first, and the one from the file system serves when it is
  // absent or unreadable.
  meta.file_size_bytes = reported_size ? *reported_size : static_cast<std::uint64_t>(file_size);
  meta.width = video.width;
  meta.height = video.height;
  meta.video_codec = video.codec_name;
  meta.frame_rate = parse_frame_rate(video.avg_frame_rate);
  // The average rate is preferred, and r_frame_rate is used when the average cannot be read, as
  // with "0/0".
  if (!meta.frame_rate) meta.frame_rate = parse_frame_rate(video.r_frame_rate);
  meta.color_transfer = video.color_transfer;
  meta.color_primaries = video.color_primaries;
  if (video.bits_per_raw_sample) {
    // Zero and values above 16 are not taken as a depth, which leaves bit_depth unset so that the
    // pixel format is asked next.
    if (auto bits = parse_u64(*video.bits_per_raw_sample); bits && *bits > 0 && *bits <= 16)
      meta.bit_depth = static_cast<std::uint32_t>(*bits);
  }
  if (!meta.bit_depth && video.pix_fmt) meta.bit_depth = pixel_format_depth(*video.pix_fmt);
  if (video.dolby_vision_base) meta.dolby_vision = dolby_vision_base_name(*video.dolby_vision_base);
  // Set without a test because run_inspection has already refused files that have no video stream.
  meta.has_video = true;
  meta.has_audio = audio != nullptr;
  if (audio) meta.audio_codec = audio->codec_name;
  meta.container = ext;
  return meta;
}

// What the run needs to know of the source's streams.
SourceStreams source_streams(const FfprobeOutput& report, const FfprobeStream& video,
                             const FfprobeStream* audio) {
  SourceStreams streams;
  // Stricter than the rate shown to the page: the run derives the output's rate from this one, so
  // zero, negative and infinite values are passed over. The text is kept rather than the parsed
  // number, so 30000/1001 stays an exact fraction.
  const auto usable_rate = [](const std::optional<std::string>& rate) {
    auto value = parse_frame_rate(rate);
    return value && *value > 0 && std::isfinite(*value);
  };
  if (usable_rate(video.avg_frame_rate)) {
    streams.frame_rate = video.avg_frame_rate;
  } else if (usable_rate(video.r_frame_rate)) {
    streams.frame_rate = video.r_frame_rate;
  }
  streams.video_secs = stream_duration(video);
  for (const auto& stream : report.streams) {
    if (stream.codec_type == "audio") ++streams.audio_tracks;
    // A subtitle stream without an index is left out, since the run selects tracks by stream
    // number. One without a codec name is still listed, with empty text as its codec.
    if (stream.codec_type == "subtitle" && stream.index)
      streams.subtitles.push_back(SubtitleTrack{*stream.index, stream.codec_name.value_or("")});
  }
  if (audio) {
    streams.audio_index = audio->index;
    streams.audio_channels = audio->channels;
    // FFprobe can know the number of channels without a named layout, so the two are recorded
    // separately. Without audio the field keeps its default.
    streams.audio_layout_declared = audio->channel_layout && !audio->channel_layout->empty() &&
                                    *audio->channel_layout != "unknown";
    streams.audio_secs = stream_duration(*audio);
  }
  streams.chapters = report.chapters;
  streams.dolby_vision = video.dolby_vision_base.has_value();
  streams.color_space = video.color_space;
  if (report.format) {
    streams.creation_time = report.format->creation_time;
    streams.dated = report.format->dated;
  }
  return streams;
}

// The whole inspection of a file that passed check_file, with FFprobe at `ffprobe`.
InspectedVideo run_inspection(const fs::path& path, const fs::path& ffprobe) {
  const FfprobeOutput report = run_ffprobe(path, ffprobe);
  const std::string ext = path_extension(path);
  // Checked before the streams are looked at, so a playlist is refused for its type even when
  // FFprobe lists streams for it.
  check_container(report, ext);

  std::error_code ec;
  const std::uintmax_t file_size = fs::file_size(path, ec);
  if (ec) {
    LOG_ERROR(kTarget, "metadata error: {}", ec.message());
    throw AppError::message("Could not read file information.");
  }

  // The first video stream, and the audio track the output will carry.
  const auto video = std::find_if(report.streams.begin(), report.streams.end(),
                                  [](const FfprobeStream& s) { return s.codec_type == "video"; });
  if (video == report.streams.end())
    throw AppError::message("This file has no video stream. Velora needs a video track.");
  const FfprobeStream* audio = chosen_audio(report.streams);
  // `video` and `audio` point into `report`, which therefore has to outlive this statement and
  // stay unchanged until it is done.
  InspectedVideo inspected{video_metadata(path, ext, file_size, report, *video, audio),
                           source_streams(report, *video, audio)};
  // What the run will keep of the subtitles and chapters, by the rule the run follows.
  const ContainerKind kind = container_for_path(path);
  const auto& subtitles = inspected.streams.subtitles;
  inspected.metadata.subtitle_tracks = static_cast<std::uint32_t>(subtitles.size());
  // subtitle_codec_for is asked about each track with the source's own container family. An MP4
  // with one text track and one picture track gives 2 tracks and 1 kept.
  inspected.metadata.subtitles_kept = static_cast<std::uint32_t>(
      std::count_if(subtitles.begin(), subtitles.end(), [kind](const SubtitleTrack& track) {
        return subtitle_codec_for(kind, track.codec).has_value();
      }));
  inspected.metadata.chapters = static_cast<std::uint32_t>(inspected.streams.chapters.size());
  return inspected;
}

// Inspections that succeeded, by the path asked about and the FFprobe that answered, with the
// identities both files had then. The page inspects every file it adds and the run inspects it
// again when it starts: a file left as it was (same device, inode and size, modification and
// change times to the nanosecond, so nothing written to it, renamed over it or touched since)
// gets the same answer without another FFprobe launch. Anything else is inspected afresh; a
// refusal is never remembered.
class InspectionMemo {
 public:
  using Key = std::pair<std::string, std::string>;  // the video's path, FFprobe's path
  // FFprobe's identity is held beside the video's, so replacing the tool also makes earlier
  // answers stale.
  struct Identities {
    platform::FileIdentity video;
    platform::FileIdentity ffprobe;
    bool operator==(const Identities&) const = default;
  };

  std::optional<InspectedVideo> find(const Key& key, const Identities& now) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    // The entry is erased at once because the file it describes is gone; keeping it would take up
    // a place without ever helping this caller.
    if (!(it->second.identities == now)) {
      entries_.erase(it);
      return std::nullopt;
    }
    // Returns a copy made under the lock, so the caller can use it after another thread has
    // replaced or erased the entry.
    return it->second.inspected;
  }

  void remember(const Key& key, const Identities& identities, const InspectedVideo& inspected) {
    std::lock_guard lock(mutex_);
    // Replacing an existing key does not make the map grow, so nothing is evicted then. With 512
    // entries, a new key first removes one and the size stays at 512.
    if (entries_.size() >= kLimit && !entries_.contains(key)) {
      // Full: the entry remembered first makes room.
      auto oldest = entries_.begin();
      for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        // The map is sorted by path, not by age, so the smallest order number has to be searched
        // for. find does not renew that number: an entry's age counts from when it was last
        // remembered, not from when it was last used.
        if (it->second.order < oldest->second.order) oldest = it;
      }
      entries_.erase(oldest);
    }
    entries_.insert_or_assign(key, Entry{identities, inspected, next_order_++});
  }

 private:
  static constexpr std::size_t kLimit = 512;
  struct Entry {
    Identities identities;
    InspectedVideo inspected;
    std::uint64_t order = 0;
  };
  // Guards both entries_ and next_order_; find and remember each hold it for their whole length.
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::uint64_t next_order_ = 0;
};

InspectionMemo& inspection_memo() {
  // A function-local static is built on first use, and the language makes that safe when several
  // threads arrive together. The answers last until the program ends.
  static InspectionMemo memo;
  return memo;
}

std::optional<InspectionMemo::Identities> identities_of(const fs::path& path,
                                                        const fs::path& ffprobe) {
  auto video = platform::file_identity(path);
  auto tool = platform::file_identity(ffprobe);
  // When either file cannot be identified the memo is bypassed altogether: nothing is looked up
  // and nothing is stored.
  if (!video || !tool) return std::nullopt;
  return InspectionMemo::Identities{*video, *tool};
}

// run_inspection, or its earlier answer for the same unchanged file and FFprobe.
InspectedVideo remembered_inspection(const fs::path& path, const fs::path& ffprobe) {
  // The path as asked about: the answer carries it.
  const InspectionMemo::Key key{path.native(), ffprobe.native()};
  // Taken before FFprobe starts, so that a write during the run shows up as a difference
  // afterwards.
  const auto before = identities_of(path, ffprobe);
  if (before) {
    if (auto earlier = inspection_memo().find(key, *before)) {
      LOG_DEBUG(kTarget, "inspection reused path={}", platform::display(path));
      return *std::move(earlier);
    }
  }
  // No lock is held while FFprobe runs, so inspections of different files do not wait for each
  // other. Two threads asking about the same new file may both launch it, and the later answer
  // replaces the earlier one.
  InspectedVideo inspected = run_inspection(path, ffprobe);
  // Remembered only when neither file changed while FFprobe read it.
  if (before && identities_of(path, ffprobe) == before) {
    inspection_memo().remember(key, *before, inspected);
  }
  return inspected;
}

}  // namespace

std::optional<double> decoded_audio_secs(const fs::path& path, const fs::path& ffprobe,
                                         std::uint32_t index, std::optional<double> duration_hint) {
  // The last frames lie within the last few seconds of where the file says it ends, or after.
  constexpr double kTail = 5.0;
  // The length is measured from the frames FFprobe decodes, as the end of the last minus the start
  // of the first, because the duration a file declares can differ from the sound it really holds.
  std::vector<std::string> argv{ffprobe.string(),
                                "-v",
                                "error",
                                "-select_streams",
                                std::to_string(index),
                                "-show_entries",
                                "frame=best_effort_timestamp_time,pkt_duration_time",
                                "-of",
                                "json"};
  // Two intervals are read: the first second, and from 5 seconds before the declared end onwards.
  // A hint of 60 gives "%+1,55.000%". With no usable hint, or one of 10 seconds or less, the whole
  // track is decoded.
  if (duration_hint && std::isfinite(*duration_hint) && *duration_hint > 2 * kTail) {
    argv.insert(argv.end(),
                {"-read_intervals", fmt::format("%+1,{:.3f}%", *duration_hint - kTail)});
  }
  argv.push_back(local_file_argument(path).string());
  platform::CapturedRun run;
  try {
    run = platform::run_capture(argv);
  } catch (const std::exception& error) {
    LOG_WARN(kTarget, "audio length not measured: {}", error.what());
    return std::nullopt;
  }
  if (!run.status.success()) return std::nullopt;
  std::optional<double> start;
  std::optional<double> end;
  try {
    const json::Json report = json::parse_strict(run.out);
    const json::Json* frames =
        json::optional_field(json::as_object(report, "struct FfprobeFrames"), "frames");
    if (!frames) return std::nullopt;
    for (const json::Json& frame : json::as_array(*frames)) {
      const json::Json& object = json::as_object(frame, "struct FfprobeFrame");
      const auto time_text = opt_string(object, "best_effort_timestamp_time");
      const std::optional<double> time = time_text ? parse_f64(*time_text) : std::nullopt;
      if (!time) continue;
      const auto length_text = opt_string(object, "pkt_duration_time");
      // A frame without a readable length counts as 0 seconds long, so its start time can still
      // move the end.
      const double length = length_text ? parse_f64(*length_text).value_or(0.0) : 0.0;
      if (!start) start = *time;  // the first frame decoded, in the first second
      // The largest end is kept rather than the last one, so the order of the frames does not
      // matter. A first frame at 0 and a last one at 59.98 lasting 0.02 give 60 seconds.
      end = std::max(end.value_or(*time + length), *time + length);
    }
  } catch (const json::DecodeError& error) {
    LOG_WARN(kTarget, "audio length not measured: {}", error.what());
    return std::nullopt;
  }
  // A single frame of unknown length gives start equal to end, which is no measurement. Written as
  // a negated comparison, the test also refuses NaN.
  if (!start || !end || !(*end > *start)) return std::nullopt;
  return *end - *start;
}

bool is_hdr(const VideoMetadata& metadata) {
  // Both tags are needed: BT.2020 primaries also occur in SDR video, and it is the PQ (smpte2084)
  // or HLG (arib-std-b67) transfer that makes the picture HDR. A missing tag compares unequal and
  // gives false.
  return metadata.color_primaries == "bt2020" &&
         (metadata.color_transfer == "smpte2084" || metadata.color_transfer == "arib-std-b67");
}

std::optional<std::uint32_t> pixel_format_depth(std::string_view pix_fmt) {
  std::string_view name = pix_fmt;
  // The byte order is cut off so that the depth stands at the end: "yuv420p10le" becomes
  // "yuv420p10", whose trailing digits give 10. "p010le" gives "010", which also reads as 10.
  if (name.ends_with("le") || name.ends_with("be")) name.remove_suffix(2);
  std::size_t digits = name.size();
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') --digits;
  const bool planar_yuv = pix_fmt.starts_with("yuv") || pix_fmt.starts_with("yuvj") ||
                          pix_fmt.starts_with("nv") || pix_fmt.starts_with("gray") ||
                          pix_fmt.starts_with("p0") || pix_fmt.starts_with("p2") ||
                          pix_fmt.starts_with("p4");
  // Formats of other families, such as "gbrp10le", give nothing rather than a guess from their
  // digits.
  if (!planar_yuv) return std::nullopt;
  // No depth written ("yuv420p", "gray") means 8 bits; "nv12" and "nv21" name their layout.
  if (digits == name.size() || pix_fmt.starts_with("nv")) return 8;
  const auto bits = parse_u64(name.substr(digits));
  // Trailing digits outside 8 to 16 are not accepted as a depth: "grayf32le" ends in 32 and gives
  // nothing.
  if (!bits || *bits < 8 || *bits > 16) return std::nullopt;
  return static_cast<std::uint32_t>(*bits);
}

namespace {

// "34000/50000" in units of 1/`unit`: 34000 for 50000; nothing for text of another shape.
std::optional<long long> in_units(const json::Json& object, std::string_view key, double unit) {
  const json::Json* value = json::optional_field(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  auto ratio = parse_frame_rate(value->get<std::string>());
  if (!ratio || !std::isfinite(*ratio) || *ratio < 0) return std::nullopt;
  // Rounded rather than truncated, since a fraction such as 0.68 has no exact binary form and its
  // product could land just below the whole number.
  return std::llround(*ratio * unit);
}

}  // namespace

Hdr10Metadata hdr10_metadata(const fs::path& path, const fs::path& ffprobe) {
  // The interval "%+#1" stops after one packet, so the cost does not grow with the length of the
  // video. The metadata is taken from the first frame that this yields.
  std::vector<std::string> argv{ffprobe.string(),
                                "-v",
                                "error",
                                "-select_streams",
                                "v:0",
                                "-read_intervals",
                                "%+#1",
                                "-show_frames",
                                "-of",
                                "json",
                                local_file_argument(path).string()};
  platform::CapturedRun run;
  try {
    run = platform::run_capture(argv);
  } catch (const std::exception& error) {
    LOG_WARN(kTarget, "hdr metadata not read: {}", error.what());
    // An empty result means that nothing is known, and the caller can go on without this metadata.
    return {};
  }
  if (!run.status.success()) return {};
  Hdr10Metadata out;
  try {
    const json::Json report = json::parse_strict(run.out);
    const json::Json* frames =
        json::optional_field(json::as_object(report, "struct FfprobeFrames"), "frames");
    if (!frames || !frames->is_array() || frames->empty() || !frames->front().is_object())
      return {};
    const json::Json* side_data = json::optional_field(frames->front(), "side_data_list");
    if (!side_data || !side_data->is_array()) return {};
    for (const json::Json& entry : *side_data) {
      if (!entry.is_object()) continue;
      const json::Json* type = json::optional_field(entry, "side_data_type");
      if (!type || !type->is_string()) continue;
      if (*type == "Mastering display metadata") {
        const auto c = [&entry](std::string_view key) { return in_units(entry, key, 50000); };
        // Chromaticities are counted in steps of 1/50000 and luminances in steps of 1/10000 cd/m².
        // A maximum of "10000000/10000", which is 1000 cd/m², becomes 10000000.
        const auto l = [&entry](std::string_view key) { return in_units(entry, key, 10000); };
        auto gx = c("green_x"), gy = c("green_y"), bx = c("blue_x"), by = c("blue_y"),
             rx = c("red_x"), ry = c("red_y"), wx = c("white_point_x"), wy = c("white_point_y"),
             max = l("max_luminance"), min = l("min_luminance");
        // All ten values must be there. A partly filled description is dropped as a whole, because
        // a zero in place of a missing value would describe a different display.
        if (gx && gy && bx && by && rx && ry && wx && wy && max && min) {
          // The order is green, blue, red, white point, with x before y in each pair. Whoever
          // reads these eight numbers depends on it.
          out.master_display =
              MasteringDisplay{{*gx, *gy, *bx, *by, *rx, *ry, *wx, *wy}, *max, *min};
        }
      } else if (*type == "Content light level metadata") {
        const json::Json* max_content = json::optional_field(entry, "max_content");
        const json::Json* max_average = json::optional_field(entry, "max_average");
        // Both light levels are required, and a negative or fractional number fails the test, so
        // the conversion to an unsigned integer below cannot change the value.
        if (max_content && max_content->is_number_unsigned() && max_average &&
            max_average->is_number_unsigned()) {
          out.max_cll =
              ContentLight{max_content->get<std::uint64_t>(), max_average->get<std::uint64_t>()};
        }
      }
    }
  } catch (const json::DecodeError& error) {
    LOG_WARN(kTarget, "hdr metadata not read: {}", error.what());
    return {};
  }
  return out;
}

VideoMetadata inspect_video(const fs::path& path) {
  // Goes through the same inspection and memo, so asking for the metadata first makes a later
  // inspect_source of an unchanged file cheap.
  return inspect_source(path).metadata;
}

InspectedVideo inspect_source(const fs::path& path) {
  // Outside the try block, so a refusal of the path itself goes straight to the caller without the
  // media tools being probed.
  check_file(path);
  // FFprobe is probed only should the inspection fail: a missing or broken FFprobe is then the
  // answer.
  try {
    return remembered_inspection(path, expected_sidecar_path(kFfprobe));
  } catch (const AppError& error) {
    // When FFprobe is missing or broken, require_ffprobe throws and its message replaces the
    // original error; otherwise the bare throw below passes the original on. A cancelled
    // inspection skips the probe, since cancelling says nothing about the tools.
    if (!error.is_cancelled()) require_ffprobe(media_tools_status());
    throw;
  }
}

InspectedVideo inspect_source_with(const fs::path& path, const fs::path& ffprobe) {
  check_file(path);
  // The caller names the FFprobe to use, and errors pass through unchanged without a look at the
  // installed tools. The memo key includes that path, so answers from different FFprobes are kept
  // apart.
  return remembered_inspection(path, ffprobe);
}

}  // namespace velora::media
