/*
 * Builds a support package: a zip with a readme, a metadata file and the newest log files.
 * export_support_zip drives the rest: it checks the target, prepares both texts, writes the
 * archive under a partial name beside the target, and renames it once it is closed.
 * collect_log_files chooses and orders the logs, and append_file_capped adds each one, or only its
 * tail when it is long. A log that fails with an AppError is logged and left out, while a failure
 * of the package itself reaches the caller.
 */
#include "support/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config.hpp"
#include "error.hpp"
#include "logging/log.hpp"
#include "misc/unique_fd.hpp"
#include "platform/paths.hpp"
#include "support/log_dir.hpp"
#include "text/ascii.hpp"
#include "text/os_error.hpp"
#include "text/unicode.hpp"

namespace velora::support {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::support";

// The extension without its dot ("" when there is none).
std::string extension_of(const fs::path& path) {
  // A leading dot does not start an extension: "a.log" gives "log", while a file named just ".log"
  // gives "".
  std::string ext = path.extension().native();
  return ext.empty() ? ext : ext.substr(1);
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // number; it becomes 0 instead.
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

}  // namespace

json::Json SupportZipResult::to_json() const {
  json::Json out = json::Json::object();
  out["zipPath"] = zip_path;
  out["logDir"] = log_dir;
  out["filesIncluded"] = files_included;
  return out;
}

// The values are matched by position, and several are strings, so swapping two could still compile
// and mislabel the metadata. The time comes from the caller so that it can be the same one the zip
// entries carry.
SupportMeta SupportMeta::current(std::uint64_t exported_at_unix) {
  return SupportMeta{config::kProductName,
                     config::kVersion,
                     config::kIdentifier,
                     config::kOs,
                     config::kArch,
                     exported_at_unix,
                     "Local diagnostics only. No video files."};
}

json::Json SupportMeta::to_json() const {
  json::Json out = json::Json::object();
  out["appName"] = app_name;
  out["appVersion"] = app_version;
  out["identifier"] = identifier;
  out["os"] = os;
  out["arch"] = arch;
  out["exportedAtUnix"] = exported_at_unix;
  out["note"] = note;
  return out;
}

// The two placeholders are filled in order, support address first and log folder second. The
// contents list repeats the entry names used by export_support_zip, so the two must change
// together. A literal brace added to this text would have to be doubled for fmt.
std::string readme_text(const std::string& log_folder) {
  return fmt::format(
      "Velora support package\n"
      "=========================\n"
      "\n"
      "Attach this zip to an email to {}.\n"
      "Write the steps you took, in order, until it failed.\n"
      "\n"
      "Contents\n"
      "--------\n"
      "- meta.json \u2014 app version, OS\n"
      "- logs/ \u2014 recent Velora log files from this computer\n"
      "- README.txt \u2014 this file\n"
      "\n"
      "Privacy\n"
      "-------\n"
      "Logs stay on your machine until you send this zip.\n"
      "We do not upload diagnostics automatically.\n"
      "Paths in logs may include folder names from your computer.\n"
      "Video files themselves are never included.\n"
      "\n"
      "Log folder on this device:\n"
      "{}\n",
      config::kSupportEmail, log_folder);
}

// A folder entry is a candidate when it is a regular file (links followed) whose extension is
// log or txt in any ASCII case, or whose UTF-8 name contains "velora" or "Velora". Newest first by
// modification time; files without a readable time last; ties keep the listing order.
std::vector<fs::path> collect_log_files(const fs::path& folder) {
  // The time is read once per file and kept, so that the sort compares fixed values even while
  // logs are being written.
  struct Candidate {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that cannot be opened gives an empty list, and an error midway ends the walk but
  // keeps what was found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const fs::path& path = it->path();
    std::string ext = extension_of(path);
    std::string name = path.filename().native();
    bool log_like = text::is_valid_utf8(ext) &&
                    (text::equals_ascii_ci(ext, "log") || text::equals_ascii_ci(ext, "txt"));
    // This catches rotated files whose extension is a number: "velora.log.1" has the extension "1"
    // and is taken for its name. Only the two spellings match, so "VELORA.1" is left out.
    bool named = text::is_valid_utf8(name) && (name.find("velora") != std::string::npos ||
                                               name.find("Velora") != std::string::npos);
    if (!log_like && !named) continue;
    Candidate candidate{path, std::nullopt};
    auto modified = fs::last_write_time(path, entry_ec);
    if (!entry_ec) candidate.modified = modified;
    found.push_back(std::move(candidate));
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    // Answering false whenever `a` has no time makes two such files equal, as a strict ordering
    // requires. Times of 10, none and 30 come out as 30, 10, none.
    if (!a.modified) return false;
    return !b.modified || *a.modified > *b.modified;
  });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& candidate : found) out.push_back(std::move(candidate.path));
  return out;
}

AppendOutcome append_file_capped(ZipWriter& archive, const std::string& name,
                                 const EntryOptions& options, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw AppError::with_technical("Could not read a log file.", text::errno_text(errno));
  // Tested before the open, because opening a named pipe for reading would block until something
  // opened it for writing.
  if (!S_ISREG(st.st_mode)) return AppendOutcome::Skipped;

  misc::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid())
    throw AppError::with_technical("Could not open a log file.", text::errno_text(errno));

  // The size as the file is now; the entry holds exactly the bytes that existed at this moment.
  struct stat opened {};
  // The log may have grown since the stat above, so the open file's size is preferred and the
  // earlier one serves only if fstat fails.
  std::uint64_t size = ::fstat(fd.get(), &opened) == 0 ? static_cast<std::uint64_t>(opened.st_size)
                                                       : static_cast<std::uint64_t>(st.st_size);
  std::string header;
  std::uint64_t offset = 0;
  std::uint64_t length = size;
  // A file of exactly the limit goes in whole. With a limit of 100, a file of 250 bytes would get
  // offset 150 and length 100. The cut ignores line ends, so the tail may begin in the middle of a
  // line.
  if (size > kLogTailBytes) {
    header = fmt::format("[Velora] Truncated log; showing last {} bytes of {} bytes.\n",
                         kLogTailBytes, size);
    offset = size - kLogTailBytes;
    length = kLogTailBytes;
  }
  // The descriptor moves to the archive here, so this function must not use or close it
  // afterwards.
  archive.add_file_slice(name, std::move(fd), std::move(header), offset, length, options);
  return AppendOutcome::Added;
}

SupportZipResult export_support_zip(const fs::path& target) {
  // Checked before anything is created, so a refused target leaves no folder or file behind. Case
  // does not matter: "report.ZIP" passes.
  std::string ext = extension_of(target);
  if (!text::is_valid_utf8(ext) || !text::equals_ascii_ci(ext, "zip"))
    throw AppError::message("Support export must be a .zip file.");

  // A bare file name such as "report.zip" has no parent, and asking for an empty path to be
  // created would fail.
  if (fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      throw AppError::with_technical("Could not create the folder for the support zip.",
                                     ec.message());
  }

  const fs::path folder = log_dir();
  const std::string folder_text = platform::display(folder);

  // One reading of the clock serves both the metadata and the zip entries, so their times agree.
  const std::uint64_t now = unix_seconds_now();
  std::string meta_text;
  try {
    meta_text = json::dump_pretty(SupportMeta::current(now).to_json());
  } catch (const std::exception& ex) {
    throw AppError::with_technical("Could not build support metadata.", ex.what());
  }
  const std::string readme = readme_text(folder_text);

  fs::path partial = target;
  // "report.zip" becomes "report.zip.partial" in the same folder, which keeps the final rename
  // within one file system.
  partial.replace_extension("zip.partial");
  std::error_code ec;
  // Clears what an earlier interrupted export may have left. The result is not looked at, since
  // the open below reports a path that cannot be used.
  fs::remove(partial, ec);
  misc::UniqueFd created(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!created.valid())
    throw AppError::with_technical("Could not create the support zip file.",
                                   text::errno_text(errno));
  // The open above served to report a failure with its system error; the archive is given the
  // path, not this descriptor.
  created.reset();

  const EntryOptions options = EntryOptions::at(static_cast<std::int64_t>(now));
  ZipWriter archive(partial);
  archive.add_buffer("README.txt", readme, options);
  archive.add_buffer("meta.json", meta_text, options);

  std::vector<fs::path> logs = collect_log_files(folder);
  // The list is newest first, so cutting its end drops the oldest logs and those without a
  // readable time.
  if (logs.size() > kMaxLogFiles) logs.resize(kMaxLogFiles);
  std::uint64_t count = 0;
  for (const fs::path& log : logs) {
    std::string name = log.filename().native();
    std::string entry = text::is_valid_utf8(name) ? "logs/" + name : "logs/log.txt";
    try {
      // The list held only regular files, so a skip here means the path changed its kind since it
      // was collected.
      if (append_file_capped(archive, entry, options, log) == AppendOutcome::Added) {
        ++count;
      } else {
        LOG_WARN(kTarget, "skipped oversized or unreadable log {}", platform::display(log));
      }
    } catch (const AppError& error) {
      // Only AppError is absorbed, so that one unreadable log does not cost the user the package;
      // other exceptions end the export.
      LOG_WARN(kTarget, "could not add log {}: {}", platform::display(log), error.to_string());
    }
  }

  archive.close();

  // rename() replaces an existing package in one step, so the old one stays until the new one is
  // complete and in place.
  fs::rename(partial, target, ec);
  if (ec) {
    std::error_code ignored;
    // A separate error code keeps the rename's own error in `ec` for the message below.
    fs::remove(partial, ignored);
    throw AppError::with_technical("Could not finalize the support zip.", ec.message());
  }

  const std::string target_text = platform::display(target);
  LOG_INFO(kTarget, "support zip written path={} logs_included={}", target_text, count);
  // The 2 stands for README.txt and meta.json: three logs added give 5. Skipped and failed logs
  // are not counted.
  return SupportZipResult{target_text, folder_text, count + 2};
}

}  // namespace velora::support
