// `ChunkedColumnStore`: the column-oriented copy of one sheet. Rows live in chunks of 4096 typed
// columns with their entry ids; soft deletion marks rows in a per-chunk Roaring bitmap; each
// column has a value index slot kept current while the column is "built"; the last 4096 row
// changes are kept in a ring. The whole store turns into one snapshot blob and back
// (`to_arrow_bytes`, `from_arrow_bytes`). A store has no lock: its owner serialises every
// mutation and may share it for reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <roaring/roaring.hh>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "columnar/column.hpp"
#include "columnar/error.hpp"
#include "columnar/kind.hpp"
#include "columnar/row_meta.hpp"
#include "columnar/sidecar.hpp"
#include "formula_index/btree_index.hpp"
#include "formula_index/hash_index.hpp"
#include "columnar/entry_tables.hpp"
#include "types/cell_codec.hpp"
#include "types/id.hpp"
#include "types/value.hpp"

namespace quorvex::columnar {

// Rows per chunk; the append that reaches it seals the chunk.
inline constexpr uint64_t CHUNK_SIZE = 4096;
// Row changes kept in the ring.
inline constexpr size_t kMaxRowChanges = 4096;

class Chunk {
 public:
  // Empty and unsealed, one empty column per schema entry, room for CHUNK_SIZE ids.
  explicit Chunk(const ColumnSchema& schema);
  Chunk(Chunk&&) = default;
  Chunk& operator=(Chunk&&) = default;

  std::map<types::HeaderId, Column> columns;
  std::vector<types::EntryId> entry_ids;  // by row index; its length is the row count
  ::Roaring tombstones;                   // soft-deleted row indexes
  uint64_t generation = 0;                // +1 per appended row and per row change
  bool sealed = false;
  int64_t sealed_at = 0;  // creation time of the row that filled it; 0 while open

  size_t row_count() const { return entry_ids.size(); }
  bool is_deleted(uint64_t row) const {
    return row <= UINT32_MAX && tombstones.contains(static_cast<uint32_t>(row));
  }
  // 16 per id, plus per column its validity bytes, storage and 32 per formula error.
  uint64_t bytes_estimate() const;
};

// One logged row change. `row` counts rows across chunks (earlier chunks' rows plus the index).
// `before`/`after` hold the row's non-empty cells in schema order.
struct RowChange {
  uint64_t seq = 0;
  uint64_t row = 0;
  std::optional<types::CellList> before;
  std::optional<types::CellList> after;
};

// A column's value index: a hash index (Bool), an ordered index (Decimal, Timestamp, Text) or
// none (Encoded).
using IndexSlot = std::variant<std::monostate, formula_index::HashIndex, formula_index::BTreeIndex>;
IndexSlot index_slot_for(ColumnKind kind);
// Distinct keys of a slot (0 for none).
size_t slot_key_count(const IndexSlot& slot);

class ChunkedColumnStore {
 public:
  // An empty store: no chunks, every schema column with an empty index slot and built. The
  // schema names each header once (a repeated header keeps only its first entry).
  ChunkedColumnStore(types::SheetId sheet_id, ColumnSchema schema, int64_t built_at_micros);
  ChunkedColumnStore(ChunkedColumnStore&&) = default;
  ChunkedColumnStore& operator=(ChunkedColumnStore&&) = default;
  ChunkedColumnStore(const ChunkedColumnStore&) = delete;
  ChunkedColumnStore& operator=(const ChunkedColumnStore&) = delete;

  // Appends a row: each schema column takes the cell of its header from `cells` (Empty when
  // absent; cells of other headers are ignored). Every cell is checked and brought to its stored
  // form before anything changes, so a refusal (`TypeMismatch`, `Arrow` for a decimal that does
  // not rescale) leaves the store as it was. Returns the row's position. Row metadata untouched.
  std::expected<RowPosition, ColumnError> append_row(const types::EntryId& entry_id,
                                                     const types::CellMap& cells,
                                                     int64_t created_at_micros);
  // Overwrites cells of an existing row, in order (a header named twice ends with its last
  // value). `ColumnNotFound` for an unknown entry or a header outside the schema and the cell
  // refusals, all before any change. Soft-deleted rows change without index upkeep.
  std::expected<void, ColumnError> update_cells(const types::EntryId& entry_id,
                                                std::span<const types::CellPair> changes);
  // True when a live row was marked deleted; false (nothing changed) otherwise.
  bool soft_delete(const types::EntryId& entry_id);
  // True when a deleted row was made live again; false (nothing changed) otherwise.
  bool restore(const types::EntryId& entry_id);

  // The row's cell, deleted rows included; none for an unknown entry or header.
  std::optional<types::CellValue> get_cell(const types::EntryId& entry_id,
                                           const types::HeaderId& header) const;
  std::optional<RowPosition> row_of(const types::EntryId& entry_id) const;
  std::optional<RowMeta> row_meta(const types::EntryId& entry_id) const;
  // Inserts or replaces the row's metadata (the store's owner keeps it; no operation here does).
  void set_row_meta(const types::EntryId& entry_id, RowMeta meta);
  // Every row's id chunk by chunk, row by row; `live_entry_ids` leaves deleted rows out.
  std::vector<types::EntryId> all_entry_ids() const;
  std::vector<types::EntryId> live_entry_ids() const;
  // Resident size estimate in bytes: chunks, 32 per position, 128 per row metadata, 48 per key
  // of every index slot (built or not).
  uint64_t bytes_estimate() const;

  // Builds the column's index from the chunks unless it is current; headers outside the schema
  // are ignored.
  void ensure_column_built(const types::HeaderId& header);
  // Only the listed columns stay current (and are built now); the others' slots are frozen.
  void invalidate_indexes_except(std::span<const types::HeaderId> keep);
  // Fresh slots for every column, filled from the live rows; every column built.
  void rebuild_indexes();

  // The snapshot blob: "VRQD", version 2, the Arrow stream's length, the stream (one record batch
  // per chunk), the sidecar. With `live_only`, deleted rows are left out. The same store always
  // gives the same bytes. With `room_for_record`, the buffer is given, before anything is
  // written, the capacity of the log record the blob may become, from an upper bound of the
  // blob's size: room not written to costs no memory, and the blob's growth never moves it (no
  // copy, no second buffer beside the first while it grows).
  std::expected<std::vector<uint8_t>, ColumnError> to_arrow_bytes(
      bool live_only, bool room_for_record = false) const;
  // `to_arrow_bytes(false, true)` taking the store apart as it goes: each chunk's columns are
  // freed (and their pages handed back) once its batch is written, so that the blob never needs
  // room beside the whole store. The store is left without rows, fit only to be destroyed.
  std::expected<std::vector<uint8_t>, ColumnError> take_arrow_bytes() &&;
  // A new store from a blob, under `sheet_id`, with `built_at_micros` 0 and no value index built
  // (each is built when something first asks for it: `ensure_column_built`). Damaged or foreign
  // input is refused with a `ColumnError`; nothing is kept of a failed load.
  static std::expected<ChunkedColumnStore, ColumnError> from_arrow_bytes(
      const types::SheetId& sheet_id, std::span<const uint8_t> blob);

  const types::SheetId& sheet_id() const { return sheet_id_; }
  const ColumnSchema& schema() const { return schema_; }
  const std::vector<Chunk>& chunks() const { return chunks_; }
  // Distinct entry ids with a row.
  size_t position_count() const { return positions_.size(); }
  const RowMetaTable& row_meta_map() const { return row_meta_; }
  // The column's slot; null for a header outside the schema.
  const IndexSlot* index_slot(const types::HeaderId& header) const;
  bool is_built(const types::HeaderId& header) const { return built_.contains(header); }
  const std::deque<RowChange>& changes() const { return changes_; }
  uint64_t next_change_seq() const { return next_change_seq_; }
  uint64_t oldest_change_seq() const { return oldest_change_seq_; }
  uint64_t mutation_count() const { return mutation_count_; }
  uint64_t row_change_count() const { return row_change_count_; }
  int64_t built_at_micros() const { return built_at_micros_; }
  // Cells read back empty because their stored value no longer decodes (each one is also logged
  // as a warning).
  uint64_t undecodable_cells() const { return undecodable_->load(std::memory_order_relaxed); }

 private:
  // The snapshot blob; with `take`, each chunk's columns and ids are released once written.
  std::expected<std::vector<uint8_t>, ColumnError> write_blob(bool live_only, bool room_for_record,
                                                              bool take);
  // The column's cell at `row`, counting and logging a stored value that reads back empty.
  types::CellValue read_cell(const Column& column, const types::HeaderId& header,
                             uint64_t row) const;
  // The row's non-empty cells in schema order.
  types::CellList row_snapshot(const Chunk& chunk, uint64_t row) const;
  uint64_t global_row(const RowPosition& at) const;
  void log_change(uint64_t row, std::optional<types::CellList> before,
                  std::optional<types::CellList> after);
  // Files or unfiles `id` under the cell's key when `header` is built.
  void index_update(const types::HeaderId& header, const types::CellValue& cell,
                    const types::EntryId& id, bool insert);
  void index_insert(const types::HeaderId& header, const types::CellValue& cell,
                    const types::EntryId& id) {
    index_update(header, cell, id, true);
  }
  void index_remove(const types::HeaderId& header, const types::CellValue& cell,
                    const types::EntryId& id) {
    index_update(header, cell, id, false);
  }
  // The slot of one column filled from the chunks' live rows.
  IndexSlot build_slot(const types::HeaderId& header, ColumnKind kind) const;
  std::optional<ColumnKind> kind_of(const types::HeaderId& header) const;

  types::SheetId sheet_id_;
  ColumnSchema schema_;
  std::unordered_map<types::HeaderId, size_t> schema_pos_;
  std::vector<Chunk> chunks_;
  PositionMap positions_;
  RowMetaTable row_meta_;
  std::unordered_map<types::HeaderId, IndexSlot> indexes_;
  std::unordered_set<types::HeaderId> built_;
  std::deque<RowChange> changes_;
  uint64_t next_change_seq_ = 0;
  uint64_t oldest_change_seq_ = 0;
  uint64_t mutation_count_ = 0;
  uint64_t row_change_count_ = 0;
  int64_t built_at_micros_ = 0;
  // Shared readers may count concurrently; boxed so that the store stays movable.
  std::unique_ptr<std::atomic<uint64_t>> undecodable_ = std::make_unique<std::atomic<uint64_t>>(0);
};

}  // namespace quorvex::columnar
