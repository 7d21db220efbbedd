/*
 * Decodes column log records, and the values nested in them, from CBOR. Both public record readers
 * go through `read_record`, which reads the variant's entry, picks the matching layout and hands
 * it to `read_fields` with one typed reader per field. Layouts and readers are tied together by
 * position alone: the platform reader reports a field's index and the reader at that index runs. A
 * failure at any depth is returned upwards as the error, and the partly filled value is dropped.
 */
#include "columnar/codec/cbor_read.hpp"

#include "columnar/codec/record_layouts.hpp"
#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar::codec {

namespace cbor = platform::cbor;
using cbor::assign;
using cbor::FieldLayout;
using cbor::RecordLayout;
using types::cbor_read_id;

namespace {

using R = ColumnWalRecord;

// These indexes must agree with the case numbers in `read_record`. An entry inserted in the middle
// of `kRecordLayouts` shifts all those after it.
constexpr const RecordLayout& kAppendRow = kRecordLayouts[0];
constexpr const RecordLayout& kUpdateCells = kRecordLayouts[1];
constexpr const RecordLayout& kSoftDelete = kRecordLayouts[2];
constexpr const RecordLayout& kRestore = kRecordLayouts[3];
constexpr const RecordLayout& kSchemaChange = kRecordLayouts[4];
constexpr const RecordLayout& kCompacted = kRecordLayouts[5];
constexpr const RecordLayout& kSnapshot = kRecordLayouts[6];
constexpr const RecordLayout& kSnapshotRef = kRecordLayouts[7];
constexpr const RecordLayout& kTombstoned = kRecordLayouts[8];

// The position of a name is the index the field callback receives: `header_id` is 0 and the kind,
// under either name, is 1.
constexpr FieldLayout kAddColumnFields[] = {{"header_id"}, {"kind"}};
constexpr FieldLayout kDropColumnFields[] = {{"header_id"}};
constexpr FieldLayout kChangeKindFields[] = {{"header_id"}, {"new_kind"}};
// Indexed by the variant's position in `ColumnSchemaChange::kNames`, so both must keep the same
// order.
constexpr RecordLayout kChangeLayouts[] = {
    {"struct variant ColumnSchemaChange::AddColumn", kAddColumnFields},
    {"struct variant ColumnSchemaChange::DropColumn", kDropColumnFields},
    {"struct variant ColumnSchemaChange::ChangeKind", kChangeKindFields},
};

constexpr FieldLayout kDecimalFields[] = {{"scale"}};
constexpr RecordLayout kDecimal{"struct variant ColumnKind::Decimal", kDecimalFields};
// A name's position is cast straight to `ColumnKind::Tag`, so this order must follow the tag
// values; swapping two names would decode one kind as the other.
constexpr std::string_view kKindNames[] = {"Bool", "Decimal", "Timestamp", "Text", "Encoded"};

// Positions match the cases in `cbor_read_row_meta`. The three entries marked `false` are the ones
// read there as optionals.
constexpr FieldLayout kRowMetaFields[] = {{"created_at_micros"}, {"created_by", false},
                                          {"updated_at_micros"}, {"updated_by", false},
                                          {"revision"},          {"deleted_at_micros", false}};
constexpr RecordLayout kRowMeta{"struct RowMeta", kRowMetaFields};

// Ids an array of chunk ids, and bytes a byte list, reserve ahead of those read (1 MiB).
constexpr size_t kChunkIdReserve = 131072;
// 131072 ids of 8 bytes also come to 1048576 bytes, so both lists have the same limit on memory
// reserved up front.
constexpr size_t kByteReserve = 1048576;

// One field of a record: where it goes and how it is read.
template <class V, class T, class Read>
struct Field {
  // A member pointer rather than a reference, because `read_fields` creates the record itself
  // after the list of fields has been built.
  T V::*member;
  Read read;
};
// Lets callers write `Field{&V::member, reader}` without spelling out types. Taking `Read` by
// value turns a function name into a function pointer, which can be stored.
template <class V, class T, class Read>
Field(T V::*, Read) -> Field<V, T, Read>;

// A variant payload in map or array form; field `i` of `layout` is read by the i-th of `fields`.
template <class V, class... Fs>
CborResult<V> read_fields(CborReader& r, const RecordLayout& layout, Fs... fields) {
  // A field whose reader never runs keeps this default value.
  V value{};
  auto res = cbor::read_variant_payload(r, layout, [&](CborReader& rr, size_t i) {
    CborResult<void> out;
    // The fold below counts through the readers until `k` equals `i`. For `i` = 2 the first two
    // comparisons fail, the third reader runs, and the trailing `true` ends the fold even when
    // that read failed, with the error held in `out`. An index beyond the last reader would run
    // nothing and report success, so a layout must not have more fields than the call passes.
    size_t k = 0;
    (void)((k++ == i && (out = assign(value.*(fields.member), fields.read(rr)), true)) || ...);
    return out;
  });
  if (!res) return std::unexpected(res.error());
  return value;
}

// Wraps a decoded body as a record. The body is moved, so a large snapshot blob is not copied on
// the way out; an error passes through unchanged.
template <class V>
CborResult<ColumnWalRecord> as_record(CborResult<V>&& v) {
  if (!v) return std::unexpected(std::move(v).error());
  return ColumnWalRecord{std::move(*v)};
}

// Serves the variants whose payload is just sheet, entry and time. `V` needs members of these
// names, and its layout must list them in this order.
template <class V>
CborResult<ColumnWalRecord> read_at_record(CborReader& r, const RecordLayout& layout) {
  return as_record(read_fields<V>(r, layout, Field{&V::sheet_id, cbor_read_id<SheetId>},
                                  Field{&V::entry_id, cbor_read_id<EntryId>},
                                  Field{&V::at_micros, cbor::read_i64}));
}

// Declared ahead because the two public readers below call it before its definition, which sits in
// the reopened unnamed namespace.
CborResult<ColumnWalRecord> read_record(CborReader& r, SnapshotBytes snapshot_bytes);

}  // namespace

CborResult<ColumnWalRecord> cbor_read_column_wal_record(CborReader& r) {
  return read_record(r, SnapshotBytes::kKeep);
}

// A snapshot record read this way keeps its sheet and chunk ids but has an empty blob, so it must
// not be replayed. Records of other kinds come out as from the full reader.
CborResult<ColumnWalRecord> cbor_read_column_wal_record_without_bytes(CborReader& r) {
  return read_record(r, SnapshotBytes::kSkip);
}

namespace {

CborResult<ColumnWalRecord> read_record(CborReader& r, SnapshotBytes snapshot_bytes) {
  // `index` is the variant's position in `ColumnWalRecord::kNames`, and the cases below depend on
  // that order.
  auto e = cbor::read_enum_entry(r, ColumnWalRecord::kNames);
  if (!e) return std::unexpected(e.error());
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  switch (e->index) {
    case 0:
      return as_record(read_fields<R::AppendRow>(
          r, kAppendRow, Field{&R::AppendRow::sheet_id, cbor_read_id<SheetId>},
          Field{&R::AppendRow::entry_id, cbor_read_id<EntryId>},
          Field{&R::AppendRow::created_at_micros, cbor::read_i64},
          Field{&R::AppendRow::created_by, cbor_read_optional_user_id},
          Field{&R::AppendRow::cells, types::cbor_read_cells}));
    case 1:
      // The exported reader takes over from here; the variant's entry has already been consumed.
      return as_record(cbor_read_update_cells(r));
    case 2:
      return read_at_record<R::SoftDelete>(r, kSoftDelete);
    case 3:
      return read_at_record<R::Restore>(r, kRestore);
    case 4:
      return as_record(read_fields<R::SchemaChange>(
          r, kSchemaChange, Field{&R::SchemaChange::sheet_id, cbor_read_id<SheetId>},
          Field{&R::SchemaChange::change, cbor_read_schema_change}));
    case 5:
      return as_record(read_fields<R::CompactedChunks>(
          r, kCompacted, Field{&R::CompactedChunks::sheet_id, cbor_read_id<SheetId>},
          Field{&R::CompactedChunks::old_chunk_ids, cbor_read_chunk_id_list},
          Field{&R::CompactedChunks::new_chunk_id, cbor::read_u64}));
    case 6:
      // The two byte readers share one signature, so the conditional yields a plain function
      // pointer. Either one consumes the field, which leaves the reader in the right place for
      // what follows.
      return as_record(read_fields<R::WriteChunkSnapshot>(
          r, kSnapshot, Field{&R::WriteChunkSnapshot::sheet_id, cbor_read_id<SheetId>},
          Field{&R::WriteChunkSnapshot::chunk_id, cbor::read_u64},
          Field{&R::WriteChunkSnapshot::arrow_ipc_bytes, snapshot_bytes == SnapshotBytes::kKeep
                                                             ? cbor_read_byte_array
                                                             : cbor_skip_byte_array}));
    case 7:
      return as_record(read_fields<R::WriteChunkSnapshotRef>(
          r, kSnapshotRef, Field{&R::WriteChunkSnapshotRef::sheet_id, cbor_read_id<SheetId>},
          Field{&R::WriteChunkSnapshotRef::chunk_id, cbor::read_u64},
          Field{&R::WriteChunkSnapshotRef::gen, cbor::read_u64},
          Field{&R::WriteChunkSnapshotRef::byte_len, cbor::read_u64},
          Field{&R::WriteChunkSnapshotRef::crc32, cbor::read_u32}));
    // Takes index 8 and anything above it. A name appended to `kNames` needs its own case, or its
    // payload would be read as a `TombstonedRow`.
    default:
      return as_record(read_fields<R::TombstonedRow>(
          r, kTombstoned, Field{&R::TombstonedRow::sheet_id, cbor_read_id<SheetId>},
          Field{&R::TombstonedRow::entry_id, cbor_read_id<EntryId>},
          Field{&R::TombstonedRow::row_meta, cbor_read_row_meta},
          Field{&R::TombstonedRow::cells, types::cbor_read_cells}));
  }
}

}  // namespace

// Reads the payload alone, so the caller must already have read the variant's entry, as
// `read_record` does.
CborResult<ColumnWalRecord::UpdateCells> cbor_read_update_cells(CborReader& r) {
  using V = R::UpdateCells;
  return read_fields<V>(
      r, kUpdateCells, Field{&V::sheet_id, cbor_read_id<SheetId>},
      Field{&V::entry_id, cbor_read_id<EntryId>}, Field{&V::updated_at_micros, cbor::read_i64},
      Field{&V::updated_by, cbor_read_optional_user_id}, Field{&V::before_revision, cbor::read_u64},
      Field{&V::new_revision, cbor::read_u64}, Field{&V::changes, types::cbor_read_cells});
}

CborResult<int8_t> cbor_read_decimal_scale(CborReader& r) { return cbor::read_i8(r); }

CborResult<ColumnKind> cbor_read_column_kind(CborReader& r) {
  auto e = cbor::read_enum_entry(r, kKindNames);
  if (!e) return std::unexpected(e.error());
  const auto tag = static_cast<ColumnKind::Tag>(e->index);
  // Decimal is the one kind with a payload, its scale. The others are finished as unit variants
  // and return inside this branch, so the code after it deals with Decimal only.
  if (tag != ColumnKind::Tag::Decimal) {
    auto done = cbor::finish_unit_variant(r, *e);
    if (!done) return std::unexpected(done.error());
    switch (tag) {
      case ColumnKind::Tag::Bool:
        return ColumnKind::boolean();
      case ColumnKind::Tag::Timestamp:
        return ColumnKind::timestamp();
      case ColumnKind::Tag::Text:
        return ColumnKind::text();
      // Stands for Encoded alone, since Decimal was ruled out by the test above.
      default:
        return ColumnKind::encoded();
    }
  }
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  int8_t scale = 0;
  // The field index is ignored because `kDecimal` has a single field.
  auto res = cbor::read_variant_payload(r, kDecimal, [&](CborReader& rr, size_t) {
    return assign(scale, cbor_read_decimal_scale(rr));
  });
  if (!res) return std::unexpected(res.error());
  return ColumnKind::decimal(scale);
}

CborResult<ColumnSchemaChange> cbor_read_schema_change(CborReader& r) {
  auto e = cbor::read_enum_entry(r, ColumnSchemaChange::kNames);
  if (!e) return std::unexpected(e.error());
  auto check = cbor::check_payload_variant(r, *e);
  if (!check) return std::unexpected(check.error());
  // Both values live outside the callback, and the change is built from them once the whole
  // payload has been read. The boolean kind is just a starting value; `DropColumn` has no kind
  // field and leaves it unused.
  HeaderId header;
  ColumnKind kind = ColumnKind::boolean();
  auto res = cbor::read_variant_payload(r, kChangeLayouts[e->index],
                                        [&](CborReader& rr, size_t i) -> CborResult<void> {
                                          // The header is field 0 in all three layouts, so one
                                          // callback serves every variant; index 1 is `kind` for
                                          // an added column and `new_kind` for a changed one.
                                          if (i == 0)
                                            return assign(header, cbor_read_id<HeaderId>(rr));
                                          return assign(kind, cbor_read_column_kind(rr));
                                        });
  if (!res) return std::unexpected(res.error());
  switch (e->index) {
    case 0:
      return ColumnSchemaChange{ColumnSchemaChange::AddColumn{header, kind}};
    case 1:
      return ColumnSchemaChange{ColumnSchemaChange::DropColumn{header}};
    default:
      return ColumnSchemaChange{ColumnSchemaChange::ChangeKind{header, kind}};
  }
}

CborResult<RowMeta> cbor_read_row_meta(CborReader& r) {
  RowMeta m;
  // Row metadata is a plain struct with no variant entry before it, hence `read_plain_record`
  // instead of the payload reader used for records.
  auto res =
      cbor::read_plain_record(r, kRowMeta, [&](CborReader& rr, size_t i) -> CborResult<void> {
        switch (i) {
          case 0:
            return assign(m.created_at_micros, cbor::read_i64(rr));
          case 1:
            return assign(m.created_by, cbor_read_optional_user_id(rr));
          case 2:
            return assign(m.updated_at_micros, cbor::read_i64(rr));
          case 3:
            return assign(m.updated_by, cbor_read_optional_user_id(rr));
          case 4:
            return assign(m.revision, cbor::read_u64(rr));
          // Index 5, the deletion time, which stays empty for a row that is not deleted.
          default:
            return assign(m.deleted_at_micros, cbor::read_optional(rr, cbor::read_i64));
        }
      });
  if (!res) return std::unexpected(res.error());
  return m;
}

CborResult<std::optional<UserId>> cbor_read_optional_user_id(CborReader& r) {
  return cbor::read_optional(r, cbor_read_id<UserId>);
}

CborResult<std::vector<uint64_t>> cbor_read_chunk_id_list(CborReader& r) {
  // The second reader makes an id from a single byte by widening it: byte 7 becomes id 7.
  return cbor::read_list<uint64_t>(r, kChunkIdReserve, cbor::read_u64,
                                   [](uint8_t b) -> CborResult<uint64_t> { return b; });
}

// Has the same signature as `cbor_read_byte_array` so that `read_record` can choose between them.
// The list is still walked to its end, and an error met on the way fails the whole record.
CborResult<std::vector<uint8_t>> cbor_skip_byte_array(CborReader& r) {
  auto skipped = cbor::skip_byte_list(r);
  if (!skipped) return std::unexpected(skipped.error());
  return std::vector<uint8_t>{};
}

CborResult<std::vector<uint8_t>> cbor_read_byte_array(CborReader& r) {
  // The constant bounds the space reserved in advance, not the length of the list: a 3 MiB blob is
  // still read, with the buffer growing past the first 1 MiB.
  return cbor::read_byte_list(r, kByteReserve);
}

}  // namespace quorvex::columnar::codec
