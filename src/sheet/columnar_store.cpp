/*
 * Converts between a sheet's row-major entries and its chunked column store. Header metadata is
 * first reduced to column kinds, which form the schema a new store is created with. Entries are
 * then appended one by one, each followed by its row metadata and, if deleted, its delete mark.
 * Reading goes the other way and rebuilds an entry from the store's own schema, cells and row
 * metadata, refusing a row rather than returning it with values missing. The functions keep no
 * state of their own and take no lock, so callers must serialise access to a store.
 */
#include "sheet/columnar_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <variant>

#include "platform/log.hpp"
#include "platform/metrics.hpp"

namespace quorvex::sheet {

namespace {

constexpr std::string_view kTarget = "quorvex_sheet::columnar_store";
// Largest value an int8_t holds. Clamping before the cast keeps an oversized precision large and
// positive: 200 becomes 127, where a bare cast would give -56 and slip under the upper limit
// tested in schema_for_sheet.
constexpr int8_t kMaxKindScale = 127;

struct KindOf {
  ColumnKind operator()(const TextMeta&) const { return ColumnKind::text(); }
  ColumnKind operator()(const NumberMeta& m) const {
    return ColumnKind::decimal(
        static_cast<int8_t>(std::min<uint32_t>(m.precision, static_cast<uint32_t>(kMaxKindScale))));
  }
  ColumnKind operator()(const BoolMeta&) const { return ColumnKind::boolean(); }
  ColumnKind operator()(const DateMeta&) const { return ColumnKind::timestamp(); }
  // A computed column is stored as the kind of its result, found by recursion, so return_type must
  // point to a value. A computed number therefore meets the same precision limit as a plain one.
  ColumnKind operator()(const ComputedMeta& m) const {
    return header_meta_to_column_kind(*m.return_type);
  }
  // Catches every metadata type without an overload above. A newly added type compiles without
  // complaint and lands here as encoded, which also keeps its columns out of unique_header_ids.
  template <class Other>
  ColumnKind operator()(const Other&) const {
    return ColumnKind::encoded();
  }
};

// The date-time of a stored instant, or why the row cannot be read.
std::expected<types::DateTime, UnreadableRow> instant(const types::EntryId& id,
                                                      std::string_view field, int64_t micros) {
  if (auto t = micros_to_date_time(micros)) return *t;
  return std::unexpected(
      UnreadableRow{id, fmt::format("{} {} is not a legal timestamp", field, micros)});
}

}  // namespace

ColumnKind header_meta_to_column_kind(const HeaderMeta& meta) {
  return std::visit(KindOf{}, meta.value);
}

// Columns follow the order of the sheet's headers, and headers that are not of kind Row get no
// column. One decimal column with too many digits fails the whole schema, so no partial schema is
// returned.
std::expected<ColumnSchema, ColumnError> schema_for_sheet(const Sheet& sheet) {
  ColumnSchema schema;
  for (const Header& header : sheet.headers) {
    if (header.kind != HeaderKind::Row) continue;
    const ColumnKind kind = header_meta_to_column_kind(header.meta);
    if (kind.tag() == ColumnKind::Tag::Decimal &&
        kind.scale() > static_cast<int>(kMaxColumnDecimalScale)) {
      return std::unexpected(ColumnError::arrow(fmt::format(
          "number column {} ({}) has precision {}, above the {} digits after the point that a "
          "decimal column holds",
          header.id.to_string(), header.code, kind.scale(), kMaxColumnDecimalScale)));
    }
    schema.emplace_back(header.id, kind);
  }
  return schema;
}

std::vector<types::HeaderId> unique_header_ids(const Sheet& sheet) {
  std::vector<types::HeaderId> ids;
  for (const Header& header : sheet.headers) {
    if (header.unique &&
        header_meta_to_column_kind(header.meta).tag() != ColumnKind::Tag::Encoded) {
      ids.push_back(header.id);
    }
  }
  return ids;
}

std::optional<types::DateTime> micros_to_date_time(int64_t micros) {
  auto t = types::DateTime::from_unix_micros(micros);
  if (!t) return std::nullopt;
  return *t;
}

// Inverse of the metadata half of entry_from_columnar. For a live entry deleted_at_micros stays
// unset, which is how the reader tells it from a deleted one.
RowMeta row_meta_of(const Entry& entry) {
  RowMeta meta;
  meta.created_at_micros = date_time_to_micros(entry.created_at);
  meta.created_by = entry.created_by;
  meta.updated_at_micros = date_time_to_micros(entry.updated_at);
  meta.updated_by = entry.updated_by;
  meta.revision = entry.revision;
  if (entry.deleted_at) meta.deleted_at_micros = date_time_to_micros(*entry.deleted_at);
  return meta;
}

// Has three outcomes: an entry, an empty optional when the store has no metadata for the id, and
// an error when the row exists but cannot be read. Soft-deleted rows are returned too, with
// deleted_at set.
std::expected<std::optional<Entry>, UnreadableRow> entry_from_columnar(
    const ChunkedColumnStore& store, const Sheet& sheet, const types::EntryId& entry_id) {
  auto meta = store.row_meta(entry_id);
  if (!meta) return std::optional<Entry>{};

  Entry entry;
  entry.id = entry_id;
  entry.sheet_id = sheet.id;
  entry.workspace_id = sheet.workspace_id;
  // Walks the store's schema, not the sheet's headers, so a copy built under an older schema is
  // read by the columns it really has.
  for (const auto& [header, kind] : store.schema()) {
    // A cell that no longer decodes reads back empty; the store counts it, and that count is the
    // only way to tell it from a cell that was empty all along.
    const uint64_t undecodable_before = store.undecodable_cells();
    // The counter belongs to the whole store, so nothing else may read cells from it between the
    // two counts, or this row would be blamed for another's bad cell.
    auto cell = store.get_cell(entry_id, header);
    if (store.undecodable_cells() != undecodable_before) {
      return std::unexpected(
          UnreadableRow{entry_id, fmt::format("stored cell of column {} ({}) no longer decodes",
                                              header.to_string(), kind.debug())});
    }
    // Empty cells are left out of the map, so an entry that held an explicit empty value comes
    // back without that key.
    if (!cell || cell->kind() == types::CellKind::Empty) continue;
    entry.values.insert_or_assign(header, std::move(*cell));
  }

  auto created = instant(entry_id, "created_at_micros", meta->created_at_micros);
  if (!created) return std::unexpected(created.error());
  auto updated = instant(entry_id, "updated_at_micros", meta->updated_at_micros);
  if (!updated) return std::unexpected(updated.error());
  entry.created_at = *created;
  entry.updated_at = *updated;
  if (meta->deleted_at_micros) {
    auto deleted = instant(entry_id, "deleted_at_micros", *meta->deleted_at_micros);
    if (!deleted) return std::unexpected(deleted.error());
    entry.deleted_at = *deleted;
  }
  entry.created_by = meta->created_by;
  entry.updated_by = meta->updated_by;
  entry.revision = meta->revision;
  return std::optional<Entry>(std::move(entry));
}

ChunkedColumnStore new_chunked_store(const types::SheetId& sheet_id, ColumnSchema schema,
                                     int64_t built_at_micros) {
  // The store gives every column the index slot of its kind, empty and built.
  return ChunkedColumnStore(sheet_id, std::move(schema), built_at_micros);
}

std::expected<ChunkedBuild, ColumnError> start_chunked_build(const Sheet& sheet,
                                                             int64_t built_at_micros) {
  auto schema = schema_for_sheet(sheet);
  if (!schema) return std::unexpected(schema.error());
  ChunkedBuild build{new_chunked_store(sheet.id, std::move(*schema), built_at_micros), {}};
  // No index upkeep row by row: each index is built whole when something first asks for it.
  build.store.invalidate_indexes_except({});
  return build;
}

// A refused row does not stop the build. Of three entries with the second refused, the store ends
// up with two rows and skipped holds the second id.
void add_to_chunked_build(ChunkedBuild& build, const Sheet& sheet, const Entry& entry) {
  auto appended =
      build.store.append_row(entry.id, entry.values, date_time_to_micros(entry.created_at));
  if (!appended) {
    // Never silent: the caller gets the id and must not take this store for the whole sheet.
    platform::log::warn(kTarget, "skipping entry in chunked columnar build",
                        {{"sheet_id", sheet.id.to_string()},
                         {"entry_id", entry.id.to_string()},
                         {"error", appended.error().message()}});
    platform::metrics::counter("quorvex_columnar_build_skipped_rows_total");
    build.skipped.push_back(entry.id);
    return;
  }
  // Reached only once the row has been accepted, so a refused entry leaves no metadata or delete
  // mark behind.
  build.store.set_row_meta(entry.id, row_meta_of(entry));
  if (entry.deleted_at) build.store.soft_delete(entry.id);
}

// Fails only when the schema is refused. Success does not mean every entry was stored, so check
// skipped before treating the result as complete.
std::expected<ChunkedBuild, ColumnError> build_chunked_from_entries(const Sheet& sheet,
                                                                    std::span<const Entry> entries,
                                                                    int64_t built_at_micros) {
  auto build = start_chunked_build(sheet, built_at_micros);
  if (!build) return build;
  for (const Entry& entry : entries) add_to_chunked_build(*build, sheet, entry);
  return build;
}

}  // namespace quorvex::sheet
