// The display text of a cell worked out from the value the exact reader builds, written as plainly
// as the table of cell forms reads: the oracle against which the program's own rendering, made
// from an answer's text, is checked by the tests and fuzz targets.
#pragma once

#include <string>

#include "platform/json.hpp"
#include "platform/time.hpp"

namespace quorvex::testing {

inline std::string render_cell_oracle(const platform::Json& value) {
  auto compact = [](const platform::Json& v) { return platform::write_json_compact(v); };
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return compact(value);
  if (value.empty()) return "empty";
  // Objects keep their members in byte order, so the first one is the first in key order.
  const auto first = value.begin();
  const std::string& kind = first.key();
  const platform::Json& p = first.value();
  if ((kind == "text" || kind == "json" || kind == "number") && p.is_string()) {
    return p.get<std::string>();
  }
  if (kind == "bool" && p.is_boolean()) return p.get<bool>() ? "true" : "false";
  if (kind == "date" && platform::is_json_number(p)) {
    auto micros = platform::json_int64(p);
    if (!micros) return compact(p);
    auto instant = platform::UtcDateTime::from_unix_micros(*micros);
    if (!instant) return compact(p);
    return platform::format_rfc3339(*instant, platform::SecondsFraction::kNone);
  }
  return compact(p);
}

}  // namespace quorvex::testing
