// Cell kinds, value equality and the JSON exchange form of cell values.
#include "types/value.hpp"

#include <fmt/format.h>

#include <cmath>

#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace quorvex::types {
namespace {

using Json = nlohmann::json;

std::vector<std::string_view> all_kind_names() {
  return {kCellKindNames.begin(), kCellKindNames.end()};
}

// The explicit array makes an empty list come out as [], since a default-constructed JSON value
// would stay null.
template <class Id>
Json id_list_to_json(const std::vector<Id>& ids) {
  Json out = Json::array();
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

// Order and duplicates are kept as given. The first item that is not a valid id ends the read with
// that item's own error, and the ids read before it are dropped.
template <class Id>
std::expected<std::vector<Id>, ExchangeError> id_list_from_json(const Json& value) {
  if (!value.is_array()) return std::unexpected(ExchangeError::invalid_type(value, "a sequence"));
  std::vector<Id> out;
  out.reserve(value.size());
  for (const auto& item : value) {
    auto id = id_from_json<Id>(item);
    if (!id) return std::unexpected(std::move(id).error());
    out.push_back(*id);
  }
  return out;
}

// Only a JSON string is accepted, so a bare 1.5 is refused; the digits thus never pass through a
// double on their way to Decimal.
std::expected<Decimal, ExchangeError> number_from_json(const Json& value) {
  if (!value.is_string()) return std::unexpected(ExchangeError::invalid_type(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  // Plain decimal text first, then exponent notation ("1.5e3").
  auto number = Decimal::parse(text);
  if (!number) {
    return std::unexpected(
        ExchangeError(fmt::format("invalid number `{}`", text), {number.error().message()}));
  }
  return *number;
}

std::expected<DateTime, ExchangeError> date_from_json(const Json& value) {
  // The unsigned case is tested first because is_number_integer is also true for unsigned values,
  // which need the range check below.
  if (value.is_number_unsigned()) {
    // Parsed JSON keeps non-negative integers unsigned; above the signed range they are out.
    if (value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
      return std::unexpected(ExchangeError(
          fmt::format("invalid value: integer `{}`, expected i64", value.get<uint64_t>())));
    }
  } else if (!value.is_number_integer()) {
    // Floating-point numbers end here as well, so 1.0 is refused although its value is whole.
    return std::unexpected(ExchangeError::invalid_type(value, "i64"));
  }
  int64_t micros = value.get<int64_t>();
  // Fitting in int64_t is not sufficient: the conversion can still refuse the count, and its
  // message is passed on.
  auto instant = DateTime::from_unix_micros(micros);
  if (!instant) return std::unexpected(ExchangeError(instant.error().message()));
  return *instant;
}

// Reads the payload of a single-member object whose name has already been resolved to a kind. Each
// case checks the JSON type before extracting, because the library's typed getters throw on a
// mismatch.
std::expected<CellValue, ExchangeError> read_variant(CellKind kind, const Json& body) {
  switch (kind) {
    // The empty kind has no payload, so an object such as {"empty": null} leaves the switch and
    // gets the error at the end; only the bare string is accepted.
    case CellKind::Empty:
      break;
    case CellKind::Text:
      if (!body.is_string()) return std::unexpected(ExchangeError::invalid_type(body, "a string"));
      return CellValue::text(body.get<std::string>());
    case CellKind::Number: {
      auto number = number_from_json(body);
      if (!number) return std::unexpected(std::move(number).error());
      return CellValue::number(*number);
    }
    case CellKind::Bool:
      if (!body.is_boolean()) {
        return std::unexpected(ExchangeError::invalid_type(body, "a boolean"));
      }
      return CellValue::boolean(body.get<bool>());
    case CellKind::Date: {
      auto instant = date_from_json(body);
      if (!instant) return std::unexpected(std::move(instant).error());
      return CellValue::date(*instant);
    }
    case CellKind::Select: {
      auto id = id_from_json<SelectOptionId>(body);
      if (!id) return std::unexpected(std::move(id).error());
      return CellValue::select(*id);
    }
    case CellKind::MultiSelect: {
      auto ids = id_list_from_json<SelectOptionId>(body);
      if (!ids) return std::unexpected(std::move(ids).error());
      return CellValue::multi_select(std::move(*ids));
    }
    case CellKind::Reference: {
      auto ids = id_list_from_json<EntryId>(body);
      if (!ids) return std::unexpected(std::move(ids).error());
      return CellValue::reference(std::move(*ids));
    }
    case CellKind::Attachment: {
      auto ids = id_list_from_json<AttachmentId>(body);
      if (!ids) return std::unexpected(std::move(ids).error());
      return CellValue::attachment(std::move(*ids));
    }
    case CellKind::User: {
      auto ids = id_list_from_json<UserId>(body);
      if (!ids) return std::unexpected(std::move(ids).error());
      return CellValue::user(std::move(*ids));
    }
    case CellKind::Json: {
      if (!body.is_string()) return std::unexpected(ExchangeError::invalid_type(body, "a string"));
      // The payload is JSON carried inside a string, so it is parsed a second time here; the text
      // [1,2] becomes an array of two integers.
      auto parsed = read_json_payload(body.get_ref<const std::string&>());
      if (!parsed) return std::unexpected(std::move(parsed).error());
      return CellValue::json(std::move(*parsed));
    }
    case CellKind::Error: {
      auto error = formula_error_from_json(body);
      if (!error) return std::unexpected(std::move(error).error());
      return CellValue::error(std::move(*error));
    }
  }
  return std::unexpected(
      ExchangeError("invalid type: map, expected unit variant CellValue::empty"));
}

// Whether every string and member name inside a JSON value is valid UTF-8.
bool strings_are_utf8(const Json& value) {
  // Recurses once per nesting level and stops at the first bad string or name. Kinds without text
  // pass, including binary and non-finite numbers, which makes this test looser than
  // json_is_storable.
  switch (value.type()) {
    case Json::value_t::string:
      return platform::is_valid_utf8(value.get_ref<const std::string&>());
    case Json::value_t::array:
      for (const auto& item : value) {
        if (!strings_are_utf8(item)) return false;
      }
      return true;
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!platform::is_valid_utf8(it.key()) || !strings_are_utf8(it.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

// Whether `value` is written as JSON text that reads back as the same value: UTF-8 strings and
// names, finite numbers, no binary or discarded values (nesting depth aside).
bool json_is_storable(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return platform::is_valid_utf8(value.get_ref<const std::string&>());
    // JSON has no notation for NaN or infinity; the library's writer puts null there, which would
    // read back as a different value.
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>());
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return false;
    case Json::value_t::array:
      for (const auto& item : value) {
        if (!json_is_storable(item)) return false;
      }
      return true;
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!platform::is_valid_utf8(it.key()) || !json_is_storable(it.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

// `value` as the JSON writer renders it: strings and names with U+FFFD for ill-formed UTF-8,
// non-finite numbers and discarded values as null, binary values as arrays of their bytes.
Json storable_json(const Json& value) {
  // Builds a new value bottom-up and leaves its argument untouched. CellValue::json calls it only
  // when json_is_storable has said no, so storable payloads are spared this copy.
  switch (value.type()) {
    case Json::value_t::string:
      return platform::utf8_lossy(value.get_ref<const std::string&>());
    case Json::value_t::number_float:
      return std::isfinite(value.get<double>()) ? value : Json(nullptr);
    case Json::value_t::discarded:
      return Json(nullptr);
    case Json::value_t::binary: {
      Json out = Json::array();
      // Each byte becomes one unsigned integer element, so the bytes 1 and 255 give [1,255].
      for (uint8_t b : value.get_binary()) out.push_back(b);
      return out;
    }
    case Json::value_t::array: {
      Json out = Json::array();
      for (const auto& item : value) out.push_back(storable_json(item));
      return out;
    }
    case Json::value_t::object: {
      Json out = Json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        // Names are replaced before insertion, so names that become identical share one member,
        // which holds the value visited last.
        out[platform::utf8_lossy(it.key())] = storable_json(it.value());
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace

CellValue CellValue::text(std::string text) {
  // Text that is already valid is moved in without a copy.
  if (!platform::is_valid_utf8(text)) text = platform::utf8_lossy(text);
  return CellValue(std::move(text));
}

CellValue CellValue::json(nlohmann::json value) {
  if (!json_is_storable(value)) value = storable_json(value);
  CellValue v;
  // The default-constructed value starts as Empty; emplace switches the variant to the JSON
  // alternative, from whose position kind() is then derived.
  v.payload_.emplace<nlohmann::json>(std::move(value));
  return v;
}

std::string_view cell_kind_name(CellKind kind) {
  return kCellKindNames[static_cast<std::size_t>(kind)];
}

// Compares bytes exactly, so "Text" finds nothing. The cast relies on kCellKindNames following the
// order of CellKind: "number" at index 2 gives CellKind::Number.
std::optional<CellKind> parse_cell_kind(std::string_view name) {
  for (std::size_t i = 0; i < kCellKindNames.size(); ++i) {
    if (kCellKindNames[i] == name) return static_cast<CellKind>(i);
  }
  return std::nullopt;
}

bool operator==(const CellValue& a, const CellValue& b) {
  // Equal indexes mean both sides hold the same alternative, so the std::get below cannot throw.
  if (a.payload_.index() != b.payload_.index()) return false;
  // JSON payloads are taken out before the variant's own comparison, because the library's ==
  // treats 1 and 1.0 as equal.
  if (const auto* ja = std::get_if<Json>(&a.payload_)) {
    return platform::json_equal(*ja, std::get<Json>(b.payload_));
  }
  // Decimal's == is numeric; ids, lists, texts, instants and errors compare member by member.
  return a.payload_ == b.payload_;
}

std::expected<std::string, ExchangeError> write_json_payload(const Json& value) {
  // A discarded value (what a failed non-throwing parse leaves) has no JSON text.
  if (value.is_discarded()) return std::unexpected(ExchangeError("discarded JSON value"));
  // The writer would replace bad bytes; a cell must not change silently, so refuse instead.
  if (!strings_are_utf8(value)) {
    return std::unexpected(ExchangeError("json payload holds invalid UTF-8"));
  }
  return platform::write_json_compact(value);
}

std::expected<Json, ExchangeError> read_json_payload(std::string_view text) {
  auto parsed = platform::read_json(text);
  if (!parsed) {
    return std::unexpected(
        ExchangeError(fmt::format("invalid json payload: {}", parsed.error().message())));
  }
  return std::move(*parsed);
}

// The kind name is looked up once, outside the visitor, since several alternatives share a branch
// there and differ only in that name.
std::expected<Json, ExchangeError> cell_value_to_json(const CellValue& value) {
  std::string_view name = cell_kind_name(value.kind());
  // The inner braces form a name and value pair, which the library turns into a one-member object:
  // a true cell becomes {"bool": true}.
  auto wrap = [&](Json payload) { return Json{{std::string(name), std::move(payload)}}; };
  return std::visit(
      [&](const auto& v) -> std::expected<Json, ExchangeError> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, CellValue::Empty>) {
          return Json("empty");
        } else if constexpr (std::is_same_v<V, std::string>) {
          return wrap(Json(v));  // valid UTF-8: text cells are made so when built
        } else if constexpr (std::is_same_v<V, bool>) {
          return wrap(Json(v));
        } else if constexpr (std::is_same_v<V, Decimal>) {
          return wrap(Json(v.to_string()));
        } else if constexpr (std::is_same_v<V, DateTime>) {
          return wrap(Json(v.unix_micros()));
        } else if constexpr (std::is_same_v<V, SelectOptionId>) {
          return wrap(Json(v.to_string()));
        } else if constexpr (std::is_same_v<V, Json>) {
          // The payload is embedded as a string holding its JSON text, not as nested JSON;
          // read_variant undoes this with read_json_payload.
          auto text = write_json_payload(v);
          if (!text) return std::unexpected(std::move(text).error());
          return wrap(Json(std::move(*text)));
        } else if constexpr (std::is_same_v<V, FormulaError>) {
          return wrap(formula_error_to_json(v));
        } else {
          // The four id lists end here. A newly added alternative would too, so it needs its own
          // branch unless it is a vector whose items have to_string.
          return wrap(id_list_to_json(v));
        }
      },
      value.payload());
}

// Accepts the two shapes cell_value_to_json writes: a bare string for the empty cell, and an
// object with one member for all other kinds.
std::expected<CellValue, ExchangeError> cell_value_from_json(const Json& value) {
  if (value.is_string()) {
    const auto& name = value.get_ref<const std::string&>();
    auto kind = parse_cell_kind(name);
    if (!kind) return std::unexpected(ExchangeError::unknown_variant(name, all_kind_names()));
    // A known name that needs a payload, such as a bare "text", gets a different error from an
    // unknown name.
    if (*kind != CellKind::Empty) {
      return std::unexpected(ExchangeError("invalid type: unit variant, expected newtype variant"));
    }
    return CellValue::empty();
  }
  if (!value.is_object()) {
    return std::unexpected(ExchangeError::invalid_type(value, "enum CellValue"));
  }
  // Refuses {} with length 0 as well as objects with several members, which also guarantees that
  // begin() below points to a member.
  if (value.size() != 1) {
    return std::unexpected(ExchangeError(
        fmt::format("invalid length {}, expected map with a single key", value.size())));
  }
  auto member = value.begin();
  auto kind = parse_cell_kind(member.key());
  if (!kind) return std::unexpected(ExchangeError::unknown_variant(member.key(), all_kind_names()));
  return read_variant(*kind, member.value());
}

}  // namespace quorvex::types
