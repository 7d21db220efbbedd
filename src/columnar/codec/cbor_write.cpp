/*
 * Turns column-log records and the values nested in them into CBOR, in one pass through the
 * caller's writer. A value with variants is written as its name and, where it has fields, a map
 * that states its field count up front, so each count must match the keys written after it. The
 * record writer picks the fields by variant and calls the kind, row metadata and schema change
 * writers for nested values. A snapshot takes its own path through a head writer that codec.cpp
 * also calls, which keeps both ways of framing a snapshot alike.
 */
#include "columnar/codec/cbor_write.hpp"

#include <type_traits>

namespace quorvex::columnar::codec {

using platform::cbor::CborWriter;
using types::cbor_write_id;

namespace {

void write_optional_user(CborWriter& w, const std::optional<UserId>& user) {
  w.optional(user, [](CborWriter& ww, const UserId& id) { cbor_write_id(ww, id); });
}

// Key and id together make one map entry, so a caller counts each call as one field.
void write_id_field(CborWriter& w, std::string_view key, const auto& id) {
  w.key(key);
  cbor_write_id(w, id);
}

// The snapshot head is written from loose values, with no record to ask for its index, so the
// position is fixed here to look up the name.
constexpr size_t kSnapshotVariant = 6;
// Stops the build if a reordered `Body` moves the snapshot. It checks the type only: `kNames` has
// to be kept in the same order by hand.
static_assert(std::is_same_v<std::variant_alternative_t<kSnapshotVariant, ColumnWalRecord::Body>,
                             ColumnWalRecord::WriteChunkSnapshot>);

}  // namespace

void cbor_write_column_kind(CborWriter& w, ColumnKind kind) {
  // Only `Decimal` carries a value; another kind with data would need its own branch, or its data
  // would be dropped here.
  if (kind.tag() != ColumnKind::Tag::Decimal) {
    w.unit_variant(kind.variant_name());
    return;
  }
  w.begin_variant(kind.variant_name());
  w.map(1);
  w.key("scale");
  w.int64(kind.scale());
}

void cbor_write_row_meta(CborWriter& w, const RowMeta& meta) {
  // The count is fixed because an absent user or deletion time still writes its key, with null as
  // the value.
  w.map(6);
  w.key("created_at_micros");
  w.int64(meta.created_at_micros);
  w.key("created_by");
  write_optional_user(w, meta.created_by);
  w.key("updated_at_micros");
  w.int64(meta.updated_at_micros);
  w.key("updated_by");
  write_optional_user(w, meta.updated_by);
  w.key("revision");
  w.uint(meta.revision);
  w.key("deleted_at_micros");
  w.optional(meta.deleted_at_micros, [](CborWriter& ww, int64_t v) { ww.int64(v); });
}

void cbor_write_schema_change(CborWriter& w, const ColumnSchemaChange& change) {
  // The name is found by variant position, so index 1 gives "DropColumn"; `kNames` and `Body` must
  // keep the same order.
  w.begin_variant(ColumnSchemaChange::kNames[change.body.index()]);
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ColumnSchemaChange::DropColumn>) {
          w.map(1);
          write_id_field(w, "header_id", v.header_id);
        } else if constexpr (std::is_same_v<V, ColumnSchemaChange::AddColumn>) {
          w.map(2);
          write_id_field(w, "header_id", v.header_id);
          w.key("kind");
          cbor_write_column_kind(w, v.kind);
        } else {
          w.map(2);
          write_id_field(w, "header_id", v.header_id);
          // `ChangeKind` stores its kind under a different key from `AddColumn`, although both
          // values have the same form.
          w.key("new_kind");
          cbor_write_column_kind(w, v.new_kind);
        }
      },
      change.body);
}

void cbor_write_snapshot_head(CborWriter& w, const SheetId& sheet_id, uint64_t chunk_id,
                              uint64_t byte_count) {
  w.begin_variant(ColumnWalRecord::kNames[kSnapshotVariant]);
  w.map(3);
  write_id_field(w, "sheet_id", sheet_id);
  w.key("chunk_id");
  w.uint(chunk_id);
  // One unsigned integer per byte, never a byte string: older readers expect the array.
  w.key("arrow_ipc_bytes");
  // Writes the array head alone. The caller must follow it with exactly `byte_count` integers, or
  // the item is left malformed.
  w.array(byte_count);
}

void cbor_write_record(CborWriter& w, const ColumnWalRecord& record) {
  using R = ColumnWalRecord;
  // Handled before the general path so that the head comes from the function `snapshot_frame_head`
  // uses too; the two frames must agree byte for byte.
  if (const auto* snapshot = std::get_if<R::WriteChunkSnapshot>(&record.body)) {
    cbor_write_snapshot_head(w, snapshot->sheet_id, snapshot->chunk_id,
                             snapshot->arrow_ipc_bytes.size());
    // Each byte becomes its own integer: 10 takes one byte (0A), 200 takes two (18 C8), so the
    // array can reach twice the blob's size.
    w.byte_elements(snapshot->arrow_ipc_bytes);
    return;
  }
  w.begin_variant(record.variant_name());
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, R::AppendRow>) {
          w.map(5);
          write_id_field(w, "sheet_id", v.sheet_id);
          write_id_field(w, "entry_id", v.entry_id);
          w.key("created_at_micros");
          w.int64(v.created_at_micros);
          w.key("created_by");
          write_optional_user(w, v.created_by);
          types::cbor_write_cells_field(w, "cells", v.cells);
        } else if constexpr (std::is_same_v<V, R::UpdateCells>) {
          w.map(7);
          write_id_field(w, "sheet_id", v.sheet_id);
          write_id_field(w, "entry_id", v.entry_id);
          w.key("updated_at_micros");
          w.int64(v.updated_at_micros);
          w.key("updated_by");
          write_optional_user(w, v.updated_by);
          w.key("before_revision");
          w.uint(v.before_revision);
          w.key("new_revision");
          w.uint(v.new_revision);
          types::cbor_write_cells_field(w, "changes", v.changes);
        } else if constexpr (std::is_same_v<V, R::SoftDelete> || std::is_same_v<V, R::Restore>) {
          // Both variants have the same fields, so only the name already written tells them apart.
          w.map(3);
          write_id_field(w, "sheet_id", v.sheet_id);
          write_id_field(w, "entry_id", v.entry_id);
          w.key("at_micros");
          w.int64(v.at_micros);
        } else if constexpr (std::is_same_v<V, R::SchemaChange>) {
          w.map(2);
          write_id_field(w, "sheet_id", v.sheet_id);
          w.key("change");
          cbor_write_schema_change(w, v.change);
        } else if constexpr (std::is_same_v<V, R::CompactedChunks>) {
          w.map(3);
          write_id_field(w, "sheet_id", v.sheet_id);
          w.key("old_chunk_ids");
          // An empty list still writes its key and an array head of zero, keeping the map at three
          // entries.
          w.array(v.old_chunk_ids.size());
          for (uint64_t id : v.old_chunk_ids) w.uint(id);
          w.key("new_chunk_id");
          w.uint(v.new_chunk_id);
        } else if constexpr (std::is_same_v<V, R::WriteChunkSnapshot>) {
          // Written whole above.
        } else if constexpr (std::is_same_v<V, R::WriteChunkSnapshotRef>) {
          w.map(5);
          write_id_field(w, "sheet_id", v.sheet_id);
          w.key("chunk_id");
          w.uint(v.chunk_id);
          w.key("gen");
          w.uint(v.gen);
          w.key("byte_len");
          w.uint(v.byte_len);
          w.key("crc32");
          w.uint(v.crc32);
        } else {
          // What remains is `TombstonedRow`. Its row metadata is a map of its own and counts as
          // one of the four entries.
          w.map(4);
          write_id_field(w, "sheet_id", v.sheet_id);
          write_id_field(w, "entry_id", v.entry_id);
          w.key("row_meta");
          cbor_write_row_meta(w, v.row_meta);
          types::cbor_write_cells_field(w, "cells", v.cells);
        }
      },
      record.body);
}

}  // namespace quorvex::columnar::codec
