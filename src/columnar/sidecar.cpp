/*
 * Writes a snapshot sidecar (column schema, chunk data and row metadata) as enveloped CBOR, and
 * reads it back from that form or from the older compact one. SnapshotSidecar::deserialize asks
 * the envelope which form the bytes have and passes them to read_cbor_sidecar or
 * read_legacy_sidecar. Both assemble the result from smaller readers for chunks and entries, and
 * stop at the first error. The CBOR records go through layout tables of field names, while the
 * compact form has no names, so there the order of the reads is itself the format.
 */
#include "columnar/sidecar.hpp"

#include <fmt/format.h>

#include "columnar/codec/cbor_read.hpp"
#include "columnar/codec/cbor_write.hpp"
#include "columnar/codec/legacy.hpp"
#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/envelope.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar {

namespace cbor = platform::cbor;
namespace compact = platform::compact;
using cbor::CborReader;
using cbor::CborReadError;
using cbor::CborResult;
using codec::CodecError;
using types::EntryId;
using types::HeaderId;

namespace {

// A name's position here is the case number used in read_cbor_sidecar, so reordering this table
// means reordering that switch.
constexpr cbor::FieldLayout kSidecarFields[] = {{"schema"}, {"chunks"}, {"row_meta"}};
constexpr cbor::RecordLayout kSidecarLayout{"struct SnapshotSidecar", kSidecarFields};
// Positions 0 to 5 are the case numbers in read_chunk, and the names must match the keys that
// serialize() writes.
constexpr cbor::FieldLayout kChunkFields[] = {{"entry_ids"},  {"tombstones"}, {"errors"},
                                              {"generation"}, {"sealed"},     {"sealed_at"}};
constexpr cbor::RecordLayout kChunkLayout{"struct ChunkSidecar", kChunkFields};

// These texts complete the "expected ..." part of errors about entries of the wrong shape or
// length.
constexpr std::string_view kPair = "a tuple of size 2";
constexpr std::string_view kTriple = "a tuple of size 3";

template <class T>
CborResult<T> fail(CborReadError e) {
  return std::unexpected(std::move(e));
}

// n is the number of items found: a pair holding one item reports "invalid length 1, expected a
// tuple of size 2".
CborReadError short_tuple(uint64_t n, std::string_view expecting) {
  return CborReadError::semantic(fmt::format("invalid length {}, expected {}", n, expecting));
}

// A list of `T` by the list rule: an array of elements read by `read_elem`, or a byte string
// whose bytes are refused as elements with "expected {expecting}".
template <class T, class ReadElem>
CborResult<std::vector<T>> read_list_of(CborReader& r, ReadElem&& read_elem,
                                        std::string_view expecting) {
  return cbor::read_list<T>(r, std::forward<ReadElem>(read_elem),
                            [expecting](uint8_t b) -> CborResult<T> {
                              return std::unexpected(cbor::refuse_byte(b, expecting));
                            });
}

// A pair or triple element: an array whose first `n` items are read by `read_item(r, i)` (items
// beyond them are skipped), or a byte string whose bytes stand for integer items. In every tuple
// of the sidecar the item after the first integer position is an id, so a byte string fails at
// the first byte that stands where an id text must (`id_at`), or is too short.
template <class ReadItem>
CborResult<void> read_tuple(CborReader& r, size_t n, size_t id_at, std::string_view expecting,
                            ReadItem&& read_item) {
  auto h = cbor::next_head_skip_tags(r);
  if (!h) return std::unexpected(h.error());
  if (h->major == cbor::Major::kBytes) {
    std::string bytes;
    auto s = cbor::for_each_chunk(r, *h, [&](std::string_view b, size_t) -> CborResult<void> {
      // Keeps just the first id_at + 1 bytes, however the string is split into chunks. With id_at
      // = 1 and chunks of 1 and 5 bytes, it takes one byte from each and ignores the rest.
      if (bytes.size() <= id_at) bytes.append(b.substr(0, id_at + 1 - bytes.size()));
      return {};
    });
    if (!s) return std::unexpected(s.error());
    // Being at or below id_at means nothing was cut off above, so the size reported is the
    // string's true length.
    if (bytes.size() <= id_at) return fail<void>(short_tuple(bytes.size(), expecting));
    return fail<void>(cbor::refuse_byte(static_cast<uint8_t>(bytes[id_at]), "a string"));
  }
  if (h->major != cbor::Major::kArray) return fail<void>(cbor::invalid_type(*h, "array"));
  // The guard lives until the function returns, so it covers the wanted items as well as the
  // surplus ones skipped below.
  auto guard = r.enter();
  if (!guard) return std::unexpected(guard.error());
  cbor::ArrayCursor cur(*h);
  for (size_t i = 0; i < n; ++i) {
    auto more = cur.next(r);
    if (!more) return std::unexpected(more.error());
    // i items were read before the array ended, so i is the actual length to report.
    if (!*more) return fail<void>(short_tuple(i, expecting));
    auto item = read_item(r, i);
    if (!item) return std::unexpected(item.error());
  }
  // Surplus items are never written; they are read past so the list stays in step.
  while (true) {
    auto more = cur.next(r);
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    auto skipped = cbor::skip_value(r);
    if (!skipped) return std::unexpected(skipped.error());
  }
  return {};
}

CborResult<std::pair<HeaderId, ColumnKind>> read_schema_entry(CborReader& r) {
  // ColumnKind has no default constructor, so boolean() is a placeholder. It never escapes:
  // read_tuple succeeds only after both items were read and assigned.
  std::pair<HeaderId, ColumnKind> out{HeaderId(), ColumnKind::boolean()};
  auto res = read_tuple(r, 2, 0, kPair, [&](CborReader& rr, size_t i) -> CborResult<void> {
    if (i == 0) return cbor::assign(out.first, types::cbor_read_id<HeaderId>(rr));
    return cbor::assign(out.second, codec::cbor_read_column_kind(rr));
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

CborResult<std::pair<EntryId, RowMeta>> read_row_meta_entry(CborReader& r) {
  std::pair<EntryId, RowMeta> out;
  // The id comes first, hence id_at = 0: a non-empty byte string is refused at its first byte.
  auto res = read_tuple(r, 2, 0, kPair, [&](CborReader& rr, size_t i) -> CborResult<void> {
    if (i == 0) return cbor::assign(out.first, types::cbor_read_id<EntryId>(rr));
    return cbor::assign(out.second, codec::cbor_read_row_meta(rr));
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

CborResult<SidecarError> read_error_entry(CborReader& r) {
  SidecarError out;
  // The row number comes before the header id, hence id_at = 1. A byte string could supply the row
  // from its first byte, so it is refused at the second, and one of a single byte is reported as
  // too short.
  auto res = read_tuple(r, 3, 1, kTriple, [&](CborReader& rr, size_t i) -> CborResult<void> {
    if (i == 0) return cbor::assign(out.row, cbor::read_u32(rr));
    if (i == 1) return cbor::assign(out.header, types::cbor_read_id<HeaderId>(rr));
    return cbor::assign(out.error, types::cbor_read_formula_error(rr));
  });
  if (!res) return std::unexpected(res.error());
  return out;
}

CborResult<ChunkSidecar> read_chunk(CborReader& r) {
  ChunkSidecar c;
  auto res =
      cbor::read_plain_record(r, kChunkLayout, [&](CborReader& rr, size_t i) -> CborResult<void> {
        switch (i) {
          case 0:
            return cbor::assign(c.entry_ids, types::cbor_read_id_list(rr));
          case 1:
            // Tombstones are plain integers, so unlike the other lists read in this function a
            // byte string is accepted here, each byte being one row number: bytes 3 and 7 give
            // rows 3 and 7.
            return cbor::assign(
                c.tombstones,
                cbor::read_list<uint32_t>(rr, cbor::read_u32,
                                          [](uint8_t b) -> CborResult<uint32_t> { return b; }));
          case 2:
            return cbor::assign(c.errors,
                                read_list_of<SidecarError>(rr, read_error_entry, kTriple));
          case 3:
            return cbor::assign(c.generation, cbor::read_u64(rr));
          case 4:
            return cbor::assign(c.sealed, cbor::read_bool(rr));
          // Index 5, sealed_at, is the one left over from the layout table.
          default:
            return cbor::assign(c.sealed_at, cbor::read_i64(rr));
        }
      });
  if (!res) return std::unexpected(res.error());
  return c;
}

CborResult<SnapshotSidecar> read_cbor_sidecar(CborReader& r) {
  SnapshotSidecar s;
  auto res =
      cbor::read_plain_record(r, kSidecarLayout, [&](CborReader& rr, size_t i) -> CborResult<void> {
        switch (i) {
          case 0:
            return cbor::assign(s.schema, read_list_of<std::pair<HeaderId, ColumnKind>>(
                                              rr, read_schema_entry, kPair));
          case 1:
            // Uses the public list reader on the same CborReader, so chunks nested in a sidecar
            // and chunks read separately follow the same rules.
            return cbor::assign(s.chunks, ChunkSidecar::deserialize(rr));
          default:
            return cbor::assign(s.row_meta, read_list_of<std::pair<EntryId, RowMeta>>(
                                                rr, read_row_meta_entry, kPair));
        }
      });
  if (!res) return std::unexpected(res.error());
  return s;
}

// Evaluates expr once, returns its error from the enclosing function, or else declares var with
// the value moved out. It expands to several statements and also declares var_r, so it needs a
// braced scope and a name not yet used there.
#define QX_SIDECAR_TRY(var, expr)                                   \
  auto var##_r = (expr);                                            \
  if (!var##_r) return std::unexpected(std::move(var##_r).error()); \
  auto var = std::move(*var##_r)

// Room reserved ahead for a stated count: at most 1 MiB worth of items.
template <class T>
size_t legacy_reserve(uint64_t stated) {
  // The stated count comes from the input, so it must not decide the allocation alone. For
  // uint32_t the limit is 1,048,576 / 4 = 262,144 items; a longer list is still read whole, with
  // the vector growing as items arrive.
  return compact::capped_reserve(stated, (size_t{1} << 20) / sizeof(T));
}

// Reads the chunk's fields in their stored order: ids, tombstones, errors, generation, sealed,
// sealed_at. Each list is preceded by its count, so one read left out or swapped would misplace
// everything after it.
compact::Result<ChunkSidecar> read_legacy_chunk(compact::Reader& r) {
  ChunkSidecar c;
  QX_SIDECAR_TRY(ids, types::read_compact_entry_ids(r));
  c.entry_ids = std::move(ids);
  QX_SIDECAR_TRY(n_tomb, r.read_usize());
  c.tombstones.reserve(legacy_reserve<uint32_t>(n_tomb));
  for (uint64_t i = 0; i < n_tomb; ++i) {
    QX_SIDECAR_TRY(t, r.read_u32());
    c.tombstones.push_back(t);
  }
  QX_SIDECAR_TRY(n_err, r.read_usize());
  c.errors.reserve(legacy_reserve<SidecarError>(n_err));
  for (uint64_t i = 0; i < n_err; ++i) {
    QX_SIDECAR_TRY(row, r.read_u32());
    QX_SIDECAR_TRY(header, types::read_compact_id<HeaderId>(r));
    QX_SIDECAR_TRY(error, types::read_compact_formula_error(r));
    c.errors.push_back(SidecarError{row, header, std::move(error)});
  }
  QX_SIDECAR_TRY(generation, r.read_u64());
  c.generation = generation;
  QX_SIDECAR_TRY(sealed, r.read_bool());
  c.sealed = sealed;
  QX_SIDECAR_TRY(sealed_at, r.read_i64());
  c.sealed_at = sealed_at;
  return c;
}

}  // namespace

CborResult<std::vector<ChunkSidecar>> ChunkSidecar::deserialize(CborReader& r) {
  // A byte string in place of the array has its bytes refused as elements, with the struct name as
  // the expected text.
  return read_list_of<ChunkSidecar>(r, read_chunk, "struct ChunkSidecar");
}

std::expected<std::vector<uint8_t>, CodecError> SnapshotSidecar::serialize() const {
  std::vector<uint8_t> out;
  out.reserve(64);
  // The header goes first because deserialize() routes on it; without it the bytes would not be
  // recognised as the CBOR form.
  platform::envelope::write_header(out);
  cbor::CborWriter w(out);
  // Counts are written before their contents, so this 3 must equal the number of keys written
  // below; the same holds for the 6 of a chunk and the 2 or 3 of an entry.
  w.map(3);
  w.key("schema");
  w.array(schema.size());
  for (const auto& [header, kind] : schema) {
    w.array(2);
    types::cbor_write_id(w, header);
    codec::cbor_write_column_kind(w, kind);
  }
  w.key("chunks");
  w.array(chunks.size());
  for (const ChunkSidecar& c : chunks) {
    w.map(6);
    w.key("entry_ids");
    w.array(c.entry_ids.size());
    for (const EntryId& id : c.entry_ids) types::cbor_write_id(w, id);
    w.key("tombstones");
    w.array(c.tombstones.size());
    for (uint32_t t : c.tombstones) w.uint(t);
    w.key("errors");
    w.array(c.errors.size());
    for (const SidecarError& e : c.errors) {
      // The order row, header, error is what read_error_entry expects by position.
      w.array(3);
      w.uint(e.row);
      types::cbor_write_id(w, e.header);
      types::cbor_write_formula_error(w, e.error);
    }
    w.key("generation");
    w.uint(c.generation);
    w.key("sealed");
    w.boolean(c.sealed);
    w.key("sealed_at");
    // sealed_at is signed, unlike generation, so it takes the signed writer and is read back with
    // read_i64.
    w.int64(c.sealed_at);
  }
  w.key("row_meta");
  w.array(row_meta.size());
  for (const auto& [id, meta] : row_meta) {
    w.array(2);
    types::cbor_write_id(w, id);
    codec::cbor_write_row_meta(w, meta);
  }
  return out;
}

std::expected<SnapshotSidecar, CodecError> SnapshotSidecar::deserialize(
    std::span<const uint8_t> bytes) {
  // The envelope decides the form; an enveloped sidecar that fails is reported as such and is
  // not tried again in the older form.
  const auto at = platform::envelope::route(bytes);
  switch (at.form) {
    case platform::envelope::Form::kUnknownTag:
      // A tag that is not known ends the read with an error that carries it; the older form is not
      // attempted.
      return std::unexpected(CodecError::unknown_format_tag(at.tag));
    case platform::envelope::Form::kCbor: {
      CborReader r(at.body, cbor::ShapePolicy::kLenient);
      auto s = read_cbor_sidecar(r);
      if (!s) return std::unexpected(CodecError::cbor_decode(s.error().message()));
      // The reader's result has a different error type, so the value is moved out and wrapped in
      // this function's own result.
      return std::move(*s);
    }
    case platform::envelope::Form::kLegacy:
      break;
  }
  // Takes the whole input rather than at.body, which is what the CBOR branch reads.
  auto legacy = read_legacy_sidecar(bytes);
  if (!legacy) {
    return std::unexpected(CodecError::legacy_decode(legacy.error().message(), codec::kLegacyForm));
  }
  return std::move(*legacy);
}

// Reads three counted lists in a fixed order: schema, chunks, row metadata. Errors are passed up
// in the compact reader's own type, and deserialize() turns them into a CodecError.
compact::Result<SnapshotSidecar> read_legacy_sidecar(std::span<const uint8_t> bytes) {
  compact::Reader r(bytes);
  SnapshotSidecar s;
  QX_SIDECAR_TRY(n_schema, r.read_usize());
  s.schema.reserve(legacy_reserve<std::pair<HeaderId, ColumnKind>>(n_schema));
  for (uint64_t i = 0; i < n_schema; ++i) {
    QX_SIDECAR_TRY(header, types::read_compact_id<HeaderId>(r));
    QX_SIDECAR_TRY(kind, codec::read_legacy_column_kind(r));
    s.schema.emplace_back(header, kind);
  }
  QX_SIDECAR_TRY(n_chunks, r.read_usize());
  s.chunks.reserve(legacy_reserve<ChunkSidecar>(n_chunks));
  for (uint64_t i = 0; i < n_chunks; ++i) {
    // Chunks vary in length, so the next one can be found only by reading this one to its end.
    QX_SIDECAR_TRY(chunk, read_legacy_chunk(r));
    s.chunks.push_back(std::move(chunk));
  }
  QX_SIDECAR_TRY(n_meta, r.read_usize());
  s.row_meta.reserve(legacy_reserve<std::pair<EntryId, RowMeta>>(n_meta));
  for (uint64_t i = 0; i < n_meta; ++i) {
    QX_SIDECAR_TRY(id, types::read_compact_id<EntryId>(r));
    QX_SIDECAR_TRY(meta, codec::read_legacy_row_meta(r));
    s.row_meta.emplace_back(id, std::move(meta));
  }
  return s;
}

#undef QX_SIDECAR_TRY

}  // namespace quorvex::columnar
