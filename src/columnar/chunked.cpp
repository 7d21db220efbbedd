/*
 * Stores a sheet's rows column by column in chunks and keeps an entry-id-to-position map,
 * per-column indexes and a bounded change log in step with them. An append converts the cells,
 * pushes them into the last chunk and then records id, position and index keys. Updates, deletes
 * and restores find the row through positions_, change its chunk, and log the row before and
 * after. Cells read back from a column go through read_cell(), so snapshots and index keys see the
 * same value. Indexes are maintained just for headers in built_; one that has dropped out must go
 * through ensure_column_built() before its slot is used.
 */
#include "columnar/chunked.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "columnar/conversion.hpp"
#include "formula_index/index_key.hpp"
#include "platform/log.hpp"

namespace quorvex::columnar {

using formula_index::BTreeIndex;
using formula_index::HashIndex;
using formula_index::key_of;
using types::CellKind;
using types::CellList;
using types::CellValue;
using types::EntryId;
using types::HeaderId;
using Tag = ColumnKind::Tag;

namespace {

constexpr std::string_view kTarget = "quorvex_columnar::chunked";

// Estimated bytes for the values of one column. Fixed kinds are priced per row; Text and Encoded
// by their pool plus a cost per slot that depends on the encoding: a 500-byte pool with 100 slots
// gives 500 + 4 * 100 = 900 for Dict and 500 + 12 * 100 = 1700 otherwise.
uint64_t storage_term(const Column& c) {
  const uint64_t rows = c.len();
  switch (c.kind().tag()) {
    case Tag::Bool:
      return rows;
    case Tag::Decimal:
      return 16 * rows;
    case Tag::Timestamp:
      return 8 * rows;
    case Tag::Text:
    case Tag::Encoded:
      break;
  }
  const uint64_t per = c.encoding() == Column::Encoding::Dict ? 4 : 12;
  return c.pool_bytes() + per * c.slot_count();
}

}  // namespace

IndexSlot index_slot_for(ColumnKind kind) {
  switch (kind.tag()) {
    case Tag::Bool:
      return IndexSlot(std::in_place_type<HashIndex>);
    case Tag::Decimal:
    case Tag::Timestamp:
    case Tag::Text:
      return IndexSlot(std::in_place_type<BTreeIndex>);
    case Tag::Encoded:
      break;
  }
  // An Encoded column gets the empty slot, which build_slot() recognises as std::monostate and
  // leaves unfilled.
  return IndexSlot();
}

size_t slot_key_count(const IndexSlot& slot) {
  if (const auto* h = std::get_if<HashIndex>(&slot)) return h->key_count();
  if (const auto* b = std::get_if<BTreeIndex>(&slot)) return b->key_count();
  return 0;
}

Chunk::Chunk(const ColumnSchema& schema) {
  for (const auto& [header, kind] : schema) columns.emplace(header, Column(kind));
  // Appends stop at CHUNK_SIZE rows, so the id list does not have to grow again while the chunk
  // fills.
  entry_ids.reserve(CHUNK_SIZE);
}

// Adds 16 bytes per row id and, per column, one byte per row, the value storage and 32 bytes per
// error. Ten rows with one Bool column and no errors give 160 + 10 + 10 = 180.
uint64_t Chunk::bytes_estimate() const {
  uint64_t total = 16 * entry_ids.size();
  for (const auto& [header, column] : columns) {
    total += column.len() + storage_term(column) + 32 * column.error_count();
  }
  return total;
}

ChunkedColumnStore::ChunkedColumnStore(types::SheetId sheet_id, ColumnSchema schema,
                                       int64_t built_at_micros)
    : sheet_id_(sheet_id), built_at_micros_(built_at_micros) {
  for (auto& [header, kind] : schema) {
    // For a header listed twice the first kind wins; the later one is dropped, so schema_,
    // schema_pos_ and indexes_ describe the same headers.
    if (schema_pos_.contains(header)) continue;
    // The size is taken before the entry is added, which makes it the index that entry is about to
    // get.
    schema_pos_.emplace(header, schema_.size());
    schema_.emplace_back(header, kind);
    indexes_.emplace(header, index_slot_for(kind));
    // The store has no rows yet, so an empty index is already complete.
    built_.insert(header);
  }
}

std::optional<ColumnKind> ChunkedColumnStore::kind_of(const HeaderId& header) const {
  auto it = schema_pos_.find(header);
  if (it == schema_pos_.end()) return std::nullopt;
  return schema_[it->second].second;
}

CellValue ChunkedColumnStore::read_cell(const Column& column, const HeaderId& header,
                                        uint64_t row) const {
  auto cell = column.get(row);
  if (!cell) return CellValue::empty();
  // Tells two kinds of empty apart: with validity 0 the cell really is empty, while a nonzero
  // validity means something is stored that did not decode. The second kind is counted and logged,
  // yet the caller still gets an empty cell.
  if (cell->kind() == CellKind::Empty && column.validity(row) != 0) {
    // fetch_add returns the count before this cell, hence the + 1 for the logged total.
    const uint64_t n = undecodable_->fetch_add(1, std::memory_order_relaxed) + 1;
    platform::log::warn(kTarget, "stored cell no longer decodes; read as empty",
                        {{"sheet_id", sheet_id_.to_string()},
                         {"header_id", header.to_string()},
                         {"row", std::to_string(row)},
                         {"undecodable_cells", std::to_string(n)}});
  }
  return std::move(*cell);
}

// Cells come out in schema order and empty ones are left out, so a header missing from a snapshot
// reads as empty. Tombstones are not consulted: a deleted row yields its stored cells.
CellList ChunkedColumnStore::row_snapshot(const Chunk& chunk, uint64_t row) const {
  CellList out;
  for (const auto& [header, kind] : schema_) {
    auto it = chunk.columns.find(header);
    if (it == chunk.columns.end()) continue;
    CellValue cell = read_cell(it->second, header, row);
    if (cell.kind() != CellKind::Empty) out.emplace_back(header, std::move(cell));
  }
  return out;
}

// Row number across the whole store, deleted rows included. With chunks of 3 and 5 rows, row 2 of
// chunk 1 is 3 + 2 = 5.
uint64_t ChunkedColumnStore::global_row(const RowPosition& at) const {
  uint64_t row = at.row;
  for (uint64_t c = 0; c < at.chunk && c < chunks_.size(); ++c) row += chunks_[c].row_count();
  return row;
}

// A missing snapshot means the row was not live on that side: a delete has no `after`, a restore
// no `before`, and an update of a deleted row has neither.
void ChunkedColumnStore::log_change(uint64_t row, std::optional<CellList> before,
                                    std::optional<CellList> after) {
  changes_.push_back(RowChange{next_change_seq_++, row, std::move(before), std::move(after)});
  while (changes_.size() > kMaxRowChanges) changes_.pop_front();
  // Set after trimming, so it names the oldest change still held. This needs kMaxRowChanges to be
  // at least 1, or front() would be called on an empty queue.
  oldest_change_seq_ = changes_.front().seq;
}

void ChunkedColumnStore::index_update(const HeaderId& header, const CellValue& cell,
                                      const EntryId& id, bool insert) {
  // Columns that are not built are skipped, since ensure_column_built() will rescan the rows for
  // them anyway.
  if (!built_.contains(header)) return;
  auto slot = indexes_.find(header);
  if (slot == indexes_.end()) return;
  auto key = key_of(cell);
  // A cell without a key is not indexed, so there is nothing to insert or remove for it.
  if (!key) return;
  std::visit(
      [&](auto& index) {
        // The empty slot has neither insert nor remove; the branch is discarded at compile time so
        // that the visitor still compiles for it.
        if constexpr (!std::is_same_v<std::decay_t<decltype(index)>, std::monostate>) {
          if (insert) {
            index.insert(*key, id);
          } else {
            index.remove(*key, id);
          }
        }
      },
      slot->second);
}

std::expected<RowPosition, ColumnError> ChunkedColumnStore::append_row(const EntryId& entry_id,
                                                                       const types::CellMap& cells,
                                                                       int64_t created_at_micros) {
  // Every cell in its stored form first: nothing changes unless all of them are accepted.
  std::vector<CellValue> row;
  row.reserve(schema_.size());
  for (const auto& [header, kind] : schema_) {
    auto it = cells.find(header);
    if (it == cells.end()) {
      // A header without a cell gets an empty placeholder, so that row[i] keeps belonging to
      // schema_[i] in the loops below. Cells whose header is not in the schema are not looked at.
      row.emplace_back();
      continue;
    }
    auto stored = stored_form(kind, it->second);
    if (!stored) return std::unexpected(stored.error());
    row.push_back(std::move(*stored));
  }

  // Remembered beyond the next line: if a push is refused, a chunk opened for this row has to go
  // again.
  const bool fresh_chunk =
      chunks_.empty() || chunks_.back().sealed || chunks_.back().row_count() >= CHUNK_SIZE;
  if (fresh_chunk) chunks_.emplace_back(schema_);
  const uint64_t chunk_index = chunks_.size() - 1;
  Chunk& chunk = chunks_.back();

  // Pushes go through column by column; a refusal takes back the cells already pushed.
  std::vector<Column*> pushed;
  pushed.reserve(schema_.size());
  std::optional<ColumnError> failed;
  for (size_t i = 0; i < schema_.size(); ++i) {
    auto col = chunk.columns.find(schema_[i].first);
    if (col == chunk.columns.end()) {
      failed = ColumnError::column_not_found();
      break;
    }
    auto ok = col->second.push(row[i]);
    if (!ok) {
      failed = ok.error();
      break;
    }
    pushed.push_back(&col->second);
  }
  if (failed) {
    // Taking the cells back keeps the columns equally long; without it the next row would land at
    // different positions in different columns.
    for (Column* c : pushed) c->pop_back();
    if (fresh_chunk) chunks_.pop_back();
    return std::unexpected(std::move(*failed));
  }

  // The id is added after the columns have accepted their cells, so the old id count is also the
  // row those cells were pushed to.
  const uint64_t row_index = chunk.entry_ids.size();
  chunk.entry_ids.push_back(entry_id);
  chunk.generation += 1;
  const RowPosition at{chunk_index, row_index};
  positions_.insert_or_assign(entry_id, at);

  // The stored form is indexed, not the caller's cell, because later removals build their key from
  // what the column returns.
  for (size_t i = 0; i < schema_.size(); ++i) index_insert(schema_[i].first, row[i], entry_id);

  if (chunk.row_count() >= CHUNK_SIZE && !chunk.sealed) {
    // Encodings are chosen once the chunk is full and its values are known. Sealing stops appends,
    // so the next row opens a new chunk; updates and deletes still reach a sealed one.
    for (auto& [header, column] : chunk.columns) column.choose_encoding();
    chunk.sealed = true;
    chunk.sealed_at = created_at_micros;
  }
  mutation_count_ += 1;
  return at;
}

// Works in two passes: id, headers and values are checked and converted first, then the cells are
// set one by one with an undo list. An unknown id or header fails with column_not_found before
// anything changes. A deleted row may be updated too; its cells change while the indexes stay
// untouched.
std::expected<void, ColumnError> ChunkedColumnStore::update_cells(
    const EntryId& entry_id, std::span<const types::CellPair> changes) {
  const std::optional<RowPosition> pos = positions_.find(entry_id);
  if (!pos || pos->chunk >= chunks_.size()) {
    return std::unexpected(ColumnError::column_not_found());
  }
  const RowPosition at = *pos;
  std::vector<CellValue> stored;
  stored.reserve(changes.size());
  for (const auto& [header, cell] : changes) {
    auto kind = kind_of(header);
    if (!kind) return std::unexpected(ColumnError::column_not_found());
    auto s = stored_form(*kind, cell);
    if (!s) return std::unexpected(s.error());
    stored.push_back(std::move(*s));
  }
  Chunk& chunk = chunks_[at.chunk];
  for (const auto& [header, cell] : changes) {
    // Checked ahead so that the write loop can dereference its find() without a test.
    if (!chunk.columns.contains(header)) return std::unexpected(ColumnError::column_not_found());
  }

  const bool deleted = chunk.is_deleted(at.row);
  std::optional<CellList> before;
  // Has to be taken before the first set(), which overwrites the values it reports.
  if (!deleted) before = row_snapshot(chunk, at.row);

  // Change by change: the key removed is always the one the column held just before, so a
  // header named twice leaves its index exactly in step. A deleted row is kept out of indexes.
  struct Undo {
    Column* column;
    // Points into the caller's `changes`, which outlives the undo list.
    const HeaderId* header;
    CellValue old;
    // Index into `stored`, which gives the key that has to be taken out of the index again.
    size_t change;
  };
  std::vector<Undo> undo;
  undo.reserve(changes.size());
  for (size_t i = 0; i < changes.size(); ++i) {
    const HeaderId& header = changes[i].first;
    Column& column = chunk.columns.find(header)->second;
    CellValue old = read_cell(column, header, at.row);
    auto ok = column.set(at.row, stored[i]);
    if (!ok) {
      // Put back what this call changed, newest first, indexes included.
      for (auto u = undo.rbegin(); u != undo.rend(); ++u) {
        (void)u->column->set(at.row, u->old);
        if (!deleted) {
          // The backward order matters when a header is named twice: after 1 to 2 to 3 it puts
          // back 2 and then 1, whereas going forward would end at 2.
          index_remove(*u->header, stored[u->change], entry_id);
          index_insert(*u->header, u->old, entry_id);
        }
      }
      return std::unexpected(ok.error());
    }
    if (!deleted) {
      // Each step removes the key read just before it: setting a cell from 1 to 2 and then to 3
      // removes 1, inserts 2, removes 2 and inserts 3, so one key is left.
      index_remove(header, old, entry_id);
      index_insert(header, stored[i], entry_id);
    }
    undo.push_back(Undo{&column, &header, std::move(old), i});
  }
  chunk.generation += 1;

  std::optional<CellList> after;
  if (!deleted) after = row_snapshot(chunk, at.row);
  log_change(global_row(at), std::move(before), std::move(after));
  mutation_count_ += 1;
  // Counts updates, deletes and restores; appends raise mutation_count_ alone.
  row_change_count_ += 1;
  return {};
}

// Marks the row in the chunk's tombstones and takes its keys out of the indexes; the cells and the
// position stay, which is what lets restore() bring it back. Returns false, with nothing changed,
// for an unknown id or a row already deleted.
bool ChunkedColumnStore::soft_delete(const EntryId& entry_id) {
  const std::optional<RowPosition> pos = positions_.find(entry_id);
  if (!pos || pos->chunk >= chunks_.size()) return false;
  const RowPosition at = *pos;
  Chunk& chunk = chunks_[at.chunk];
  // Rows sit below CHUNK_SIZE in appended chunks; a loaded chunk may be longer, never past u32.
  if (at.row > UINT32_MAX || chunk.is_deleted(at.row)) return false;
  chunk.tombstones.add(static_cast<uint32_t>(at.row));
  chunk.generation += 1;
  row_change_count_ += 1;
  // Taking the snapshot after the tombstone is set is fine, because row_snapshot() reads the
  // columns alone.
  CellList before = row_snapshot(chunk, at.row);
  log_change(global_row(at), std::move(before), std::nullopt);
  for (const auto& [header, kind] : schema_) {
    if (!built_.contains(header)) continue;
    auto col = chunk.columns.find(header);
    if (col == chunk.columns.end()) continue;
    index_remove(header, read_cell(col->second, header, at.row), entry_id);
  }
  mutation_count_ += 1;
  return true;
}

// The reverse of soft_delete(); returns false when the id is unknown or the row is not deleted.
bool ChunkedColumnStore::restore(const EntryId& entry_id) {
  const std::optional<RowPosition> pos = positions_.find(entry_id);
  if (!pos || pos->chunk >= chunks_.size()) return false;
  const RowPosition at = *pos;
  Chunk& chunk = chunks_[at.chunk];
  if (!chunk.is_deleted(at.row)) return false;
  chunk.tombstones.remove(static_cast<uint32_t>(at.row));
  chunk.generation += 1;
  row_change_count_ += 1;
  CellList after = row_snapshot(chunk, at.row);
  log_change(global_row(at), std::nullopt, std::move(after));
  for (const auto& [header, kind] : schema_) {
    if (!built_.contains(header)) continue;
    auto col = chunk.columns.find(header);
    if (col == chunk.columns.end()) continue;
    // The key comes from the cell as it is now, so an update made while the row was deleted enters
    // the index here.
    index_insert(header, read_cell(col->second, header, at.row), entry_id);
  }
  mutation_count_ += 1;
  return true;
}

// nullopt means there is no such entry, no such column in its chunk, or a column too short for the
// row; a cell that exists but is empty comes back as an Empty value. Deleted rows can still be
// read.
std::optional<CellValue> ChunkedColumnStore::get_cell(const EntryId& entry_id,
                                                      const HeaderId& header) const {
  const std::optional<RowPosition> pos = positions_.find(entry_id);
  if (!pos || pos->chunk >= chunks_.size()) return std::nullopt;
  const Chunk& chunk = chunks_[pos->chunk];
  auto col = chunk.columns.find(header);
  if (col == chunk.columns.end()) return std::nullopt;
  if (pos->row >= col->second.len()) return std::nullopt;
  return read_cell(col->second, header, pos->row);
}

std::optional<RowPosition> ChunkedColumnStore::row_of(const EntryId& entry_id) const {
  const std::optional<RowPosition> pos = positions_.find(entry_id);
  return pos;
}

std::optional<RowMeta> ChunkedColumnStore::row_meta(const EntryId& entry_id) const {
  return row_meta_.find(entry_id);
}

void ChunkedColumnStore::set_row_meta(const EntryId& entry_id, RowMeta meta) {
  // Metadata lives apart from the chunks: the id is not checked against positions_, and neither
  // the change log nor the mutation count moves.
  row_meta_.insert_or_assign(entry_id, meta);
}

std::vector<EntryId> ChunkedColumnStore::all_entry_ids() const {
  size_t total = 0;
  for (const Chunk& c : chunks_) total += c.row_count();
  std::vector<EntryId> out;
  out.reserve(total);
  for (const Chunk& c : chunks_) out.insert(out.end(), c.entry_ids.begin(), c.entry_ids.end());
  return out;
}

std::vector<EntryId> ChunkedColumnStore::live_entry_ids() const {
  size_t total = 0;
  for (const Chunk& c : chunks_) {
    const uint64_t dead = c.tombstones.cardinality();
    // The comparison keeps the unsigned subtraction from wrapping around should a chunk carry more
    // tombstones than rows.
    total += c.row_count() > dead ? c.row_count() - dead : 0;
  }
  std::vector<EntryId> out;
  out.reserve(total);
  for (const Chunk& c : chunks_) {
    for (size_t r = 0; r < c.row_count(); ++r) {
      if (!c.is_deleted(r)) out.push_back(c.entry_ids[r]);
    }
  }
  return out;
}

// Adds 32 bytes per position, 128 per row metadata entry and 48 per index key to the chunk
// estimates. The ten Bool rows from above with two index keys give 180 + 320 + 96 = 596.
uint64_t ChunkedColumnStore::bytes_estimate() const {
  uint64_t total = 0;
  for (const Chunk& c : chunks_) total += c.bytes_estimate();
  total += 32 * positions_.size();
  total += 128 * row_meta_.size();
  for (const auto& [header, slot] : indexes_) total += 48 * slot_key_count(slot);
  return total;
}

// Returns the slot whether or not the header is in built_. A slot dropped by
// invalidate_indexes_except() is still found here but no longer follows the writes, so call
// ensure_column_built() first.
const IndexSlot* ChunkedColumnStore::index_slot(const HeaderId& header) const {
  auto it = indexes_.find(header);
  return it == indexes_.end() ? nullptr : &it->second;
}

IndexSlot ChunkedColumnStore::build_slot(const HeaderId& header, ColumnKind kind) const {
  IndexSlot slot = index_slot_for(kind);
  if (std::holds_alternative<std::monostate>(slot)) return slot;
  for (const Chunk& chunk : chunks_) {
    auto col = chunk.columns.find(header);
    if (col == chunk.columns.end()) continue;
    // An index entry needs both an id and a cell, so the scan stops at the shorter of the two
    // lists.
    const size_t rows = std::min<size_t>(chunk.row_count(), col->second.len());
    for (size_t r = 0; r < rows; ++r) {
      // Deleted rows stay out, matching what soft_delete() does to a live index.
      if (chunk.is_deleted(r)) continue;
      auto key = key_of(read_cell(col->second, header, r));
      if (!key) continue;
      std::visit(
          [&](auto& index) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(index)>, std::monostate>) {
              index.insert(*key, chunk.entry_ids[r]);
            }
          },
          slot);
    }
  }
  return slot;
}

void ChunkedColumnStore::ensure_column_built(const HeaderId& header) {
  if (built_.contains(header)) return;
  auto kind = kind_of(header);
  if (!kind) return;
  // Replaces the old slot rather than adding to it, since it may hold keys from before the column
  // was dropped from built_.
  indexes_.insert_or_assign(header, build_slot(header, *kind));
  built_.insert(header);
}

void ChunkedColumnStore::invalidate_indexes_except(std::span<const HeaderId> keep) {
  // Only the built marks go; the slots keep their old content until they are rebuilt. Columns in
  // `keep` that are already built are not scanned again.
  std::erase_if(built_, [&](const HeaderId& h) {
    return std::find(keep.begin(), keep.end(), h) == keep.end();
  });
  for (const HeaderId& h : keep) ensure_column_built(h);
}

void ChunkedColumnStore::rebuild_indexes() {
  std::unordered_map<HeaderId, IndexSlot> fresh;
  for (const auto& [header, kind] : schema_) fresh.emplace(header, build_slot(header, kind));
  // The new map is filled completely before it replaces the old one, and the built marks are reset
  // last, so columns invalidated earlier count as built again.
  indexes_ = std::move(fresh);
  built_.clear();
  for (const auto& [header, kind] : schema_) built_.insert(header);
}

}  // namespace quorvex::columnar
