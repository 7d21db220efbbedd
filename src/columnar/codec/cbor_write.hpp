// Canonical CBOR writers of the column-log records and of the nested values that the snapshot
// sidecar shares with them: one pass straight into the caller's buffer, fields in declaration
// order, null for an absent optional value. None of them can fail.
#pragma once

#include "columnar/codec/record.hpp"
#include "columnar/kind.hpp"
#include "columnar/row_meta.hpp"
#include "platform/cbor/writer.hpp"

namespace quorvex::columnar::codec {

// "Bool", "Timestamp", "Text", "Encoded" as bare names; {"Decimal": {"scale": n}}.
void cbor_write_column_kind(platform::cbor::CborWriter& w, ColumnKind kind);
// A map of the six fields.
void cbor_write_row_meta(platform::cbor::CborWriter& w, const RowMeta& meta);
// {"AddColumn": {"header_id": .., "kind": ..}} and its siblings.
void cbor_write_schema_change(platform::cbor::CborWriter& w, const ColumnSchemaChange& change);
// The record's one CBOR item (without the envelope): {"<Variant>": {<fields>}}.
void cbor_write_record(platform::cbor::CborWriter& w, const ColumnWalRecord& record);

}  // namespace quorvex::columnar::codec
