// The columnar snapshot blob of a `ChunkedColumnStore`: header, Arrow IPC stream, sidecar.
#include <fmt/format.h>

#include <chrono>
#include <map>
#include <set>

#include "columnar/arrow/stream_reader.hpp"
#include "columnar/arrow/stream_writer.hpp"
#include "columnar/chunked.hpp"
#include "columnar/data.hpp"
#include "platform/log.hpp"
#include "platform/memory.hpp"

namespace quorvex::columnar {

using types::CellKind;
using types::CellValue;
using types::EntryId;
using types::HeaderId;

namespace {

// "VRQD" read as one little-endian word.
constexpr uint8_t kMagic[4] = {'V', 'R', 'Q', 'D'};
constexpr uint8_t kVersion = 2;
constexpr size_t kHeaderSize = 9;
constexpr uint64_t kSlowLoadMs = 200;

uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto d = std::chrono::steady_clock::now() - since;
  if (d.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// Generous sizes of what the blob holds beside the values: a field of the schema message, a
// batch message's metadata and padding, a buffer's padding, an entry id, a tombstone, a formula
// error and a row's metadata in the sidecar.
constexpr uint64_t kFieldBound = 512;
constexpr uint64_t kBatchBound = 1024;
constexpr uint64_t kBufferBound = 64;
constexpr uint64_t kIdBound = 40;
constexpr uint64_t kTombstoneBound = 8;
constexpr uint64_t kErrorBound = 512;
constexpr uint64_t kRowMetaBound = 320;

// An upper bound of the blob's size for the common case (all rows written), from the store's
// sizes alone (a formula error with a very long text can pass it; the buffer then grows as any
// vector does).
uint64_t blob_bound(const ChunkedColumnStore& store) {
  using Tag = ColumnKind::Tag;
  const ColumnSchema& schema = store.schema();
  uint64_t bound = 4096 + kFieldBound * schema.size();
  for (const Chunk& chunk : store.chunks()) {
    const uint64_t rows = chunk.row_count();
    bound += kBatchBound + kIdBound * rows + kTombstoneBound * chunk.tombstones.cardinality();
    for (const auto& [header, column] : chunk.columns) {
      bound += 3 * kBufferBound + (rows + 7) / 8 + kErrorBound * column.error_count();
      switch (column.kind().tag()) {
        case Tag::Bool:
          bound += (rows + 7) / 8;
          break;
        case Tag::Decimal:
          bound += 16 * rows;
          break;
        case Tag::Timestamp:
          bound += 8 * rows;
          break;
        case Tag::Text:
        case Tag::Encoded:
          // An encoded value is held in the form it is written in; a text as its bytes.
          bound += 4 * (rows + 1);
          for (size_t r = 0; r < column.len(); ++r) {
            if (column.validity(r) == 0) continue;
            bound += std::get<HeldBytes>(column.held_at(r)).bytes().size();
          }
          break;
      }
    }
  }
  return bound + kRowMetaBound * store.row_meta_map().size();
}

}  // namespace

std::expected<std::vector<uint8_t>, ColumnError> ChunkedColumnStore::to_arrow_bytes(
    bool live_only, bool room_for_record) const {
  // Without `take` the store is only read.
  return const_cast<ChunkedColumnStore*>(this)->write_blob(live_only, room_for_record, false);
}

std::expected<std::vector<uint8_t>, ColumnError> ChunkedColumnStore::take_arrow_bytes() && {
  auto blob = write_blob(false, true, true);
  chunks_.clear();
  positions_.clear();
  platform::release_free_memory();
  return blob;
}

std::expected<std::vector<uint8_t>, ColumnError> ChunkedColumnStore::write_blob(
    bool live_only, bool room_for_record, bool take) {
  auto schema = std::make_shared<arrow::Schema>();
  for (const auto& [header, kind] : schema_) {
    schema->fields.push_back(arrow::Field{header.to_string(),
                                          ColumnData::arrow_type(kind),
                                          true,
                                          {{"quorvex.column_kind", kind.to_meta_string()}}});
  }
  // The stream is written behind room for the blob's header, and the sidecar appended to it:
  // the blob is built in one buffer.
  // A record spreads each blob byte over at most two bytes behind a short head.
  const size_t capacity = room_for_record ? static_cast<size_t>(2 * blob_bound(*this) + 256) : 0;
  auto writer = arrow::StreamWriter::open(schema, kHeaderSize, capacity);
  if (!writer) return std::unexpected(ColumnError::arrow("ipc writer: " + writer.error().message));

  SnapshotSidecar sidecar;
  sidecar.schema = schema_;
  sidecar.chunks.reserve(chunks_.size());
  for (Chunk& chunk : chunks_) {
    std::vector<uint32_t> rows;
    rows.reserve(chunk.row_count());
    for (size_t r = 0; r < chunk.row_count(); ++r) {
      if (!live_only || !chunk.is_deleted(r)) rows.push_back(static_cast<uint32_t>(r));
    }
    ChunkSidecar side;
    std::vector<arrow::Array> arrays;
    arrays.reserve(schema_.size());
    for (const auto& [header, kind] : schema_) {
      auto col = chunk.columns.find(header);
      if (col == chunk.columns.end()) return std::unexpected(ColumnError::column_not_found());
      auto data = ColumnData::create(kind);
      if (!data) return std::unexpected(data.error());
      const Column& column = col->second;
      // A held value that reads back goes over as it is held; any other row (empty, a formula
      // error, a value that no longer reads, every encoded value) as the cell it reads as.
      const bool held_direct = kind.tag() != ColumnKind::Tag::Encoded;
      for (size_t p = 0; p < rows.size(); ++p) {
        if (held_direct && column.validity(rows[p]) != 0) {
          const HeldValue held = column.held_at(rows[p]);
          if (reads_back(kind, held)) {
            if (auto ok = data->append_held(held); !ok) return std::unexpected(ok.error());
            continue;
          }
        }
        CellValue cell = read_cell(column, header, rows[p]);
        if (const auto* error = cell.get_if<types::FormulaError>()) {
          side.errors.push_back(SidecarError{static_cast<uint32_t>(p), header, *error});
          cell = CellValue::empty();
        }
        if (auto ok = data->append(cell); !ok) return std::unexpected(ok.error());
      }
      arrays.push_back(std::move(*data).finish_to_array());
    }
    auto batch = arrow::RecordBatch::make(schema, std::move(arrays));
    if (!batch) return std::unexpected(ColumnError::arrow(batch.error().message));
    if (auto ok = writer->write(*batch); !ok) {
      return std::unexpected(ColumnError::arrow("ipc write: " + ok.error().message));
    }
    if (take) {
      chunk.columns.clear();
      platform::release_free_memory();
    }
    if (live_only) {
      side.entry_ids.reserve(rows.size());
      for (uint32_t r : rows) side.entry_ids.push_back(chunk.entry_ids[r]);
    } else if (take) {
      side.entry_ids = std::move(chunk.entry_ids);
      side.tombstones.resize(chunk.tombstones.cardinality());
      chunk.tombstones.toUint32Array(side.tombstones.data());
    } else {
      side.entry_ids = chunk.entry_ids;
      side.tombstones.resize(chunk.tombstones.cardinality());
      chunk.tombstones.toUint32Array(side.tombstones.data());
    }
    side.generation = chunk.generation;
    side.sealed = chunk.sealed;
    side.sealed_at = chunk.sealed_at;
    sidecar.chunks.push_back(std::move(side));
  }
  if (auto ok = writer->finish(); !ok) {
    return std::unexpected(ColumnError::arrow("ipc finish: " + ok.error().message));
  }

  // Row metadata in row order (each id once, where it first appears), then that of ids without a
  // row by id: a hash map's order would make equal stores give different bytes.
  std::unordered_set<EntryId> listed;
  for (const ChunkSidecar& side : sidecar.chunks) {
    for (const EntryId& id : side.entry_ids) {
      if (listed.contains(id)) continue;
      auto meta = row_meta_.find(id);
      if (!meta) continue;
      listed.insert(id);
      sidecar.row_meta.emplace_back(id, std::move(*meta));
    }
  }
  if (!live_only) {
    std::map<EntryId, RowMeta> orphans;
    row_meta_.for_each([&](const EntryId& id, RowMeta meta) {
      if (!listed.contains(id)) orphans.emplace(id, std::move(meta));
    });
    for (auto& [id, meta] : orphans) sidecar.row_meta.emplace_back(id, std::move(meta));
  }

  auto side_bytes = sidecar.serialize();
  if (!side_bytes) {
    return std::unexpected(
        ColumnError::arrow("snapshot sidecar encode: " + side_bytes.error().message()));
  }
  std::vector<uint8_t> blob = std::move(*writer).release();
  const size_t stream_size = blob.size() - kHeaderSize;
  if (stream_size > UINT32_MAX) {
    return std::unexpected(ColumnError::arrow("snapshot arrow payload exceeds 4GiB"));
  }
  std::copy(std::begin(kMagic), std::end(kMagic), blob.begin());
  blob[4] = kVersion;
  const auto len = static_cast<uint32_t>(stream_size);
  for (size_t i = 0; i < 4; ++i) blob[5 + i] = static_cast<uint8_t>(len >> (8 * i));
  blob.insert(blob.end(), side_bytes->begin(), side_bytes->end());
  return blob;
}

std::expected<ChunkedColumnStore, ColumnError> ChunkedColumnStore::from_arrow_bytes(
    const types::SheetId& sheet_id, std::span<const uint8_t> blob) {
  if (blob.size() <= 8 || !std::equal(std::begin(kMagic), std::end(kMagic), blob.begin())) {
    return std::unexpected(ColumnError::arrow("bad columnar snapshot magic"));
  }
  if (blob[4] != kVersion) {
    return std::unexpected(
        ColumnError::arrow(fmt::format("unsupported columnar snapshot version {}", blob[4])));
  }
  // More than 8 bytes: the length field is whole.
  uint32_t len = 0;
  for (size_t i = 0; i < 4; ++i) len |= static_cast<uint32_t>(blob[5 + i]) << (8 * i);
  if (uint64_t{len} > blob.size() - kHeaderSize) {
    return std::unexpected(ColumnError::arrow("truncated columnar snapshot"));
  }

  const auto read_start = std::chrono::steady_clock::now();
  auto stream = arrow::read_stream(blob.subspan(kHeaderSize, len));
  if (!stream) return std::unexpected(stream.error());
  auto sidecar = SnapshotSidecar::deserialize(blob.subspan(kHeaderSize + len));
  if (!sidecar) {
    return std::unexpected(
        ColumnError::arrow("snapshot sidecar decode: " + sidecar.error().message()));
  }
  if (stream->batches.size() != sidecar->chunks.size()) {
    return std::unexpected(ColumnError::arrow(
        fmt::format("snapshot batch/chunk count mismatch: {} batches vs {} chunks",
                    stream->batches.size(), sidecar->chunks.size())));
  }
  {
    // One column per header: a header named twice would give two batch columns one store column.
    std::unordered_set<HeaderId> seen;
    for (const auto& [header, kind] : sidecar->schema) {
      if (!seen.insert(header).second) {
        return std::unexpected(ColumnError::arrow(
            fmt::format("snapshot schema names header {} twice", header.to_string())));
      }
    }
  }
  const uint64_t read_ms = elapsed_ms(read_start);

  const auto chunks_start = std::chrono::steady_clock::now();
  ChunkedColumnStore store(sheet_id, sidecar->schema, 0);
  const ColumnSchema& schema = store.schema_;
  // Row metadata first, its list freed before the columns take their room: the list and the
  // map are the two largest things a load holds besides the blob.
  store.row_meta_.reserve(sidecar->row_meta.size());
  for (const auto& [id, meta] : sidecar->row_meta) store.row_meta_.insert_or_assign(id, meta);
  std::vector<std::pair<EntryId, RowMeta>>().swap(sidecar->row_meta);
  store.chunks_.reserve(stream->batches.size());
  for (size_t i = 0; i < stream->batches.size(); ++i) {
    const arrow::RecordBatch& batch = stream->batches[i];
    ChunkSidecar& side = sidecar->chunks[i];
    const auto rows = static_cast<uint64_t>(batch.num_rows());
    if (side.entry_ids.size() != rows) {
      return std::unexpected(ColumnError::arrow(fmt::format(
          "snapshot chunk entry-id count {} != batch rows {}", side.entry_ids.size(), rows)));
    }
    if (batch.num_columns() < schema.size()) {
      return std::unexpected(
          ColumnError::arrow(fmt::format("snapshot batch {} has {} columns where the schema has {}",
                                         i, batch.num_columns(), schema.size())));
    }
    // Each column's formula errors, in sidecar order (a row named twice keeps its last).
    std::unordered_map<HeaderId, std::vector<std::pair<uint32_t, types::FormulaError>>> errors;
    for (SidecarError& e : side.errors) errors[e.header].emplace_back(e.row, std::move(e.error));
    Chunk chunk(schema);
    for (size_t j = 0; j < schema.size(); ++j) {
      const auto& [header, kind] = schema[j];
      auto col = chunk.columns.find(header);
      if (col == chunk.columns.end()) return std::unexpected(ColumnError::column_not_found());
      std::span<const std::pair<uint32_t, types::FormulaError>> column_errors;
      if (auto e = errors.find(header); e != errors.end()) column_errors = e->second;
      auto loaded = Column::from_array(kind, batch.column(j), rows, column_errors, side.sealed);
      if (!loaded) return std::unexpected(loaded.error());
      col->second = std::move(*loaded);
    }
    chunk.entry_ids = std::move(side.entry_ids);
    // Marks at or past the row count are dropped: a row appended there later must not be born
    // deleted.
    for (uint32_t t : side.tombstones) {
      if (t < rows) chunk.tombstones.add(t);
    }
    chunk.generation = side.generation;
    chunk.sealed = side.sealed;
    chunk.sealed_at = side.sealed_at;
    store.chunks_.push_back(std::move(chunk));
  }
  const uint64_t chunks_ms = elapsed_ms(chunks_start);

  const auto index_start = std::chrono::steady_clock::now();
  size_t total_rows = 0;
  for (const Chunk& chunk : store.chunks_) total_rows += chunk.row_count();
  store.positions_.reserve(total_rows);
  for (size_t c = 0; c < store.chunks_.size(); ++c) {
    const auto& ids = store.chunks_[c].entry_ids;
    constexpr size_t kAhead = 64;
    for (size_t r = 0; r < ids.size(); ++r) {
      if (r + kAhead < ids.size()) store.positions_.prefetch(ids[r + kAhead]);
      store.positions_.insert_or_assign(ids[r], RowPosition{c, r});
    }
  }
  // Indexes are built on first use: a load that only reads rows (a migration, a write-back)
  // must not pay for ordering every value of every column.
  store.built_.clear();
  const uint64_t index_ms = elapsed_ms(index_start);
  if (read_ms + chunks_ms + index_ms > kSlowLoadMs) {
    platform::log::info("quorvex_columnar::chunked",
                        "from_arrow_bytes timing (ADR 0026 fault-in diag)",
                        {{"sheet_id", sheet_id.to_string()},
                         {"rows", std::to_string(store.positions_.size())},
                         {"read_ms", std::to_string(read_ms)},
                         {"chunks_ms", std::to_string(chunks_ms)},
                         {"index_ms", std::to_string(index_ms)}});
  }
  return store;
}

}  // namespace quorvex::columnar
