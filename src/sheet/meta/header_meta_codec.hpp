// Stored CBOR form of a column's type (`HeaderMeta`) and its building blocks: select options,
// the reference column's link settings, attachment types and the JSON column's schema (kept as
// CBOR structure, not JSON text). `bool` and `auto` are bare names; every other variant is
// {name: map of all its fields}, absent optional fields as null.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "sheet/domain/header.hpp"
#include "sheet/meta/common.hpp"

namespace quorvex::sheet::meta {

inline constexpr std::array<std::string_view, 3> kRelationKindNames = {"one_to_one", "one_to_many",
                                                                       "many_to_many"};
inline constexpr std::array<std::string_view, 3> kOnDeleteNames = {"restrict", "set_null",
                                                                   "cascade"};

// ---- writers ----

// The caller bounds the nesting first (meta_nesting_within).
void cbor_write_header_meta(CborWriter& w, const HeaderMeta& meta);
// "options" and an array of {"id", "label", "color"} maps.
void cbor_write_options_field(CborWriter& w, std::span<const SelectOption> options);
// A JSON value as CBOR: null, booleans, integers, floats of the narrowest exact width, texts,
// arrays, and maps with members in ascending byte order of their names.
void cbor_write_json_value(CborWriter& w, const nlohmann::json& value);

// True when `meta` nests at most `limit` computed types and schema containers in one another.
bool meta_nesting_within(const HeaderMeta& meta, size_t limit);

// ---- readers ----

CborResult<HeaderMeta> cbor_read_header_meta(CborReader& r);
CborResult<std::vector<SelectOption>> cbor_read_select_options(CborReader& r);
CborResult<RelationKind> cbor_read_relation_kind(CborReader& r);
CborResult<OnDelete> cbor_read_on_delete(CborReader& r);
// An array of texts (room for at most 43,690 reserved ahead).
CborResult<std::vector<std::string>> cbor_read_texts(CborReader& r);
// A CBOR item turned back into a JSON value: undefined as null, a NaN or infinite float as null,
// maps with text keys as objects (a repeated key keeps the later value). Byte strings, other
// simple values and integers beyond the signed and unsigned 64-bit ranges are refused.
CborResult<nlohmann::json> cbor_read_json_value(CborReader& r);

}  // namespace quorvex::sheet::meta
