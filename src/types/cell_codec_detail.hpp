// Conversions shared by the CBOR and compact-binary cell codecs: number texts, date counts and
// json payload texts. Private to the cell codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/decimal.hpp"
#include "types/id_codec.hpp"
#include "types/value.hpp"

namespace quorvex::types::cell_detail {

using types::kIdListReserve;

// Plain notation first (with its lenient exponent reading), then exact exponent notation.
std::optional<platform::Decimal> parse_number_text(std::string_view text);
// "invalid value: string \"…\", expected a Decimal type representing a fixed-point number".
std::string invalid_number_message(std::string_view text);

// The instant of a stored microsecond count, or "value is not a legal timestamp: {}".
std::expected<DateTime, std::string> date_from_micros(int64_t micros);

// The compact JSON text of a json payload (members in byte order), rendered into a buffer that
// starts at 128 bytes.
std::string json_text(const nlohmann::json& value);
// One JSON document, or the JSON reader's message.
std::expected<nlohmann::json, std::string> parse_json(std::string_view text);
// Whether `parse_json` reads `text`, with the same message, building nothing.
std::expected<void, std::string> check_json(std::string_view text);

}  // namespace quorvex::types::cell_detail
