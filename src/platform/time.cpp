/*
 * Converts between a signed count of time since 1970-01-01 UTC, calendar fields and RFC 3339 text.
 * The checked factories refuse input outside the legal range and split a count into whole seconds
 * plus a nanosecond part that is never negative, so times before 1970 need floor division. Parsing
 * reads the text from left to right, has `from_civil` check the fields, then removes the zone
 * offset and has `from_unix` check the range again. Formatting goes the other way, from the stored
 * UTC value, and drops digits rather than rounding.
 */
#include "platform/time.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace quorvex::platform {

// The inverse of `days_from_civil`.
CivilDate civil_from_days(int64_t days) {
  // Moves day 0 from 1970-01-01 to 0000-03-01. With years starting in March the leap day comes
  // last, so it does not disturb the month arithmetic below. Day 0 becomes 719468, which gives era
  // 4, day 135080 of the era, year 369 of it, day 306 of that year, and so 1970-01-01.
  days += 719468;
  // The calendar repeats every 400 years, which is 146097 days. Flooring keeps `doe` within 0 to
  // 146096 for negative days too.
  const int64_t era = floor_div(days, 146097);
  const int64_t doe = days - era * 146097;
  // Takes out the leap days so that each year counts 365. The last term matters only on the era's
  // final day, 146096, which would otherwise give year 400 instead of 399.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Counts months from March as 0. Five months from March hold 153 days (31, 30, 31, 30, 31), so
  // day 306 gives month 10, January.
  const int64_t mp = (5 * doy + 2) / 153;
  const unsigned day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year but belong to the next civil year.
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

std::string format_rfc3339_micros(int64_t micros) {
  // Counts outside the legal range are written as the nearest end of it.
  const int64_t legal = std::clamp(micros, UtcDateTime::kMinMicros, UtcDateTime::kMaxMicros);
  // The dereference relies on the clamp: `from_unix_micros` fails only outside these same two
  // bounds.
  return format_rfc3339(*UtcDateTime::from_unix_micros(legal), SecondsFraction::kMicros);
}

unsigned days_in_month(int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // With 0 days, no day number from 1 up can fit an invalid month.
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

std::expected<UtcDateTime, TimeError> UtcDateTime::from_unix_micros(int64_t micros) {
  if (micros < kMinMicros || micros > kMaxMicros) {
    return std::unexpected(TimeError(TimeError::Kind::kOutOfRange,
                                     fmt::format("value is not a legal timestamp: {}", micros)));
  }
  // -1 microsecond becomes second -1 with 999'999'000 nanoseconds. Truncating division would give
  // a negative remainder, which the unsigned field cannot hold.
  return UtcDateTime(floor_div(micros, 1'000'000),
                     static_cast<uint32_t>(floor_mod(micros, 1'000'000)) * 1'000);
}

std::expected<UtcDateTime, TimeError> UtcDateTime::from_unix(int64_t seconds, uint32_t nanos) {
  if (nanos > 999'999'999) {
    return std::unexpected(
        TimeError(TimeError::Kind::kInvalid, fmt::format("nanoseconds {} out of range", nanos)));
  }
  if (seconds < kMinSeconds || seconds > kMaxSeconds) {
    return std::unexpected(
        TimeError(TimeError::Kind::kOutOfRange,
                  fmt::format("value is not a legal timestamp: {} seconds", seconds)));
  }
  return UtcDateTime(seconds, nanos);
}

std::expected<UtcDateTime, TimeError> UtcDateTime::from_civil(int64_t year, unsigned month,
                                                              unsigned day, unsigned hour,
                                                              unsigned minute, unsigned second,
                                                              uint32_t nanos) {
  // Bounds far outside the legal range keep the day arithmetic from overflowing.
  if (year < -1'000'000 || year > 1'000'000) {
    return std::unexpected(
        TimeError(TimeError::Kind::kOutOfRange, fmt::format("year {} out of range", year)));
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
    return std::unexpected(TimeError(
        TimeError::Kind::kInvalid, fmt::format("no such date: {}-{:02}-{:02}", year, month, day)));
  }
  if (hour > 23 || minute > 59 || second > 59 || nanos > 999'999'999) {
    return std::unexpected(TimeError(
        TimeError::Kind::kInvalid,
        fmt::format("no such time: {:02}:{:02}:{:02}.{:09}", hour, minute, second, nanos)));
  }
  // The checks above must come first: they keep every field small, so this sum stays far inside 64
  // bits.
  const int64_t seconds =
      days_from_civil(year, month, day) * 86'400 + hour * 3600 + minute * 60 + second;
  if (seconds < kMinSeconds || seconds > kMaxSeconds) {
    return std::unexpected(
        TimeError(TimeError::Kind::kOutOfRange, fmt::format("year {} out of range", year)));
  }
  return UtcDateTime(seconds, nanos);
}

UtcDateTime UtcDateTime::now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Built directly, without the range check of the factories.
  return UtcDateTime(floor_div(ns, 1'000'000'000),
                     static_cast<uint32_t>(floor_mod(ns, 1'000'000'000)));
}

std::string format_rfc3339(const UtcDateTime& t, SecondsFraction fraction, ZoneStyle zone) {
  const CivilDate d = t.date();
  std::string out;
  out.reserve(40);
  if (d.year >= 0 && d.year <= 9999) {
    fmt::format_to(std::back_inserter(out), "{:04}", d.year);
  } else {
    // The sign counts towards the width of five: year -5 is written `-0005` and 10000 `+10000`.
    // `parse_rfc3339` takes four bare digits and does not read this form back.
    fmt::format_to(std::back_inserter(out), "{:+05}", d.year);
  }
  fmt::format_to(std::back_inserter(out), "-{:02}-{:02}T{:02}:{:02}:{:02}", d.month, d.day,
                 t.hour(), t.minute(), t.second());
  const uint32_t ns = t.nanos();
  switch (fraction) {
    case SecondsFraction::kNone:
      break;
    case SecondsFraction::kAuto:
      // Picks the shortest of no, three, six or nine digits that loses nothing: 500'000'000 gives
      // `.500`, 120'000 gives `.000120`.
      if (ns == 0) break;
      if (ns % 1'000'000 == 0) {
        fmt::format_to(std::back_inserter(out), ".{:03}", ns / 1'000'000);
      } else if (ns % 1'000 == 0) {
        fmt::format_to(std::back_inserter(out), ".{:06}", ns / 1'000);
      } else {
        fmt::format_to(std::back_inserter(out), ".{:09}", ns);
      }
      break;
    case SecondsFraction::kMillis:
      // Truncates, so 999'999'999 gives `.999` and never carries into the seconds already written.
      fmt::format_to(std::back_inserter(out), ".{:03}", ns / 1'000'000);
      break;
    case SecondsFraction::kMicros:
      fmt::format_to(std::back_inserter(out), ".{:06}", ns / 1'000);
      break;
    case SecondsFraction::kNanos:
      fmt::format_to(std::back_inserter(out), ".{:09}", ns);
      break;
  }
  out += zone == ZoneStyle::kZ ? "Z" : "+00:00";
  return out;
}

namespace {

// A cursor over RFC 3339 text; every reader advances only on success.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  bool digits(std::size_t count, unsigned& value) {
    if (pos_ + count > text_.size()) return false;
    unsigned v = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Set only once all digits are read, so a failed call leaves `value` untouched.
    value = v;
    pos_ += count;
    return true;
  }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool any_of(std::string_view set, char& c) {
    if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
      c = text_[pos_++];
      return true;
    }
    return false;
  }
  // One or more digits as nanoseconds; digits beyond the ninth are read and dropped.
  bool fraction(uint32_t& nanos) {
    const std::size_t start = pos_;
    uint32_t v = 0;
    std::size_t n = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      // Stopping at nine digits keeps `v` at most 999'999'999, which fits 32 bits.
      if (n < 9) {
        v = v * 10 + static_cast<uint32_t>(text_[pos_] - '0');
        ++n;
      }
      ++pos_;
    }
    if (pos_ == start) return false;
    // Scales a short fraction up to nanoseconds: `.5` reads as 5 and becomes 500'000'000.
    for (; n < 9; ++n) v *= 10;
    nanos = v;
    return true;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<UtcDateTime, TimeError> parse_rfc3339(std::string_view text) {
  auto syntax = [&] {
    return std::unexpected(TimeError(TimeError::Kind::kSyntax,
                                     fmt::format("'{}' is not an RFC 3339 date-time", text)));
  };
  Rfc3339Reader r(text);
  unsigned year, month, day, hour, minute, second;
  char sep;
  // Each reader starts where the one before stopped, so the order is the grammar. Passing the
  // whole chain also means that every field has been set.
  if (!r.digits(4, year) || !r.literal('-') || !r.digits(2, month) || !r.literal('-') ||
      !r.digits(2, day) || !r.any_of("Tt ", sep) || !r.digits(2, hour) || !r.literal(':') ||
      !r.digits(2, minute) || !r.literal(':') || !r.digits(2, second)) {
    return syntax();
  }
  uint32_t nanos = 0;
  // The fraction is optional, but a point must have at least one digit after it.
  if (r.literal('.') && !r.fraction(nanos)) return syntax();
  int64_t offset_seconds = 0;
  char zone;
  if (!r.any_of("Zz+-", zone)) return syntax();
  if (zone == '+' || zone == '-') {
    unsigned oh, om;
    if (!r.digits(2, oh) || !r.literal(':') || !r.digits(2, om)) return syntax();
    if (oh > 23 || om > 59) {
      return std::unexpected(TimeError(TimeError::Kind::kInvalid,
                                       fmt::format("'{}' has an offset out of range", text)));
    }
    // The cast comes before the sign, since negating the unsigned sum would wrap.
    offset_seconds = static_cast<int64_t>(oh * 3600 + om * 60) * (zone == '-' ? -1 : 1);
  }
  if (!r.at_end()) return syntax();

  // A leap second is folded into the next minute's first second.
  const bool leap = second == 60;
  // `from_civil` refuses second 60, so 59 is passed and the missing second added below: 23:59:60Z
  // becomes 00:00:00Z of the next day.
  auto base = UtcDateTime::from_civil(year, month, day, hour, minute, leap ? 59 : second, nanos);
  if (!base) {
    return std::unexpected(
        TimeError(base.error().kind(),
                  fmt::format("'{}' is not a valid date-time: {}", text, base.error().message())));
  }
  // Four-digit years stay far inside the legal range after any offset.
  return UtcDateTime::from_unix(base->unix_seconds() + (leap ? 1 : 0) - offset_seconds,
                                base->nanos());
}

}  // namespace quorvex::platform
