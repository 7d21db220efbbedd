// Stored CBOR form of a sheet's kind and of derived-sheet definitions (`DerivedTransform`):
// {variant name: map of its fields in declaration order}, every field always written. Read back
// from a map of named fields or an array of positional fields; group, join and pivot fill
// their trailing defaulted fields (include_empty, date_granularity, expand, max_cols).
#pragma once

#include "sheet/domain/sheet.hpp"
#include "sheet/domain/transform.hpp"
#include "sheet/meta/common.hpp"

namespace quorvex::sheet::meta {

// One transform as a one-entry map. The caller bounds the nesting of a select filter
// (filter_nesting_within).
void cbor_write_derived_transform(CborWriter& w, const DerivedTransform& transform);
// The key "kind", then "normal" or {"derived": {"transform", "key_header_id", "key_header_ids"}}.
void cbor_write_sheet_kind(CborWriter& w, const SheetKind& kind);

// One transform: a one-entry map from the variant name to its fields.
CborResult<DerivedTransform> cbor_read_derived_transform(CborReader& r);
// The value of a sheet's "kind".
CborResult<SheetKind> cbor_read_sheet_kind(CborReader& r);

}  // namespace quorvex::sheet::meta
