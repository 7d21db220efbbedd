// Number, date and json conversions of the cell codecs.
#include "types/cell_codec_detail.hpp"

#include <fmt/format.h>

#include "platform/cbor/error.hpp"
#include "platform/json.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::types::cell_detail {

// Converts number, date and JSON payloads for the cell codecs, handing failures back as an empty
// optional or a plain message so that each codec can wrap them in its own error type. For numbers,
// the first notation whose parser accepts the text decides the value.
std::optional<platform::Decimal> parse_number_text(std::string_view text) {
  if (auto d = platform::Decimal::parse(text)) return *d;
  if (auto d = platform::Decimal::parse_scientific(text)) return *d;
  return std::nullopt;
}

std::string invalid_number_message(std::string_view text) {
  return fmt::format(
      "invalid value: string {}, expected a Decimal type representing a fixed-point number",
      platform::cbor::debug_quote(text));
}

std::expected<DateTime, std::string> date_from_micros(int64_t micros) {
  auto t = DateTime::from_unix_micros(micros);
  if (!t) return std::unexpected(t.error().message());
  return *t;
}

std::string json_text(const nlohmann::json& value) {
  std::string out;
  out.reserve(128);
  platform::write_json_compact(value, out);
  return out;
}

std::expected<nlohmann::json, std::string> parse_json(std::string_view text) {
  auto v = platform::read_json(text);
  if (!v) return std::unexpected(v.error().message());
  return std::move(*v);
}

std::expected<void, std::string> check_json(std::string_view text) {
  // The `platform::` qualifier is needed: inside this namespace a bare `check_json` would find
  // this function and call itself without end.
  auto v = platform::check_json(text);
  if (!v) return std::unexpected(v.error().message());
  return {};
}

}  // namespace quorvex::types::cell_detail
