/*
 * Turns the text of an update feed into a Release and picks one platform's download out of it.
 * Release::parse reads the JSON and keeps either the `platforms` object or the top-level url and
 * signature. Release::for_target reads a single entry of that object later, so a malformed entry
 * for another platform does not fail the parse. DateTime::parse_rfc3339 walks the date with a
 * DateReader and checks the calendar ranges once the whole text has the right shape.
 */
#include "updater/feed.hpp"

#include <fmt/format.h>

#include "updater/error.hpp"

namespace velora::updater {

namespace {

// A cursor over the date text: a read consumes what it expects or throws with the byte position.
// It holds only a view, so the text must outlive it.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  // Reads exactly `count` ASCII digits, without sign or space: "07" gives 0 * 10 + 7 = 7, while
  // "7-" fails at the '-'.
  int digits(std::size_t count, const char* what) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9')
        throw UpdateError(
            fmt::format("expected {} digits of the {} at byte {}", count, what, pos_));
      value = value * 10 + (text_[pos_++] - '0');
    }
    return value;
  }

  void literal(std::string_view accepted, const char* what) {
    if (pos_ >= text_.size() || accepted.find(text_[pos_]) == std::string_view::npos)
      throw UpdateError(fmt::format("expected {} at byte {}", what, pos_));
    ++pos_;
  }

  bool peek(std::string_view accepted) const {
    return pos_ < text_.size() && accepted.find(text_[pos_]) != std::string_view::npos;
  }

  // Has no bounds check of its own: call it only after peek() has returned true.
  char next() { return text_[pos_++]; }
  bool done() const { return pos_ == text_.size(); }
  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must already be within 1 to 12, as it indexes the table. February 2024 gives 29;
// February 1900 gives 28, because 1900 divides by 100 but not by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

void in_range(int value, int low, int high, const char* what) {
  if (value < low || value > high)
    throw UpdateError(fmt::format("the {} {} is out of range", what, value));
}

}  // namespace

DateTime DateTime::parse_rfc3339(std::string_view text) {
  DateReader in(text);
  DateTime t;
  t.year = in.digits(4, "year");
  in.literal("-", "'-'");
  t.month = in.digits(2, "month");
  in.literal("-", "'-'");
  t.day = in.digits(2, "day");
  in.literal("Tt", "'T'");
  t.hour = in.digits(2, "hour");
  in.literal(":", "':'");
  t.minute = in.digits(2, "minute");
  in.literal(":", "':'");
  t.second = in.digits(2, "second");
  if (in.peek(".")) {
    in.next();
    if (!in.peek("0123456789"))
      throw UpdateError(fmt::format("expected a digit of the fraction at byte {}", in.pos()));
    // The first digit is worth 100,000,000 ns and each further one a tenth of that: ".25" adds
    // 200,000,000 and 50,000,000. After nine digits the scale is 0, so longer fractions are cut
    // off, not rounded.
    std::uint32_t scale = 100'000'000;
    while (in.peek("0123456789")) {
      const int digit = in.next() - '0';
      t.nanosecond += static_cast<std::uint32_t>(digit) * scale;  // digits past the 9th drop
      scale /= 10;
    }
  }
  if (in.peek("Zz")) {
    in.next();
  } else {
    if (!in.peek("+-"))
      throw UpdateError(fmt::format("expected 'Z' or an offset at byte {}", in.pos()));
    const int sign = in.next() == '-' ? -1 : 1;
    const int hours = in.digits(2, "offset hour");
    in.literal(":", "':'");
    const int minutes = in.digits(2, "offset minute");
    in_range(hours, 0, 23, "offset hour");
    in_range(minutes, 0, 59, "offset minute");
    // "-05:30" gives -1 * (5 * 3600 + 30 * 60) = -19800. The other fields stay in local time as
    // written; nothing is converted to UTC.
    t.offset_seconds = sign * (hours * 3600 + minutes * 60);
  }
  if (!in.done())
    throw UpdateError(fmt::format("unexpected trailing characters at byte {}", in.pos()));
  // The month goes first because days_in_month indexes its table with it. A second of 60, RFC
  // 3339's leap second, is refused.
  in_range(t.month, 1, 12, "month");
  in_range(t.day, 1, days_in_month(t.year, t.month), "day");
  in_range(t.hour, 0, 23, "hour");
  in_range(t.minute, 0, 59, "minute");
  in_range(t.second, 0, 59, "second");
  return t;
}

std::string DateTime::to_string() const {
  // The padding keeps the place value: 250,000,000 ns becomes "250000000" and then "25", but 5,000
  // ns becomes "000005". One digit stays, so zero prints as "0".
  std::string fraction = fmt::format("{:09}", nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  const int offset = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year, month, day,
                     hour, minute, second, fraction, offset_seconds < 0 ? '-' : '+', offset / 3600,
                     offset / 60 % 60, offset % 60);
}

Release Release::parse(std::string_view document) {
  json::Json doc;
  try {
    doc = json::parse_strict(document);
    json::as_object(doc, "a release object");
  } catch (const json::DecodeError& ex) {
    throw UpdateError(ex.what());
  }

  Release release;
  const json::Json* version = json::optional_field(doc, "version");
  if (!version) version = json::optional_field(doc, "name");
  if (!version) throw UpdateError("missing field `version`");
  try {
    std::string text = json::as_string(*version);
    // Strips every leading 'v', so "v1.2.3" is parsed as "1.2.3". Text of nothing but 'v' gives
    // npos, which substr would answer with std::out_of_range, so an empty string is passed
    // instead.
    const std::size_t start = text.find_first_not_of('v');
    release.version = Version::parse(start == std::string::npos ? "" : text.substr(start));
  } catch (const json::DecodeError& ex) {
    throw UpdateError(fmt::format("invalid value for `version`: {}", ex.what()));
  } catch (const UpdateError& ex) {
    throw UpdateError(fmt::format("invalid value for `version`: {}", ex.text()));
  }

  auto optional_text = [&doc](std::string_view key) -> std::optional<std::string> {
    const json::Json* value = json::optional_field(doc, key);
    if (!value) return std::nullopt;
    try {
      return json::as_string(*value);
    } catch (const json::DecodeError& ex) {
      throw UpdateError(fmt::format("invalid value for `{}`: {}", key, ex.what()));
    }
  };
  release.notes = optional_text("notes");
  if (auto date = optional_text("pub_date")) {
    try {
      release.pub_date = DateTime::parse_rfc3339(*date);
    } catch (const UpdateError& ex) {
      throw UpdateError(fmt::format("invalid value for `pub_date`: {}", ex.text()));
    }
  }
  // With `platforms` present the top-level url and signature are not read, and only the object's
  // own type is checked here.
  if (const json::Json* platforms = json::optional_field(doc, "platforms")) {
    if (!platforms->is_object())
      throw UpdateError(fmt::format("invalid value for `platforms`: {}, expected a map",
                                    json::describe(*platforms)));
    release.platforms = *platforms;
  } else {
    release.url = optional_text("url");
    release.signature = optional_text("signature");
  }
  return release;
}

PlatformRelease Release::for_target(std::string_view target) const {
  std::optional<std::string> url = this->url;
  std::optional<std::string> signature = this->signature;
  // A platform entry replaces both top-level values, even with nothing: an entry without
  // `signature` fails below rather than borrowing the top-level one.
  if (platforms) {
    auto entry = platforms->find(target);
    if (entry == platforms->end())
      throw UpdateError(fmt::format(
          "the platform `{}` was not found in the response `platforms` object", target));
    if (!entry->is_object())
      throw UpdateError(fmt::format("invalid value for platform `{}`: {}, expected a map", target,
                                    json::describe(*entry)));
    auto text = [&](const char* key) -> std::optional<std::string> {
      const json::Json* value = json::optional_field(*entry, key);
      if (!value) return std::nullopt;
      if (!value->is_string())
        throw UpdateError(
            fmt::format("invalid value for `{}` of platform `{}`: {}, expected a string", key,
                        target, json::describe(*value)));
      return value->get<std::string>();
    };
    url = text("url");
    signature = text("signature");
  }
  if (!url) throw UpdateError("the `url` field was not set on the updater response");
  if (!signature) throw UpdateError("the `signature` field was not set on the updater response");
  return PlatformRelease{*url, *signature};
}

}  // namespace velora::updater
