/*
 * Decodes or checks compact-binary records by walking the payload front to back with one reader.
 * The bytes carry no field names, so the order of the reads is the format itself, and a read
 * added, dropped or swapped would misread what follows. The record and cell walks are templates
 * over a sink: `Build` keeps the values, `Charge` meters the work and keeps no lists. Sharing one
 * walk gives decoding and checking the same order and the same first error. The first read to fail
 * ends the walk.
 */
#include "columnar/codec/legacy.hpp"

#include "platform/record_walk.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar::codec {

namespace compact = platform::compact;
using compact::Reader;
using types::read_compact_id;

namespace {

using R = ColumnWalRecord;

// These caps bound only the memory reserved ahead, because the counts come from the input and may
// be far larger than the data behind them. Longer lists are still read in full and grow as they
// go.
constexpr size_t kCellListReserve = 16384;
// At eight bytes an id this is 1 MiB, the same room as `kByteReserve` gives single bytes.
constexpr size_t kChunkIdReserve = 131072;
constexpr size_t kByteReserve = 1048576;

using platform::frame::Build;
using platform::frame::Charge;
using platform::frame::kElementCharge;

// The error a check gives once its meter stopped it; its answer is not used.
compact::CompactError stopped() { return compact::CompactError::custom("check stopped"); }

LegacyResult<std::optional<UserId>> read_optional_user(Reader& r) {
  QX_WALK_TRY(some, r.read_option_tag());
  // An absent user takes up the tag alone, with no id bytes behind it.
  if (!some) return std::optional<UserId>();
  QX_WALK_TRY(id, read_compact_id<UserId>(r));
  return std::optional<UserId>(id);
}

LegacyResult<ColumnSchemaChange> read_legacy_schema_change(Reader& r) {
  QX_WALK_TRY(index, r.read_variant(3));
  QX_WALK_TRY(header, read_compact_id<HeaderId>(r));
  // `DropColumn` stores no kind, so it returns before the kind is read; reading on would take
  // bytes past the change.
  if (index == 1) return ColumnSchemaChange{ColumnSchemaChange::DropColumn{header}};
  QX_WALK_TRY(kind, read_legacy_column_kind(r));
  if (index == 0) return ColumnSchemaChange{ColumnSchemaChange::AddColumn{header, kind}};
  return ColumnSchemaChange{ColumnSchemaChange::ChangeKind{header, kind}};
}

// Pairs of a header id and a cell: built, or each pair charged and checked, keeping nothing (the
// list given is empty).
template <class Sink>
LegacyResult<CellList> walk_cells(Reader& r, const Sink& sink) {
  QX_WALK_TRY(n, r.read_usize());
  CellList cells;
  if constexpr (Sink::kKeeps) cells.reserve(compact::capped_reserve(n, kCellListReserve));
  for (uint64_t i = 0; i < n; ++i) {
    // The charge comes before the read, so a huge count is stopped by the meter and not only by
    // the end of the input.
    if (!sink.charge(kElementCharge)) return std::unexpected(stopped());
    QX_WALK_TRY(header, read_compact_id<HeaderId>(r));
    if constexpr (Sink::kKeeps) {
      QX_WALK_TRY(value, types::read_compact_cell(r));
      cells.emplace_back(header, std::move(value));
    } else {
      // The check must move past exactly the bytes that `read_compact_cell` would take, or the
      // next pair's header id would be read from the wrong place.
      QX_WALK_DROP(types::check_compact_cell(r, *sink.meter()));
    }
  }
  return cells;
}

// A record's body: with `Build`, decoded; with `Charge`, checked keeping nothing (its lists are
// given empty), the record and each element of a list charged before they are read. Both give
// the same first error.
template <class Sink>
LegacyResult<ColumnWalRecord::Body> read_body(Reader& r, const Sink& sink) {
  if (!sink.charge(kElementCharge)) return std::unexpected(stopped());
  QX_WALK_TRY(index, r.read_variant(9));
  // The sheet id can be read ahead of the switch because every variant begins with it.
  QX_WALK_TRY(sheet, read_compact_id<SheetId>(r));
  switch (index) {
    case 0: {
      QX_WALK_TRY(entry, read_compact_id<EntryId>(r));
      QX_WALK_TRY(at, r.read_i64());
      QX_WALK_TRY(by, read_optional_user(r));
      QX_WALK_TRY(cells, walk_cells(r, sink));
      return R::AppendRow{sheet, entry, at, by, std::move(cells)};
    }
    case 1: {
      QX_WALK_TRY(entry, read_compact_id<EntryId>(r));
      QX_WALK_TRY(at, r.read_i64());
      QX_WALK_TRY(by, read_optional_user(r));
      QX_WALK_TRY(before, r.read_u64());
      QX_WALK_TRY(after, r.read_u64());
      QX_WALK_TRY(changes, walk_cells(r, sink));
      // The values are matched to fields by position. The two revisions have the same type, so
      // swapping them would still compile.
      return R::UpdateCells{sheet, entry, at, by, before, after, std::move(changes)};
    }
    case 2:
    case 3: {
      QX_WALK_TRY(entry, read_compact_id<EntryId>(r));
      QX_WALK_TRY(at, r.read_i64());
      // Both variants share one layout; the index alone decides which is built.
      if (index == 2) return R::SoftDelete{sheet, entry, at};
      return R::Restore{sheet, entry, at};
    }
    case 4: {
      QX_WALK_TRY(change, read_legacy_schema_change(r));
      return R::SchemaChange{sheet, std::move(change)};
    }
    case 5: {
      QX_WALK_TRY(n, r.read_usize());
      std::vector<uint64_t> ids;
      if constexpr (Sink::kKeeps) ids.reserve(compact::capped_reserve(n, kChunkIdReserve));
      for (uint64_t i = 0; i < n; ++i) {
        if (!sink.charge(kElementCharge)) return std::unexpected(stopped());
        // The id is read even when it is not kept, since the new chunk id comes right after the
        // list.
        QX_WALK_TRY(id, r.read_u64());
        if constexpr (Sink::kKeeps) ids.push_back(id);
      }
      QX_WALK_TRY(next, r.read_u64());
      return R::CompactedChunks{sheet, std::move(ids), next};
    }
    case 6: {
      QX_WALK_TRY(chunk, r.read_u64());
      QX_WALK_TRY(n, r.read_usize());
      std::vector<uint8_t> bytes;
      if constexpr (Sink::kKeeps) {
        bytes.reserve(compact::capped_reserve(n, kByteReserve));
        // Byte by byte, so that a short list reports one missing byte, as each element is read.
        for (uint64_t i = 0; i < n; ++i) {
          QX_WALK_TRY(b, r.read_u8());
          bytes.push_back(b);
        }
      } else {
        // Read a byte at a time, the list fails only by running out: so it does here.
        if (n > r.remaining()) return std::unexpected(compact::CompactError::unexpected_end(1));
        // The count is known to fit here, so one step passes the whole list. With a count of 10
        // and 4 bytes left, the test above has already reported one missing byte, not six, just as
        // the fifth single read would.
        QX_WALK_DROP(r.read_raw(n));
      }
      return R::WriteChunkSnapshot{sheet, chunk, std::move(bytes)};
    }
    case 7: {
      QX_WALK_TRY(chunk, r.read_u64());
      QX_WALK_TRY(gen, r.read_u64());
      QX_WALK_TRY(len, r.read_u64());
      QX_WALK_TRY(crc, r.read_u32());
      return R::WriteChunkSnapshotRef{sheet, chunk, gen, len, crc};
    }
    // Only index 8 gets here, as `read_variant(9)` accepts nothing higher.
    default: {
      QX_WALK_TRY(entry, read_compact_id<EntryId>(r));
      QX_WALK_TRY(meta, read_legacy_row_meta(r));
      QX_WALK_TRY(cells, walk_cells(r, sink));
      return R::TombstonedRow{sheet, entry, std::move(meta), std::move(cells)};
    }
  }
}

}  // namespace

LegacyResult<LegacyRecord> read_legacy_record(std::span<const uint8_t> payload) {
  Reader r(payload);
  QX_WALK_TRY(body, read_body(r, Build{}));
  // Bytes behind the record are no error: if a record takes 80 of 100 bytes, `consumed` is 80 and
  // the caller decides about the rest.
  return LegacyRecord{ColumnWalRecord{std::move(body)}, r.position()};
}

LegacyResult<void> check_legacy_record(std::span<const uint8_t> payload,
                                       platform::frame::CheckMeter& meter) {
  Reader r(payload);
  // The body built along the way has empty lists and is dropped; only success or the first error
  // matters.
  QX_WALK_DROP(read_body(r, Charge(meter)));
  return {};
}

// Works on the caller's reader and leaves it just behind the last pair, ready for the next field.
LegacyResult<CellList> read_legacy_cells(Reader& r) { return walk_cells(r, Build{}); }

LegacyResult<RowMeta> read_legacy_row_meta(Reader& r) {
  RowMeta m;
  QX_WALK_TRY(created, r.read_i64());
  m.created_at_micros = created;
  QX_WALK_TRY(created_by, read_optional_user(r));
  m.created_by = created_by;
  QX_WALK_TRY(updated, r.read_i64());
  m.updated_at_micros = updated;
  QX_WALK_TRY(updated_by, read_optional_user(r));
  m.updated_by = updated_by;
  QX_WALK_TRY(revision, r.read_u64());
  m.revision = revision;
  // Without a deletion time only the tag is read, and the field keeps the default from `RowMeta`.
  QX_WALK_TRY(deleted, r.read_option_tag());
  if (deleted) {
    QX_WALK_TRY(at, r.read_i64());
    m.deleted_at_micros = at;
  }
  return m;
}

LegacyResult<ColumnKind> read_legacy_column_kind(Reader& r) {
  QX_WALK_TRY(index, r.read_variant(5));
  // These numbers are stored positions, so existing cases must not be renumbered, even if
  // `ColumnKind` orders its tags differently.
  switch (index) {
    case 0:
      return ColumnKind::boolean();
    case 1: {
      // The byte is taken as signed: FE gives a scale of -2.
      QX_WALK_TRY(scale, r.read_i8());
      return ColumnKind::decimal(scale);
    }
    case 2:
      return ColumnKind::timestamp();
    case 3:
      return ColumnKind::text();
    default:
      return ColumnKind::encoded();
  }
}

}  // namespace quorvex::columnar::codec
