#include "media/matroska.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

#include "error.hpp"
#include "logging/log.hpp"

namespace velora::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velora::media::matroska";

constexpr std::uint32_t kEbmlHeader = 0x1A45DFA3;
constexpr std::uint32_t kSegment = 0x18538067;
constexpr std::uint32_t kTracks = 0x1654AE6B;
constexpr std::uint32_t kCluster = 0x1F43B675;
constexpr std::uint32_t kTrackEntry = 0xAE;
constexpr std::uint32_t kTrackType = 0x83;
constexpr std::uint32_t kDefaultDuration = 0x23E383;
constexpr std::uint32_t kBlockAdditionMapping = 0x41E4;
constexpr std::uint64_t kVideoTrack = 1;
constexpr std::uint32_t kCrc32 = 0xBF;
constexpr std::uint8_t kVoid = 0xEC;

// FFmpeg writes the tracks before the first cluster, well within this.
constexpr std::size_t kHeadBytes = 1 << 20;

struct Element {
  std::uint32_t id = 0;
  std::size_t start = 0;              // of the ID
  std::size_t size_bytes = 0;         // length of the size field
  std::size_t data = 0;               // first byte of the data
  std::optional<std::uint64_t> size;  // none when the size is unknown
};

// One variable-length EBML number of at most `max_len` bytes: its length, and its value with the
// length marker kept (IDs) or removed (sizes).
std::optional<std::pair<std::size_t, std::uint64_t>> read_vint(
    const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t max_len, bool keep_marker) {
  if (at >= bytes.size() || bytes[at] == 0) return std::nullopt;
  std::size_t len = 1;
  while (!(bytes[at] & (0x80 >> (len - 1)))) ++len;
  if (len > max_len || at + len > bytes.size()) return std::nullopt;
  std::uint64_t value = keep_marker ? bytes[at] : (bytes[at] & (0xFF >> len));
  for (std::size_t i = 1; i < len; ++i) value = (value << 8) | bytes[at + i];
  return std::pair{len, value};
}

std::optional<Element> read_element(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  const auto id = read_vint(bytes, at, 4, true);
  if (!id) return std::nullopt;
  const auto size = read_vint(bytes, at + id->first, 8, false);
  if (!size) return std::nullopt;
  Element element;
  element.id = static_cast<std::uint32_t>(id->second);
  element.start = at;
  element.size_bytes = size->first;
  element.data = at + id->first + size->first;
  const std::uint64_t unknown = (std::uint64_t{1} << (7 * size->first)) - 1;
  if (size->second != unknown) element.size = size->second;
  return element;
}

// The end of an element's data, when it lies within `limit`.
std::optional<std::size_t> end_of(const Element& element, std::size_t limit) {
  if (!element.size || *element.size > limit - element.data) return std::nullopt;
  return element.data + static_cast<std::size_t>(*element.size);
}

// Overwrites the element at `element` with a Void element of the same total length.
void make_void(std::vector<std::uint8_t>& bytes, const Element& element, std::size_t end) {
  const std::size_t total = end - element.start;
  const std::size_t size_len = std::min<std::size_t>(element.data - element.start, 8);
  const std::uint64_t data_len = total - 1 - size_len;
  bytes[element.start] = kVoid;
  for (std::size_t i = 0; i < size_len; ++i)
    bytes[element.start + 1 + i] = static_cast<std::uint8_t>(data_len >> (8 * (size_len - 1 - i)));
  bytes[element.start + 1] |= static_cast<std::uint8_t>(0x80 >> (size_len - 1));
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(element.start + 1 + size_len),
            bytes.begin() + static_cast<std::ptrdiff_t>(end), std::uint8_t{0});
}

// An edit of the Tracks element's children, which lie in [from, to); whether it changed anything.
using TrackEdit =
    std::function<bool(std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to)>;

// An element inside a track entry, with the end of its data.
struct Child {
  Element element;
  std::size_t end = 0;
};

// The children of each track entry among the Tracks children in [from, to).
std::vector<std::vector<Child>> track_entries(const std::vector<std::uint8_t>& bytes,
                                              std::size_t from, std::size_t to) {
  std::vector<std::vector<Child>> entries;
  for (std::size_t at = from; at < to;) {
    const auto entry = read_element(bytes, at);
    const auto entry_end = entry ? end_of(*entry, to) : std::nullopt;
    if (!entry_end) break;
    at = *entry_end;
    if (entry->id != kTrackEntry) continue;
    auto& children = entries.emplace_back();
    for (std::size_t in = entry->data; in < *entry_end;) {
      const auto child = read_element(bytes, in);
      const auto child_end = child ? end_of(*child, *entry_end) : std::nullopt;
      if (!child_end) break;
      children.push_back(Child{*child, *child_end});
      in = *child_end;
    }
  }
  return entries;
}

// An unsigned integer element's value.
std::uint64_t uint_value(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
  std::uint64_t value = 0;
  for (std::size_t i = from; i < to; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Applies `edit` to the Tracks element of the Matroska `file` in place, keeping the CRC-32 that
// covers it current. Whether the edit changed anything.
bool edit_tracks(const fs::path& file, const TrackEdit& edit) {
  std::fstream stream(file, std::ios::in | std::ios::out | std::ios::binary);
  if (!stream) throw AppError::message("Could not write the output file.");
  std::vector<std::uint8_t> bytes(kHeadBytes);
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(stream.gcount()));
  stream.clear();

  const auto header = read_element(bytes, 0);
  const auto header_end = header ? end_of(*header, bytes.size()) : std::nullopt;
  if (!header_end || header->id != kEbmlHeader) return false;
  const auto segment = read_element(bytes, *header_end);
  if (!segment || segment->id != kSegment) return false;
  const std::size_t segment_end = end_of(*segment, bytes.size()).value_or(bytes.size());

  for (std::size_t at = segment->data; at < segment_end;) {
    const auto element = read_element(bytes, at);
    if (!element || element->id == kCluster) break;
    const auto element_end = end_of(*element, segment_end);
    if (!element_end) break;
    if (element->id != kTracks) {
      at = *element_end;
      continue;
    }
    // A CRC-32 first in the Tracks covers everything after it there.
    std::size_t children = element->data;
    std::optional<std::size_t> crc_at;
    if (const auto first = read_element(bytes, children);
        first && first->id == kCrc32 && first->size == 4u) {
      crc_at = first->data;
      children = first->data + 4;
    }
    if (!edit(bytes, children, *element_end)) return false;
    if (crc_at) {
      const uLong crc = crc32(crc32(0L, Z_NULL, 0), bytes.data() + children,
                              static_cast<uInt>(*element_end - children));
      for (std::size_t i = 0; i < 4; ++i)
        bytes[*crc_at + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    }
    stream.seekp(static_cast<std::streamoff>(element->start));
    stream.write(reinterpret_cast<const char*>(bytes.data() + element->start),
                 static_cast<std::streamsize>(*element_end - element->start));
    stream.flush();
    if (!stream) {
      LOG_ERROR(kTarget, "track header not updated: write failed");
      throw AppError::message("Could not write the output file.");
    }
    return true;
  }
  return false;
}

}  // namespace

bool drop_dolby_vision_record(const fs::path& file) {
  return edit_tracks(file, [](std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t to) {
    bool changed = false;
    for (const auto& children : track_entries(bytes, from, to)) {
      for (const Child& child : children) {
        if (child.element.id != kBlockAdditionMapping) continue;
        make_void(bytes, child.element, child.end);
        changed = true;
      }
    }
    return changed;
  });
}

bool scale_video_frame_duration(const fs::path& file, double speed) {
  return edit_tracks(file, [speed](std::vector<std::uint8_t>& bytes, std::size_t from,
                                   std::size_t to) {
    bool changed = false;
    for (const auto& children : track_entries(bytes, from, to)) {
      // The video entry's default duration: its type and duration may come in either order.
      const auto with_id = [&children](std::uint32_t id) {
        return std::find_if(children.begin(), children.end(),
                            [id](const Child& child) { return child.element.id == id; });
      };
      const auto type = with_id(kTrackType);
      const auto duration = with_id(kDefaultDuration);
      if (type == children.end() || duration == children.end() ||
          uint_value(bytes, type->element.data, type->end) != kVideoTrack)
        continue;
      const Element& element = duration->element;
      const std::size_t width = duration->end - element.data;
      const double scaled =
          std::round(static_cast<double>(uint_value(bytes, element.data, duration->end)) / speed);
      // The new value in the same number of bytes (leading zeros are allowed); a value too large
      // for them leaves the duration out, and players take it from the timestamps.
      if (width >= 1 && width <= 8 && scaled >= 1 &&
          (width == 8 || scaled < std::ldexp(1.0, static_cast<int>(8 * width)))) {
        const auto value = static_cast<std::uint64_t>(scaled);
        for (std::size_t i = 0; i < width; ++i)
          bytes[element.data + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
      } else {
        make_void(bytes, element, duration->end);
      }
      changed = true;
    }
    return changed;
  });
}

}  // namespace velora::media
