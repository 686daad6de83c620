#include "support/export.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config.hpp"
#include "error.hpp"
#include "logging/log.hpp"
#include "platform/paths.hpp"
#include "support/log_dir.hpp"
#include "text/ascii.hpp"
#include "text/os_error.hpp"
#include "text/unicode.hpp"

namespace velora::support {
namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora_lib::support";
constexpr const char* kWriteFailed = "Could not write the support zip.";

// Failures of the ZIP writer, including reading a log file's content while the archive is
// written: "Could not write the support zip." with the writer's text.
AppError zip_err(zip_t* archive) {
  return AppError::with_technical(kWriteFailed, zip_strerror(archive));
}

AppError zip_err(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  AppError failure = AppError::with_technical(kWriteFailed, zip_error_strerror(&error));
  zip_error_fini(&error);
  return failure;
}

// The extension without its dot ("" when there is none).
std::string extension_of(const fs::path& path) {
  std::string ext = path.extension().native();
  return ext.empty() ? ext : ext.substr(1);
}

std::uint64_t unix_seconds_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

// One log file's entry content: an optional header, then `length` bytes of the file from
// `offset`. Read when the archive is written; the file was opened when the entry was added.
struct LogSlice {
  int fd = -1;
  std::string header;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint64_t pos = 0;
  zip_error_t error{};

  std::uint64_t total() const { return header.size() + length; }

  zip_int64_t read(char* out, std::uint64_t want) {
    std::uint64_t done = 0;
    if (pos < header.size()) {
      std::uint64_t n = std::min<std::uint64_t>(want, header.size() - pos);
      std::memcpy(out, header.data() + pos, n);
      pos += n;
      done += n;
    }
    while (done < want && pos < total()) {
      std::uint64_t body = pos - header.size();
      std::uint64_t n = std::min(want - done, length - body);
      ssize_t got = ::pread(fd, out + done, n, static_cast<off_t>(offset + body));
      if (got < 0) {
        if (errno == EINTR) continue;
        zip_error_set(&error, ZIP_ER_READ, errno);
        return -1;
      }
      if (got == 0) {  // the file was cut short since it was measured
        zip_error_set(&error, ZIP_ER_EOF, 0);
        return -1;
      }
      pos += static_cast<std::uint64_t>(got);
      done += static_cast<std::uint64_t>(got);
    }
    return static_cast<zip_int64_t>(done);
  }
};

zip_int64_t log_slice_source(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* slice = static_cast<LogSlice*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      slice->pos = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return slice->read(static_cast<char*>(data), len);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &slice->error);
      if (!st) return -1;
      zip_stat_init(st);
      st->valid |= ZIP_STAT_SIZE;
      st->size = slice->total();
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&slice->error, data, len);
    case ZIP_SOURCE_FREE:
      if (slice->fd >= 0) ::close(slice->fd);
      zip_error_fini(&slice->error);
      delete slice;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&slice->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Adds a source as the named entry with the package's options; the source is consumed either way.
// Throws zip_err.
void add_entry(zip_t* archive, const std::string& name, zip_source_t* source,
               const EntryOptions& options) {
  if (!source) throw zip_err(archive);
  zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    throw zip_err(archive);
  }
  auto at = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 6) < 0 ||
      zip_file_set_dostime(archive, at, options.dos_time, options.dos_date, 0) < 0) {
    AppError error = zip_err(archive);
    zip_delete(archive, at);
    throw error;
  }
}

// Discards an archive that was not closed, releasing its sources (and their open files).
struct ArchiveGuard {
  zip_t* archive = nullptr;
  ~ArchiveGuard() {
    if (archive) zip_discard(archive);
  }
};

}  // namespace

json::Json SupportZipResult::to_json() const {
  json::Json out = json::Json::object();
  out["zipPath"] = zip_path;
  out["logDir"] = log_dir;
  out["filesIncluded"] = files_included;
  return out;
}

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

EntryOptions EntryOptions::at(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // MS-DOS dates start in 1980; earlier instants become its first day.
  if (!gmtime_r(&t, &tm) || tm.tm_year < 80) return EntryOptions{0, (1 << 5) | 1};
  EntryOptions options;
  options.dos_time =
      static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  options.dos_date =
      static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return options;
}

// A folder entry is a candidate when it is a regular file (links followed) whose extension is
// log or txt in any ASCII case, or whose UTF-8 name contains "velora" or "Velora". Newest first by
// modification time; files without a readable time last; ties keep the listing order.
std::vector<fs::path> collect_log_files(const fs::path& folder) {
  struct Candidate {
    fs::path path;
    std::optional<fs::file_time_type> modified;
  };
  std::vector<Candidate> found;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec) || entry_ec) continue;
    const fs::path& path = it->path();
    std::string ext = extension_of(path);
    std::string name = path.filename().native();
    bool log_like = text::is_valid_utf8(ext) &&
                    (text::equals_ascii_ci(ext, "log") || text::equals_ascii_ci(ext, "txt"));
    bool named = text::is_valid_utf8(name) && (name.find("velora") != std::string::npos ||
                                               name.find("Velora") != std::string::npos);
    if (!log_like && !named) continue;
    Candidate candidate{path, std::nullopt};
    auto modified = fs::last_write_time(path, entry_ec);
    if (!entry_ec) candidate.modified = modified;
    found.push_back(std::move(candidate));
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    if (!a.modified) return false;
    return !b.modified || *a.modified > *b.modified;
  });
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& candidate : found) out.push_back(std::move(candidate.path));
  return out;
}

AppendOutcome append_file_capped(zip_t* archive, const std::string& name,
                                 const EntryOptions& options, const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    throw AppError::with_technical("Could not read a log file.", text::errno_text(errno));
  if (!S_ISREG(st.st_mode)) return AppendOutcome::Skipped;

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw AppError::with_technical("Could not open a log file.", text::errno_text(errno));
  auto* slice = new LogSlice{};
  slice->fd = fd;
  zip_error_init(&slice->error);

  // The size as the file is now; the entry holds exactly the bytes that existed at this moment.
  struct stat opened {};
  std::uint64_t size = ::fstat(fd, &opened) == 0 ? static_cast<std::uint64_t>(opened.st_size)
                                                 : static_cast<std::uint64_t>(st.st_size);
  if (size > kLogTailBytes) {
    slice->header = fmt::format("[Velora] Truncated log; showing last {} bytes of {} bytes.\n",
                                kLogTailBytes, size);
    slice->offset = size - kLogTailBytes;
    slice->length = kLogTailBytes;
  } else {
    slice->length = size;
  }

  zip_source_t* source = zip_source_function(archive, log_slice_source, slice);
  if (!source) {
    ::close(fd);
    zip_error_fini(&slice->error);
    delete slice;
    throw zip_err(archive);
  }
  add_entry(archive, name, source, options);
  return AppendOutcome::Added;
}

SupportZipResult export_support_zip(const fs::path& target) {
  std::string ext = extension_of(target);
  if (!text::is_valid_utf8(ext) || !text::equals_ascii_ci(ext, "zip"))
    throw AppError::message("Support export must be a .zip file.");

  if (fs::path parent = target.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
      throw AppError::with_technical("Could not create the folder for the support zip.",
                                     ec.message());
  }

  const fs::path folder = log_dir();
  const std::string folder_text = platform::display(folder);

  const std::uint64_t now = unix_seconds_now();
  std::string meta_text;
  try {
    meta_text = json::dump_pretty(SupportMeta::current(now).to_json());
  } catch (const std::exception& ex) {
    throw AppError::with_technical("Could not build support metadata.", ex.what());
  }
  const std::string readme = readme_text(folder_text);

  fs::path partial = target;
  partial.replace_extension("zip.partial");
  std::error_code ec;
  fs::remove(partial, ec);
  int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0)
    throw AppError::with_technical("Could not create the support zip file.",
                                   text::errno_text(errno));
  ::close(fd);

  const EntryOptions options = EntryOptions::at(static_cast<std::int64_t>(now));
  int open_error = 0;
  ArchiveGuard guard{zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &open_error)};
  if (!guard.archive) throw zip_err(open_error);
  zip_t* archive = guard.archive;

  // The buffers of README.txt and meta.json stay alive until the archive is closed.
  add_entry(archive, "README.txt", zip_source_buffer(archive, readme.data(), readme.size(), 0),
            options);
  add_entry(archive, "meta.json", zip_source_buffer(archive, meta_text.data(), meta_text.size(), 0),
            options);

  std::vector<fs::path> logs = collect_log_files(folder);
  if (logs.size() > kMaxLogFiles) logs.resize(kMaxLogFiles);
  std::uint64_t count = 0;
  for (const fs::path& log : logs) {
    std::string name = log.filename().native();
    std::string entry = text::is_valid_utf8(name) ? "logs/" + name : "logs/log.txt";
    try {
      if (append_file_capped(archive, entry, options, log) == AppendOutcome::Added) {
        ++count;
      } else {
        LOG_WARN(kTarget, "skipped oversized or unreadable log {}", platform::display(log));
      }
    } catch (const AppError& error) {
      LOG_WARN(kTarget, "could not add log {}: {}", platform::display(log), error.to_string());
    }
  }

  if (zip_close(archive) < 0) throw zip_err(archive);
  guard.archive = nullptr;

  // rename() replaces an existing package in one step, so the old one stays until the new one is
  // complete and in place.
  fs::rename(partial, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw AppError::with_technical("Could not finalize the support zip.", ec.message());
  }

  const std::string target_text = platform::display(target);
  LOG_INFO(kTarget, "support zip written path={} logs_included={}", target_text, count);
  return SupportZipResult{target_text, folder_text, count + 2};
}

}  // namespace velora::support
