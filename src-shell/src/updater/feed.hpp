// The update feed document (latest.json) and its publication time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.hpp"
#include "updater/semver.hpp"

namespace velora::updater {

// A point in time with the offset it was written in.
struct DateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::uint32_t nanosecond = 0;
  int offset_seconds = 0;  // east of UTC

  // Parses an RFC 3339 date-time ("2025-03-01T00:05:00Z", "2025-03-01T02:05:00.25+02:00").
  // Throws UpdateError with the reason.
  static DateTime parse_rfc3339(std::string_view text);

  // "2025-03-01 0:05:00.0 +00:00:00": date, hour without leading zero, minutes, seconds, the
  // fraction without trailing zeros (at least one digit) and the offset with seconds.
  std::string to_string() const;
};

// Where to download the archive for one platform and the archive's signature (the base64 text
// of its minisign signature file).
struct PlatformRelease {
  std::string url;
  std::string signature;
};

// What the feed announces.
struct Release {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // The "platforms" object as the feed gives it; an entry is read only when it is asked for.
  std::optional<json::Json> platforms;
  // The top-level entries of a feed without "platforms".
  std::optional<std::string> url;
  std::optional<std::string> signature;

  // Reads a feed document. Throws UpdateError: the JSON reader's text for a document that cannot
  // be read, or a text naming the field that is wrong.
  static Release parse(std::string_view document);

  // The download of this release for a platform target ("linux-x86_64"). Throws UpdateError when
  // the feed has none.
  PlatformRelease for_target(std::string_view target) const;
};

}  // namespace velora::updater
