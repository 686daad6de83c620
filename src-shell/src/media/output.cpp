/*
 * Picks an unused output name for a source and speed, and holds it by creating an empty partial
 * file beside it. The whole search runs inside one process-wide lock: it settles the folder,
 * builds a base name from the source's stem and the speed label, then tries numbered variants
 * until one can be reserved. The comparison helpers work on path components, either as written or
 * after the file system has resolved them.
 */
#include "media/output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"
#include "json/json.hpp"
#include "media/formats.hpp"
#include "misc/unique_fd.hpp"
#include "sync/poison_mutex.hpp"
#include "text/os_error.hpp"
#include "text/unicode.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

// Serialises choosing and reserving output names across every run of the process.
sync::PoisonMutex PATH_ALLOC_LOCK;

// Bounds the search, so that a folder full of taken names ends in an error instead of an endless
// loop.
constexpr unsigned kLastNumberedName = 10000;

// Whether anything is at the name: a link counts, dangling or not, since the name is not free.
bool name_taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The text of a name part when it is valid UTF-8 and not empty.
std::optional<std::string> utf8_text(const fs::path& part) {
  const std::string& raw = part.native();
  if (raw.empty() || !text::is_valid_utf8(raw)) return std::nullopt;
  return raw;
}

// The parts of a path that count in a comparison: "a/./b/" gives a and b, while "./a" keeps its
// dot and so differs from "a". A ".." stays as text, since resolving it needs the file system.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& element : path) {
    const std::string& text = element.native();
    // "." counts only as the leading element of a relative path; empty elements come from a
    // trailing separator.
    if (text.empty() || (text == "." && !first)) continue;
    out.push_back(text);
    first = false;
  }
  return out;
}

enum class Reservation { Created, Taken };

Reservation create_partial(const fs::path& partial) {
  // O_EXCL makes the check and the creation one step, which the in-process lock cannot do against
  // other programs writing to the same folder.
  misc::UniqueFd fd(
      ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) {
    int error = errno;
    // Someone else took the name after name_taken looked, so the caller moves on to the next one.
    // Other errors are thrown, since another number would hardly cure them.
    if (error == EEXIST) return Reservation::Taken;
    throw AppError::with_technical("Could not prepare the output file.",
                                   text::os_error_text(error));
  }
  return Reservation::Created;
}

}  // namespace

std::string speed_label(double speed) {
  // Zeros go first and the point second, so whole numbers keep their own zeros: 10 becomes
  // "10.0000", then "10.", then "10".
  std::string label = fmt::format("{:.4f}", speed);
  while (!label.empty() && label.back() == '0') label.pop_back();
  while (!label.empty() && label.back() == '.') label.pop_back();
  return label.empty() ? "0" : label;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return components(a) == components(b);
}

bool paths_equal(const fs::path& a, const fs::path& b) {
  std::error_code ec_a, ec_b;
  // canonical fails for a path that does not exist, so an output not yet written is compared as
  // given, and there a link and its target count as different.
  fs::path canonical_a = fs::canonical(a, ec_a);
  fs::path canonical_b = fs::canonical(b, ec_b);
  if (!ec_a && !ec_b) return same_components(canonical_a, canonical_b);
  return same_components(a, b);
}

fs::path partial_path_for(const fs::path& path) {
  std::string stem = utf8_text(path.stem()).value_or("output");
  std::string ext = "mp4";
  const std::string raw_ext = path.extension().native();
  // Leaves "mp4" in place for a name with no extension or with only a trailing dot.
  if (raw_ext.size() > 1) {
    if (auto text = utf8_text(fs::path(raw_ext.substr(1)))) ext = *text;
  }
  return path.parent_path() / (stem + ".partial." + ext);
}

fs::path unique_output_path(const fs::path& source, const std::optional<fs::path>& output_dir,
                            double speed) {
  fs::path chosen;
  bool locked = PATH_ALLOC_LOCK.run([&] {
    container_for_path(source);
    const std::string ext = output_extension(source);

    fs::path folder;
    if (output_dir) {
      std::error_code ec;
      fs::file_status status = fs::status(*output_dir, ec);
      if (ec == std::errc::filename_too_long) throw AppError::message("The path is too long.");
      if (ec || !fs::exists(status)) throw AppError::message("The output folder does not exist.");
      if (!fs::is_directory(status)) throw AppError::message("The output path is not a folder.");
      folder = *output_dir;
    } else {
      // A bare file name has an empty parent, which stands for the current folder.
      folder = source.has_parent_path() ? source.parent_path() : fs::path(".");
    }

    const std::string stem = utf8_text(source.stem()).value_or("video");
    const std::string base = fmt::format("{}-{}x", stem, speed_label(speed));
    fs::path candidate = folder / fmt::format("{}.{}", base, ext);
    if (same_components(candidate, source))
      candidate = folder / fmt::format("{}-out.{}", base, ext);

    // Tries clip-2x, then clip-2x-1, clip-2x-2 and so on, each with its own partial name.
    for (unsigned n = 1;;) {
      const fs::path partial = partial_path_for(candidate);
      bool free =
          !name_taken(candidate) && !name_taken(partial) && !same_components(candidate, source);
      // The final name must be free too, although only the partial is created: a later rename onto
      // it would replace whatever is there.
      if (free && create_partial(partial) == Reservation::Created) {
        chosen = candidate;
        return;
      }
      candidate = folder / fmt::format("{}-{}.{}", base, n, ext);
      ++n;
      if (n > kLastNumberedName) throw AppError::message("Could not find a free output file name.");
    }
  });
  if (!locked) throw AppError::message("Could not lock output path allocation.");
  return chosen;
}

}  // namespace velora::media
