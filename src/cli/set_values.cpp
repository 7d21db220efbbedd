/*
 * Turns code=value texts into cells of the API's JSON, without I/O. parse_set_assignments splits
 * each text, looks the code up in by_code for its header id and kind, and hands kind and value to
 * convert_set_value, whose cell it stores under the header id. Date cells go through
 * read_set_date, which tries the zoned form and then the naive ones; each naive try starts a new
 * Cursor, so a failed try leaves nothing behind. The first assignment that fails ends the call and
 * no partial map is returned.
 */
#include "cli/set_values.hpp"

#include <fmt/format.h>

#include "cli/env.hpp"
#include "platform/time.hpp"

namespace quorvex::cli {

using platform::Error;
using platform::Result;
using platform::UtcDateTime;

namespace {

// A left-to-right reader over the naive date-time forms.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Between `min` and `max` decimal digits (as many as stand there, up to `max`).
  std::optional<std::int64_t> digits(size_t min, size_t max) {
    std::int64_t value = 0;
    size_t n = 0;
    while (n < max && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++n;
    }
    if (n < min) return std::nullopt;
    return value;
  }
  // A year: up to four digits, or a sign and more digits for years beyond 0..9999.
  std::optional<std::int64_t> year() {
    // A signed year may run to nine digits, which fits easily in 64 bits. An unsigned one stops at
    // four, so "12026-01-01" reads 1202 and then fails at the missing '-', while "+12026-01-01" is
    // read whole.
    if (take('+')) return digits(1, 9);
    if (take('-')) {
      auto v = digits(1, 9);
      if (!v) return std::nullopt;
      return -*v;
    }
    return digits(1, 4);
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

struct NaiveFields {
  std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// The instant of naive UTC fields, with the calendar and the time of day checked. A second of
// 60 (a leap second) is the first second of the next minute.
std::optional<std::int64_t> micros_of(const NaiveFields& f) {
  // The time needs only upper bounds, since digits never yields a negative. The day's range
  // depends on month and year and is left to from_civil.
  if (f.month < 1 || f.month > 12 || f.hour > 23 || f.minute > 59 || f.second > 60) {
    return std::nullopt;
  }
  auto t =
      UtcDateTime::from_civil(f.year, static_cast<unsigned>(f.month), static_cast<unsigned>(f.day),
                              static_cast<unsigned>(f.hour), static_cast<unsigned>(f.minute),
                              static_cast<unsigned>(f.second == 60 ? 59 : f.second));
  if (!t) return std::nullopt;
  if (f.second != 60) return t->unix_micros();
  // from_civil was given 59 for a second of 60, and the missing second is added here: 2016-12-31
  // 23:59:60 becomes 23:59:59 plus 1, which is 2017-01-01 00:00:00.
  auto next = UtcDateTime::from_unix(t->unix_seconds() + 1, 0);
  if (!next) return std::nullopt;
  return next->unix_micros();
}

enum class TimePart { kSeconds, kMinutes, kNone };

// Reads "Y-M-D", then (unless `part` is none) `separator`, "h:m" and, for seconds, ":s"; the
// whole text must be covered.
std::optional<std::int64_t> read_naive(std::string_view text, char separator, TimePart part) {
  Cursor c(text);
  NaiveFields f;
  auto year = c.year();
  if (!year || !c.take('-')) return std::nullopt;
  auto month = c.digits(1, 2);
  if (!month || !c.take('-')) return std::nullopt;
  auto day = c.digits(1, 2);
  if (!day) return std::nullopt;
  f.year = *year;
  f.month = *month;
  f.day = *day;
  if (part != TimePart::kNone) {
    if (!c.take(separator)) return std::nullopt;
    auto hour = c.digits(1, 2);
    if (!hour || !c.take(':')) return std::nullopt;
    auto minute = c.digits(1, 2);
    if (!minute) return std::nullopt;
    f.hour = *hour;
    f.minute = *minute;
    if (part == TimePart::kSeconds) {
      if (!c.take(':')) return std::nullopt;
      auto second = c.digits(1, 2);
      if (!second) return std::nullopt;
      f.second = *second;
    }
  }
  // Leftover text fails the whole form, so "2026-01-31T09:00" is not taken for its date alone when
  // tried with kNone.
  if (!c.done()) return std::nullopt;
  return micros_of(f);
}

// Letter case is ignored for A to Z only; any other word, such as "on" or "2", counts as false and
// is not an error.
bool is_true_word(std::string_view value) {
  std::string lower(value);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "1" || lower == "t" || lower == "y" || lower == "yes" || lower == "true";
}

}  // namespace

std::optional<std::int64_t> read_set_date(std::string_view text) {
  std::string_view t = trim_white_space(text);
  if (auto zoned = platform::parse_rfc3339(t)) return zoned->unix_micros();
  if (auto v = read_naive(t, 'T', TimePart::kSeconds)) return v;
  if (auto v = read_naive(t, ' ', TimePart::kSeconds)) return v;
  if (auto v = read_naive(t, 'T', TimePart::kMinutes)) return v;
  return read_naive(t, 'T', TimePart::kNone);
}

Result<Json> convert_set_value(std::string_view kind, std::string_view value) {
  // Comes before the kinds, so an empty value gives the string "empty" for a date or JSON column
  // too instead of a read error. White space alone is not empty: it stays as text in a text column
  // and fails in a date column.
  if (value.empty()) return Json("empty");
  if (kind == "bool" || kind == "checkbox") return Json{{"bool", is_true_word(value)}};
  if (kind == "date") {
    auto micros = read_set_date(value);
    if (!micros) {
      return std::unexpected(Error(fmt::format(
          "date column: '{}' is not a date the CLI can read. Use `YYYY-MM-DD` (e.g. 2026-01-31), "
          "`YYYY-MM-DD HH:MM:SS`, or an RFC 3339 timestamp (e.g. 2026-01-31T09:00:00+08:00). "
          "Times without a zone are read as UTC.",
          value)));
    }
    return Json{{"date", *micros}};
  }
  if (kind == "json") {
    auto parsed = parse_json(value);
    if (!parsed) {
      return std::unexpected(
          Error(fmt::format("json column: '{}' is not valid JSON (e.g. '{{\"k\":1}}', '[1,2]')",
                            value))
              .caused_by(parsed.error()));
    }
    return Json{{"json", std::move(*parsed)}};
  }
  // Passed on as a string, without parsing, so "12.50" keeps its last zero.
  if (kind == "number") return Json{{"number", std::string(value)}};
  return Json{{"text", std::string(value)}};
}

std::string unknown_column_error(std::string_view code, const ColumnsByCode& by_code) {
  std::string known;
  for (const auto& [known_code, column] : by_code) {
    if (!known.empty()) known += ", ";
    known += known_code;
  }
  return fmt::format("unknown column '{}' (not in sheet schema). Known: {}", code, known);
}

Result<Json> parse_set_assignments(const std::vector<std::string>& assignments,
                                   const ColumnsByCode& by_code) {
  Json values = Json::object();
  for (const std::string& assignment : assignments) {
    // Split at the first '=', so the value may hold more of them: "note=a=b" gives code "note" and
    // value "a=b".
    size_t eq = assignment.find('=');
    if (eq == std::string::npos) {
      return std::unexpected(
          Error(fmt::format("invalid --set '{}': expected code=value", assignment)));
    }
    std::string_view code = trim_white_space(std::string_view(assignment).substr(0, eq));
    // The value is not trimmed as the code is, so spaces typed into a text cell are kept.
    std::string_view value = std::string_view(assignment).substr(eq + 1);
    if (code.empty()) {
      return std::unexpected(
          Error(fmt::format("invalid --set '{}': empty column code", assignment)));
    }
    auto column = by_code.find(std::string(code));
    if (column == by_code.end()) return std::unexpected(Error(unknown_column_error(code, by_code)));
    const auto& [header_id, kind] = column->second;
    auto cell = convert_set_value(kind, value);
    if (!cell) {
      return std::unexpected(std::move(cell).error().context(
          fmt::format("--set {}={} (column '{}' is {})", code, value, code, kind)));
    }
    values[header_id] = std::move(*cell);
  }
  return values;
}

}  // namespace quorvex::cli
