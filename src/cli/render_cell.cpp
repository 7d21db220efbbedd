#include "cli/render_cell.hpp"

#include "platform/json.hpp"
#include "platform/terminal_text.hpp"
#include "platform/time.hpp"

namespace quorvex::cli {
namespace {

using Json = nlohmann::json;

// Pieces of about this size go to a listing's output.
constexpr std::size_t kPiece = std::size_t{64} << 10;

// Longer than any 64-bit integer's text: such a date payload is shown as its text.
constexpr std::size_t kLongestInteger = 24;

std::string compact(const Json& value) { return platform::write_json_compact(value); }

// A date payload: microseconds since the epoch as a signed 64-bit integer.
std::string render_date(const Json& p) {
  auto micros = platform::json_int64(p);
  if (!micros) return compact(p);
  auto instant = platform::UtcDateTime::from_unix_micros(*micros);
  if (!instant) return compact(p);
  return platform::format_rfc3339(*instant, platform::SecondsFraction::kNone);
}

}  // namespace

std::string render_cell(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return compact(value);
  if (value.empty()) return "empty";
  // Objects keep their members in byte order, so the first one is the first in key order.
  const auto first = value.begin();
  const std::string& kind = first.key();
  const Json& p = first.value();
  if ((kind == "text" || kind == "json") && p.is_string()) return p.get<std::string>();
  if (kind == "number" && p.is_string()) return p.get<std::string>();
  if (kind == "bool" && p.is_boolean()) return p.get<bool>() ? "true" : "false";
  if (kind == "date" && platform::is_json_number(p)) return render_date(p);
  return compact(p);
}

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
  const std::string& kind = first->name;
  const platform::JsonView& p = first->value;
  if ((kind == "text" || kind == "json" || kind == "number") && p.is_string()) {
    return platform::write_json_string_text(p, sink);
  }
  if (kind == "bool" && p.kind() == Kind::kBoolean) return sink(p.text());
  if (kind == "date" && p.kind() == Kind::kNumber && p.text().size() <= kLongestInteger) {
    return sink(render_date(p.value()));
  }
  // A longer number is no 64-bit integer: compact JSON, its text.
  platform::write_json_compact(p, sink);
}

RowLines::RowLines(std::function<void(std::string_view)> out)
    : out_(std::move(out)), safe_([this](std::string_view piece) { text(piece); }) {}

void RowLines::gathered() {
  if (pending_.size() >= kPiece) flush();
}

void RowLines::text(std::string_view text) {
  // Pieces end at character boundaries, so each can be made safe on its own.
  pending_ += platform::terminal_safe_line(text);
  gathered();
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
