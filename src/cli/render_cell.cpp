#include "cli/render_cell.hpp"

#include "platform/json.hpp"
#include "platform/time.hpp"

namespace quorvex::cli {
namespace {

using Json = nlohmann::json;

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

}  // namespace quorvex::cli
