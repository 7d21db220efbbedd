#include "cli/render_cell.hpp"

#include <optional>

#include "platform/json.hpp"
#include "platform/terminal_text.hpp"
#include "platform/time.hpp"

namespace quorvex::cli {
namespace {

// Pieces of about this size go to a listing's output.
constexpr std::size_t kPiece = std::size_t{64} << 10;

// Longer than any 64-bit integer's text: such a date payload is shown as its text.
constexpr std::size_t kLongestInteger = 24;

// The longest kind name that is shown other than as compact JSON ("number").
constexpr std::size_t kLongestKind = 6;

// A date payload (microseconds since the epoch, a signed 64-bit integer) as RFC 3339 UTC whole
// seconds with "Z"; none for a payload that is no such integer or lies outside the calendar.
std::optional<std::string> render_date(const platform::JsonView& p) {
  if (p.kind() != platform::JsonView::Kind::kNumber || p.text().size() > kLongestInteger) {
    return std::nullopt;
  }
  auto micros = platform::json_int64(p.value());
  if (!micros) return std::nullopt;
  auto instant = platform::UtcDateTime::from_unix_micros(*micros);
  if (!instant) return std::nullopt;
  return platform::format_rfc3339(*instant, platform::SecondsFraction::kNone);
}

// Text longer than this is made terminal-safe piece by piece rather than copied whole.
constexpr std::size_t kSafeWhole = kPiece;

// The length of the longest prefix of `text` not longer than `limit` that ends where a piece may
// be cut: before a byte that continues no sequence begun in the three bytes before it, so that
// neither a character nor an ill-formed part of one is split and each piece reads as it would in
// the whole.
std::size_t safe_cut(std::string_view text, std::size_t limit) {
  if (limit >= text.size()) return text.size();
  std::size_t cut = limit;
  for (std::size_t back = 0; back < 3 && cut > 1; ++back) {
    if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) break;
    --cut;
  }
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    // Four continuation bytes in a row: the last cannot belong to a sequence begun before them.
    return limit;
  }
  return cut;
}

}  // namespace

void render_cell(const platform::JsonView& value, const platform::JsonSink& sink) {
  using Kind = platform::JsonView::Kind;
  switch (value.kind()) {
    case Kind::kNull:
      return;
    case Kind::kString:
      return platform::write_json_string_text(value, sink);
    case Kind::kObject:
      break;
    default:
      return platform::write_json_compact(value, sink);
  }
  auto first = value.first_member();
  if (!first) return sink("empty");
  // A kind name too long to be a known one is never copied.
  const std::string kind = first->name.string_value(kLongestKind).value_or(std::string());
  const platform::JsonView& p = first->value;
  if ((kind == "text" || kind == "json" || kind == "number") && p.is_string()) {
    return platform::write_json_string_text(p, sink);
  }
  if (kind == "bool" && p.kind() == Kind::kBoolean) return sink(p.text());
  if (kind == "date") {
    if (auto date = render_date(p)) return sink(*date);
  }
  // Any other payload, a date that is no 64-bit integer or lies outside the calendar included:
  // compact JSON.
  platform::write_json_compact(p, sink);
}

RowLines::RowLines(std::function<void(std::string_view)> out)
    : out_(std::move(out)), safe_([this](std::string_view piece) { text(piece); }) {}

void RowLines::gathered() {
  if (pending_.size() >= kPiece) flush();
}

void RowLines::text(std::string_view text) {
  // Pieces end where each reads as in the whole, so each can be made safe on its own; a long text
  // is never copied whole.
  while (!text.empty()) {
    const std::size_t cut = safe_cut(text, kSafeWhole);
    pending_ += platform::terminal_safe_line(text.substr(0, cut));
    text.remove_prefix(cut);
    gathered();
  }
}

void RowLines::string(const platform::JsonView& value) {
  platform::write_json_string_text(value, safe_);
}

void RowLines::cell(const platform::JsonView& value) { render_cell(value, safe_); }

void RowLines::separator(std::string_view text) {
  pending_ += text;
  gathered();
}

void RowLines::end_line() { separator("\n"); }

void RowLines::flush() {
  if (!pending_.empty()) out_(pending_);
  pending_.clear();
}

}  // namespace quorvex::cli
