// Columnar snapshot blobs: round trips of stores of every kind, the reader's refusals in their
// order, the sidecar's stored forms (CBOR and legacy) and, with node, the Arrow stream read by
// the apache-arrow package.
#include <gtest/gtest.h>

#include <fstream>

#include "arrow_js_support.hpp"
#include "chunked_fixture.hpp"
#include "columnar/arrow/stream_reader.hpp"
#include "platform/cbor/writer.hpp"
#include "support/temp_dir.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::columnar {
namespace {

using namespace test;
using types::CellMap;
using types::CellPair;
using types::FormulaError;
using Bytes = std::vector<uint8_t>;

// Writes stores to snapshot blobs, reads them back and compares them, then damages blobs on
// purpose to pin the refusals. A blob is a 9-byte header, an Arrow stream with the columns and a
// sidecar with what the stream lacks, such as entry ids, tombstones and errors. Helpers split a
// blob, change one half and join it again, so that stream and sidecar can disagree. The sidecar is
// also tested alone, in CBOR and legacy form, and the stream is given to another reader. This user
// is shared by the sample rows' metadata.
const types::UserId kUser(Ulid(5));

// Two chunks (one sealed), nulls, errors in every kind of column, deleted rows, row metadata,
// one metadata entry without a row.
ChunkedColumnStore sample_store() {
  ChunkedColumnStore store(sheet(), every_kind(), 123);
  // Entry i + 1 sits at row i. 4100 rows fill a chunk of 4096 and leave 4 in a second one.
  for (uint64_t i = 0; i < 4100; ++i) {
    CellMap cells;
    if (i % 5 != 0) cells[hdr(0)] = CellValue::boolean(i % 3 == 0);
    if (i % 7 != 0) cells[hdr(1)] = num(std::to_string(i) + ".5");
    // Comes after the number so that it can replace it: row 3 would hold 3.5 and gets the error.
    // Row 14, a multiple of 7, has no number and gets the error where a null would be.
    if (i % 11 == 3) cells[hdr(1)] = CellValue::error(FormulaError::type("number", "text"));
    // These stay below zero for all 4100 rows, the last being -900,987,703, so the round trip
    // covers negative times.
    cells[hdr(2)] = at(static_cast<int64_t>(i) * 1'000'003 - 5'000'000'000);
    // Nine distinct texts repeat over thousands of rows, few enough for a dictionary.
    cells[hdr(3)] =
        i % 13 == 0 ? CellValue::error(FormulaError::na()) : txt("v" + std::to_string(i % 9));
    if (i % 4 == 0) cells[hdr(4)] = CellValue::reference({ent(i + 1)});
    EXPECT_TRUE(store.append_row(ent(i + 1), cells, static_cast<int64_t>(i)));
    store.set_row_meta(ent(i + 1),
                       RowMeta{static_cast<int64_t>(i), kUser, static_cast<int64_t>(i) + 1,
                               std::nullopt, i, std::nullopt});
  }
  // Entry 2 is near the start, 4096 is the last row of the first chunk, and 4099 is in the second
  // chunk.
  for (uint64_t id : {2u, 4096u, 4099u}) EXPECT_TRUE(store.soft_delete(ent(id)));
  store.set_row_meta(ent(999'999), RowMeta{1, std::nullopt, 2, kUser, 3, 4});
  return store;
}

// Compares what a blob is meant to keep, down to the chunk layout and the column encodings. Build
// time, mutation count and change list are left out because a load resets them. Sizes are asserted
// before rows are indexed. An assertion that fails here ends this helper but not the test that
// called it.
void expect_same_store(const ChunkedColumnStore& a, const ChunkedColumnStore& b) {
  ASSERT_EQ(a.schema(), b.schema());
  ASSERT_EQ(a.chunks().size(), b.chunks().size());
  for (size_t c = 0; c < a.chunks().size(); ++c) {
    SCOPED_TRACE(c);
    const Chunk& x = a.chunks()[c];
    const Chunk& y = b.chunks()[c];
    EXPECT_EQ(x.entry_ids, y.entry_ids);
    EXPECT_TRUE(x.tombstones == y.tombstones);
    EXPECT_EQ(x.generation, y.generation);
    EXPECT_EQ(x.sealed, y.sealed);
    EXPECT_EQ(x.sealed_at, y.sealed_at);
    for (const auto& [header, kind] : a.schema()) {
      const Column& cx = x.columns.at(header);
      const Column& cy = y.columns.at(header);
      ASSERT_EQ(cx.len(), cy.len());
      EXPECT_EQ(cx.encoding(), cy.encoding());
      for (size_t r = 0; r < cx.len(); ++r) ASSERT_EQ(cx.get(r), cy.get(r)) << r;
    }
  }
  EXPECT_EQ(a.row_meta_map(), b.row_meta_map());
  EXPECT_EQ(a.live_entry_ids(), b.live_entry_ids());
}

TEST(Snapshot, RoundTripsAStoreOfEveryKind) {
  const ChunkedColumnStore store = sample_store();
  // `false` keeps deleted rows in the blob, with their tombstones.
  auto blob = store.to_arrow_bytes(false);
  ASSERT_TRUE(blob) << blob.error().message();
  auto back = ChunkedColumnStore::from_arrow_bytes(sheet(), *blob);
  ASSERT_TRUE(back) << back.error().message();
  expect_same_store(store, *back);
  // The sample was built at 123, but that time is not in the blob, so a loaded store reports 0.
  EXPECT_EQ(back->built_at_micros(), 0);
  EXPECT_EQ(back->mutation_count(), 0u);
  EXPECT_TRUE(back->changes().empty());
  // Deleted rows keep their positions, so the count is 4100 and not 4097.
  EXPECT_EQ(back->position_count(), 4100u);
  // No index is built by the load; each one asked for is built from the rows.
  for (const auto& [header, kind] : back->schema()) {
    EXPECT_FALSE(back->is_built(header)) << header.to_string();
    EXPECT_EQ(slot_key_count(*back->index_slot(header)), 0u);
    back->ensure_column_built(header);
    EXPECT_TRUE(back->is_built(header));
  }
  expect_indexes_current(*back);
  // The same store always gives the same bytes, with room for its record or taken apart.
  EXPECT_EQ(*back->to_arrow_bytes(false), *blob);
  // The stored bytes must not depend on whether the store came from a blob or was built by
  // appends.
  EXPECT_EQ(*store.to_arrow_bytes(false), *blob);
  EXPECT_EQ(*store.to_arrow_bytes(false, true), *blob);
  // Taking the bytes uses up the store, so it needs a second sample; the builder is deterministic,
  // which makes the two blobs comparable.
  ChunkedColumnStore taken = sample_store();
  EXPECT_EQ(*std::move(taken).take_arrow_bytes(), *blob);
}

TEST(Snapshot, LiveOnlyLeavesDeletedRowsOut) {
  const ChunkedColumnStore store = sample_store();
  auto blob = store.to_arrow_bytes(true);
  ASSERT_TRUE(blob);
  auto back = ChunkedColumnStore::from_arrow_bytes(sheet(), *blob);
  ASSERT_TRUE(back) << back.error().message();
  // Deleted rows are gone from the blob altogether, not just marked, so all the entries of the
  // loaded store are the live ones of the source.
  EXPECT_EQ(back->all_entry_ids(), store.live_entry_ids());
  for (const Chunk& c : back->chunks()) EXPECT_TRUE(c.tombstones.isEmpty());
  EXPECT_FALSE(back->row_meta(ent(2)));
  // Metadata of an entry without a row is left out here, while the full form keeps it.
  EXPECT_FALSE(back->row_meta(ent(999'999)));
  EXPECT_TRUE(back->row_meta(ent(3)));
  // Errors are filed by their position in the written rows.
  for (const EntryId& id : back->all_entry_ids()) {
    // Leaving out entry 2 moves the rows behind it up by one. Entry 4 has an error at row 3 of the
    // source and row 2 of the blob; had the old row been written, the error would show up on entry
    // 5.
    for (const auto& [header, kind] : store.schema()) {
      ASSERT_EQ(back->get_cell(id, header), store.get_cell(id, header)) << id.to_string();
    }
  }
}

TEST(Snapshot, EmptyStoresAndEmptySchemas) {
  ChunkedColumnStore empty(sheet(), every_kind(), 9);
  auto blob = empty.to_arrow_bytes(false);
  ASSERT_TRUE(blob);
  // With no chunk to carry columns, the schema must still come back in full.
  auto back = ChunkedColumnStore::from_arrow_bytes(sheet(), *blob);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->schema(), every_kind());
  EXPECT_TRUE(back->chunks().empty());

  ChunkedColumnStore no_columns(sheet(), {}, 0);
  auto none = no_columns.to_arrow_bytes(false);
  ASSERT_TRUE(none);
  EXPECT_TRUE(ChunkedColumnStore::from_arrow_bytes(sheet(), *none));
  // Without columns a batch has nothing to take its row count from, so one row is enough to make
  // the write fail, while the same store without rows is accepted.
  ASSERT_TRUE(no_columns.append_row(ent(1), {}, 0));
  auto refused = no_columns.to_arrow_bytes(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "arrow: a record batch needs a row count or at least one column");
}

// The parts of a blob, to build damaged ones.
struct BlobParts {
  Bytes stream;
  Bytes sidecar;
};
// Bytes 0 to 3 are the magic, 4 the version and 5 to 8 the stream length, low byte first; the
// sidecar is whatever follows the stream. Nothing is checked, so the blob must be whole. The cast
// on the top byte keeps the shift by 24 out of the sign bit of an int.
BlobParts split(const Bytes& blob) {
  const uint32_t len =
      blob[5] | blob[6] << 8 | blob[7] << 16 | static_cast<uint32_t>(blob[8]) << 24;
  return {Bytes(blob.begin() + 9, blob.begin() + 9 + len),
          Bytes(blob.begin() + 9 + len, blob.end())};
}
// The reverse of `split`: the length is computed from the stream given, so the header fits even
// when the stream was cut. `version` is open so that a wrong one can be written.
Bytes join(const Bytes& stream, const Bytes& sidecar, uint8_t version = 2) {
  Bytes out = {'V', 'R', 'Q', 'D', version};
  const auto len = static_cast<uint32_t>(stream.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(len >> (8 * i)));
  out.insert(out.end(), stream.begin(), stream.end());
  out.insert(out.end(), sidecar.begin(), sidecar.end());
  return out;
}

// One chunk with two rows, where entry 2 has no boolean. When asked, it also hands out the decoded
// sidecar, which tests edit and put back.
Bytes small_blob(SnapshotSidecar* sidecar_out = nullptr) {
  ChunkedColumnStore store(sheet(), {{hdr(0), ColumnKind::text()}, {hdr(1), ColumnKind::boolean()}},
                           0);
  EXPECT_TRUE(
      store.append_row(ent(1), {{hdr(0), txt("a")}, {hdr(1), CellValue::boolean(true)}}, 0));
  EXPECT_TRUE(store.append_row(ent(2), {{hdr(0), txt("b")}}, 0));
  auto blob = *store.to_arrow_bytes(false);
  if (sidecar_out) *sidecar_out = *SnapshotSidecar::deserialize(split(blob).sidecar);
  return blob;
}

// Keeps the stream as it was, so a change in the sidecar makes the two halves disagree.
Bytes with_sidecar(const Bytes& blob, const SnapshotSidecar& s) {
  return join(split(blob).stream, *s.serialize());
}

TEST(Snapshot, RefusalsInReadOrder) {
  SnapshotSidecar side;
  const Bytes good = small_blob(&side);
  const BlobParts parts = split(good);
  // One byte short of the 9-byte header. The magic itself is right, but a blob too short for a
  // header gets the same message.
  Bytes magic_only = {'V', 'R', 'Q', 'D', 2, 0, 0, 0};
  Bytes bad_magic = good;
  bad_magic[0] = 'X';
  Bytes long_len = good;
  // The size less 9 is all that follows the header, so one more is the smallest length that cannot
  // fit, even with the sidecar's bytes counted in.
  const auto too_long = static_cast<uint32_t>(good.size() - 9 + 1);
  for (int i = 0; i < 4; ++i) long_len[5 + i] = static_cast<uint8_t>(too_long >> (8 * i));
  Bytes stream_cut = parts.stream;
  stream_cut.resize(stream_cut.size() - 20);  // last batch cut short
  SnapshotSidecar fewer = side;
  fewer.chunks.clear();
  SnapshotSidecar short_ids = side;
  // The batch still has two rows but only one id is left for them.
  short_ids.chunks[0].entry_ids.pop_back();
  SnapshotSidecar twice = side;
  twice.schema[1].first = twice.schema[0].first;
  SnapshotSidecar wider = side;
  wider.schema.emplace_back(hdr(7), ColumnKind::text());
  SnapshotSidecar swapped = side;
  // The number of columns still matches, so the read gets as far as the kinds. Columns are taken
  // by position: the first one holds text where the schema now says boolean.
  std::swap(swapped.schema[0], swapped.schema[1]);

  struct Case {
    const char* name;
    Bytes blob;
    std::string message;  // a prefix where the rest is the Arrow layer's own wording
  };
  // The cases follow the order of the checks: header, stream, sidecar, then the agreement between
  // them. An absent sidecar has no envelope bytes and is tried as the legacy form, hence that
  // text.
  const std::vector<Case> cases = {
      {"eight bytes", magic_only, "arrow: bad columnar snapshot magic"},
      {"magic", bad_magic, "arrow: bad columnar snapshot magic"},
      {"version", join(parts.stream, parts.sidecar, 1),
       "arrow: unsupported columnar snapshot version 1"},
      {"length", long_len, "arrow: truncated columnar snapshot"},
      {"no stream", join({}, parts.sidecar), "arrow: ipc reader: "},
      {"cut batch", join(stream_cut, parts.sidecar), "arrow: ipc decode: "},
      {"no sidecar", join(parts.stream, {}),
       "arrow: snapshot sidecar decode: legacy bincode decode failed: "},
      {"count", with_sidecar(good, fewer),
       "arrow: snapshot batch/chunk count mismatch: 1 batches vs 0 chunks"},
      {"twice", with_sidecar(good, twice), "arrow: snapshot schema names header "},
      {"ids", with_sidecar(good, short_ids),
       "arrow: snapshot chunk entry-id count 1 != batch rows 2"},
      {"columns", with_sidecar(good, wider),
       "arrow: snapshot batch 0 has 2 columns where the schema has 3"},
      {"swapped kinds", with_sidecar(good, swapped), "arrow: expected BooleanArray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ChunkedColumnStore::from_arrow_bytes(sheet(), c.blob);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ColumnError::Kind::Arrow);
    // Cuts the message to the length of the expected prefix; the full text is printed on failure.
    EXPECT_EQ(r.error().message().substr(0, c.message.size()), c.message) << r.error().message();
  }
}

TEST(Snapshot, WhatTheReaderToleratesAndDrops) {
  SnapshotSidecar side;
  const Bytes good = small_blob(&side);
  // Errors outside the rows or schema do nothing; tombstones past the rows are dropped, so a row
  // appended later is live.
  side.chunks[0].errors.push_back({9, hdr(0), FormulaError::na()});
  // Header 9 is not in the schema, so there is no column to hold this error.
  side.chunks[0].errors.push_back({0, hdr(9), FormulaError::na()});
  side.chunks[0].errors.push_back({1, hdr(1), FormulaError::na()});
  side.chunks[0].errors.push_back({1, hdr(1), FormulaError::cycle()});  // the later one stays
  // The duplicate 1 collapses, and 2 and 5000 lie past the two rows, so one tombstone is left. If
  // 2 were kept, the entry appended below as row 2 would be born deleted.
  side.chunks[0].tombstones = {1, 1, 2, 5000};
  side.row_meta.emplace_back(ent(42), RowMeta{});
  auto back = ChunkedColumnStore::from_arrow_bytes(sheet(), with_sidecar(good, side));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->get_cell(ent(1), hdr(0)), txt("a"));
  EXPECT_EQ(back->get_cell(ent(2), hdr(1)), CellValue::error(FormulaError::cycle()));
  EXPECT_EQ(back->chunks()[0].tombstones.cardinality(), 1u);
  // Unlike stray errors and tombstones, metadata without a row is kept.
  EXPECT_TRUE(back->row_meta(ent(42)));
  ASSERT_TRUE(back->append_row(ent(3), {}, 0));
  EXPECT_EQ(back->row_of(ent(3)), (RowPosition{0, 2}));
  EXPECT_EQ(back->live_entry_ids(), (std::vector<EntryId>{ent(1), ent(3)}));
}

TEST(Snapshot, AnEntryInTwoChunksIsFoundAtItsLaterRow) {
  SnapshotSidecar side;
  const Bytes good = small_blob(&side);
  // Now both rows of the single chunk carry entry 1. The later row wins, at row 1, and the entry
  // counts as one position.
  side.chunks[0].entry_ids[1] = ent(1);
  auto back = ChunkedColumnStore::from_arrow_bytes(sheet(), with_sidecar(good, side));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->row_of(ent(1)), (RowPosition{0, 1}));
  EXPECT_EQ(back->position_count(), 1u);
}

// ---- sidecar stored forms ----

TEST(Sidecar, TheEmptySidecarIsThirtyBytes) {
  auto bytes = SnapshotSidecar{}.serialize();
  ASSERT_TRUE(bytes);
  // F1 D0 01 is the envelope. A3 opens a map of three, 66 and 68 are the heads of texts of 6 and 8
  // bytes, and 80 is an empty array: 3 + 1 + 8 + 8 + 10 = 30.
  const Bytes want = {0xF1, 0xD0, 0x01, 0xA3, 0x66, 's', 'c', 'h', 'e', 'm',
                      'a',  0x80, 0x66, 'c',  'h',  'u', 'n', 'k', 's', 0x80,
                      0x68, 'r',  'o',  'w',  '_',  'm', 'e', 't', 'a', 0x80};
  EXPECT_EQ(*bytes, want);
  EXPECT_EQ(SnapshotSidecar::deserialize(want), SnapshotSidecar{});
}

TEST(Sidecar, ChunkAndErrorForms) {
  SnapshotSidecar s;
  s.chunks.push_back(ChunkSidecar{{ent(1)}, {}, {}, 1, false, 0});
  auto bytes = *s.serialize();
  // Envelope, map head and the "schema" entry take 12 bytes; "chunks" key 7, array head 1.
  const Bytes chunk(bytes.begin() + 20, bytes.begin() + 20 + 95);
  EXPECT_EQ(chunk[0], 0xA6);
  EXPECT_EQ(chunk.size(), 95u);
  SnapshotSidecar e;
  e.chunks.push_back(ChunkSidecar{{}, {}, {{5, hdr(0), FormulaError::na()}}, 0, true, -1});
  auto eb = *e.serialize();
  // An error without arguments is stored as bare text: 62 is the head of a text of two bytes.
  const Bytes na_tail = {0x62, 'n', 'a'};
  EXPECT_NE(std::search(eb.begin(), eb.end(), na_tail.begin(), na_tail.end()), eb.end());
  EXPECT_EQ(SnapshotSidecar::deserialize(eb), e);
  EXPECT_EQ(SnapshotSidecar::deserialize(bytes), s);
}

// A sidecar map written by hand: `fields` in order, each (key, writer of the value).
using Writer = std::function<void(platform::cbor::CborWriter&)>;
// The map head counts the entries given and nothing checks their keys, so a test can leave a field
// out or write it twice.
Bytes sidecar_map(const std::vector<std::pair<std::string, Writer>>& fields) {
  Bytes out = {0xF1, 0xD0, 0x01};
  platform::cbor::CborWriter w(out);
  w.map(fields.size());
  for (const auto& [k, f] : fields) {
    w.key(k);
    f(w);
  }
  return out;
}
Writer empty_array() {
  return [](platform::cbor::CborWriter& w) { w.array(0); };
}
// Appends the bytes past the writer's own calls. They must form exactly one CBOR value, or the map
// around them no longer matches its head. The capture is a copy because the writer runs after the
// argument is gone.
Writer raw(Bytes b) {
  return [b](platform::cbor::CborWriter& w) {
    w.buffer().insert(w.buffer().end(), b.begin(), b.end());
  };
}
// One chunk map with its six fields, `field` replaced (or dropped when `value` is empty).
Writer chunk_with(const std::string& field, std::optional<Writer> value) {
  return [=](platform::cbor::CborWriter& w) {
    std::vector<std::pair<std::string, Writer>> fields = {
        {"entry_ids", empty_array()},
        {"tombstones", empty_array()},
        {"errors", empty_array()},
        {"generation", [](auto& ww) { ww.uint(0); }},
        {"sealed", [](auto& ww) { ww.boolean(false); }},
        {"sealed_at", [](auto& ww) { ww.int64(0); }}};
    // Erases before the map head is written, so that a dropped field is missing from the count as
    // well and the CBOR stays well formed.
    std::erase_if(fields, [&](const auto& f) { return f.first == field && !value; });
    for (auto& f : fields) {
      if (f.first == field && value) f.second = *value;
    }
    w.array(1);
    w.map(fields.size());
    for (const auto& [k, f] : fields) {
      w.key(k);
      f(w);
    }
  };
}

TEST(Sidecar, CborReadingRules) {
  const Writer chunks_ok = chunk_with("", std::nullopt);
  struct Case {
    const char* name;
    Bytes bytes;
    std::string message;  // empty: reads
  };
  auto with_chunk = [&](const std::string& field, std::optional<Writer> v) {
    return sidecar_map(
        {{"schema", empty_array()}, {"chunks", chunk_with(field, v)}, {"row_meta", empty_array()}});
  };
  // `cases[6]` and `cases[16]` are read again after the loop, so a new case belongs at the end. In
  // the raw values, 0x42 0x00 0x03 is a byte string of two, read as the sequence 0, 3, and 0x20 is
  // -1. When several fields are missing, the first in order, `schema`, is named.
  const std::vector<Case> cases = {
      {"reordered, byte keys, extra",
       [] {
         Bytes b = {0xF1, 0xD0, 0x01, 0xA4};
         platform::cbor::CborWriter w(b);
         w.key("row_meta");
         w.array(0);
         // A key may be a byte string instead of text.
         w.bytes(Bytes{'c', 'h', 'u', 'n', 'k', 's'});
         w.array(0);
         // An unknown key is skipped along with its whole nested value; otherwise the reader would
         // lose its place before `schema`.
         w.key("note");
         w.map(1);
         w.key("x");
         w.array(1);
         w.array(0);
         w.key("schema");
         // An empty byte string stands for an empty sequence here.
         w.bytes({});
         return b;
       }(),
       ""},
      {"no row_meta", sidecar_map({{"schema", empty_array()}, {"chunks", empty_array()}}),
       "missing field `row_meta`"},
      {"no schema, chunks", sidecar_map({{"row_meta", empty_array()}}), "missing field `schema`"},
      {"schema twice", sidecar_map({{"schema", empty_array()}, {"schema", empty_array()}}),
       "duplicate field `schema`"},
      {"array form", Bytes{0xF1, 0xD0, 0x01, 0x83, 0x80, 0x80, 0x80},
       "invalid type: sequence, expected map"},
      {"no sealed_at", with_chunk("sealed_at", std::nullopt), "missing field `sealed_at`"},
      {"tombstones bytes", with_chunk("tombstones", raw({0x42, 0x00, 0x03})), ""},
      {"tombstone 2^32", with_chunk("tombstones", raw({0x81, 0x1B, 0, 0, 0, 1, 0, 0, 0, 0})),
       "invalid value: integer `4294967296`, expected u32"},
      {"tombstone -1", with_chunk("tombstones", raw({0x81, 0x20})), "unexpected negative integer"},
      {"chunks as bytes",
       sidecar_map(
           {{"schema", empty_array()}, {"chunks", raw({0x41, 0x05})}, {"row_meta", empty_array()}}),
       "invalid type: integer `5`, expected struct ChunkSidecar"},
      {"schema element of one",
       sidecar_map({{"schema",
                     [](auto& w) {
                       w.array(1);
                       // The element is a pair of header and kind; this one stops after the
                       // header.
                       w.array(1);
                       types::cbor_write_id(w, hdr(0));
                     }},
                    {"chunks", empty_array()},
                    {"row_meta", empty_array()}}),
       "invalid length 1, expected a tuple of size 2"},
      {"errors element of two",
       with_chunk("errors",
                  [](auto& w) {
                    w.array(1);
                    // An error needs three parts; row and header are here, the error itself is
                    // not.
                    w.array(2);
                    w.uint(0);
                    types::cbor_write_id(w, hdr(0));
                  }),
       "invalid length 2, expected a tuple of size 3"},
      {"schema element bytes",
       sidecar_map({{"schema", raw({0x81, 0x42, 0x09, 0x01})},
                    {"chunks", empty_array()},
                    {"row_meta", empty_array()}}),
       "invalid type: integer `9`, expected a string"},
      {"errors element bytes", with_chunk("errors", raw({0x81, 0x42, 0x05, 0x07})),
       "invalid type: integer `7`, expected a string"},
      {"errors element short bytes", with_chunk("errors", raw({0x81, 0x41, 0x05})),
       "invalid length 1, expected a tuple of size 3"},
      {"sealed 1", with_chunk("sealed", raw({0x01})), "expected bool"},
      {"sealed_at -1", with_chunk("sealed_at", raw({0x20})), ""},
      {"generation -1", with_chunk("generation", raw({0x20})), "unexpected negative integer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = SnapshotSidecar::deserialize(c.bytes);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), codec::CodecError::Kind::CborDecode);
    // The text is searched for inside the message, since the codec may add words around it.
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
  }
  auto tomb = SnapshotSidecar::deserialize(cases[6].bytes);
  ASSERT_TRUE(tomb);
  // Each byte of the byte string became one tombstone.
  EXPECT_EQ(tomb->chunks[0].tombstones, (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(SnapshotSidecar::deserialize(cases[16].bytes)->chunks[0].sealed_at, -1);
}

TEST(Sidecar, EnvelopeAndLegacyForms) {
  // Once the two envelope bytes are followed by a tag, an unknown tag is refused and not tried as
  // the legacy form.
  auto tag2 = SnapshotSidecar::deserialize(Bytes{0xF1, 0xD0, 0x02, 0xA0});
  ASSERT_FALSE(tag2);
  EXPECT_EQ(tag2.error().message(), "unknown persisted format tag: 0x02");
  // Two bytes are too few for an envelope with its tag, so both inputs go to the legacy reader and
  // fail there.
  for (const Bytes& b : {Bytes{0xF1, 0xD0}, Bytes{}}) {
    auto r = SnapshotSidecar::deserialize(b);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), codec::CodecError::Kind::LegacyDecode);
  }
  // Three zero counts, for schema, chunks and row metadata, make an empty sidecar; a byte after
  // them is ignored.
  EXPECT_EQ(SnapshotSidecar::deserialize(Bytes{0, 0, 0}), SnapshotSidecar{});
  EXPECT_EQ(SnapshotSidecar::deserialize(Bytes{0, 0, 0, 0xFF}), SnapshotSidecar{});

  // A whole legacy sidecar: one Decimal(-2) column, one chunk, one row's metadata.
  Bytes legacy;
  platform::compact::Writer w(legacy);
  w.put_u64(1);
  types::write_compact_id(w, hdr(0));
  w.put_variant(1);
  // The scale as a raw signed byte: 0xFE is -2.
  w.put_u8(0xFE);
  w.put_u64(1);  // chunks
  w.put_u64(1);
  types::write_compact_id(w, ent(1));
  w.put_u64(1);
  w.put_u32(0);  // tombstones
  // One error: its row, its header and its variant.
  w.put_u64(1);
  w.put_u32(0);
  types::write_compact_id(w, hdr(0));
  w.put_variant(6);  // na
  w.put_u64(7);
  w.put_bool(true);
  w.put_i64(-5);
  w.put_u64(0);  // row meta
  auto s = SnapshotSidecar::deserialize(legacy);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->schema[0].second, ColumnKind::decimal(-2));
  EXPECT_EQ(s->chunks[0],
            (ChunkSidecar{{ent(1)}, {0}, {{0, hdr(0), FormulaError::na()}}, 7, true, -5}));

  Bytes bad_sealed = legacy;
  // From the end, the last byte is the metadata count and the one before it is -5, which zigzag
  // stores as the single byte 9. The third is the `sealed` flag, which may be 0 or 1.
  bad_sealed[bad_sealed.size() - 3] = 2;
  auto refused = SnapshotSidecar::deserialize(bad_sealed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), codec::CodecError::Kind::LegacyDecode);
  Bytes bad_kind = legacy;
  // One byte counts the columns, one gives the id's length and 30 hold the id, so index 32 is the
  // kind. The first kind index out of range is 5.
  bad_kind[2 + 30] = 5;
  auto kind = SnapshotSidecar::deserialize(bad_kind);
  ASSERT_FALSE(kind);
  EXPECT_NE(
      kind.error().message().find("invalid value: integer `5`, expected variant index 0 <= i < 5"),
      std::string::npos)
      << kind.error().message();
}

// ---- the apache-arrow package reads the stream of our blobs ----

TEST(SnapshotArrowJs, ThePackageReadsTheBlobsStream) {
  // The comparison needs node, so the test is skipped with the reason where it cannot run.
  if (auto why = arrow_js::node_unavailable()) GTEST_SKIP() << *why;
  testing::TempDir tmp;
  const Bytes blob = *sample_store().to_arrow_bytes(false);
  const BlobParts parts = split(blob);
  const auto file = tmp / "snapshot.arrows";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(parts.stream.data()),
             static_cast<std::streamsize>(parts.stream.size()));
  auto ours = arrow::read_stream(parts.stream);
  ASSERT_TRUE(ours);
  auto r = arrow_js::run_node_tool(
      {"node", (arrow_js::script_dir() / "dump.js").string(), file.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto theirs = nlohmann::json::parse(r.out);
  // Both readers' views are brought to the same JSON form, so one comparison covers the whole
  // stream.
  EXPECT_EQ(theirs, arrow_js::dump(*ours));
  ASSERT_EQ(theirs["batches"].size(), 2u);
  // 4100 rows less the 4096 of the first batch.
  EXPECT_EQ(theirs["batches"][1]["rows"], 4);
  EXPECT_EQ(theirs["fields"][1]["metadata"]["quorvex.column_kind"], "decimal:2");
  EXPECT_EQ(theirs["fields"][3]["name"], hdr(3).to_string());
}

}  // namespace
}  // namespace quorvex::columnar
