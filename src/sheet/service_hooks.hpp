// Hooks the sheet service can be given once for its whole life: the formula evaluator of the
// ingest path and the recompute drain, and an observer of created entries. Nothing in this
// program installs them; the service behaves as specified with them empty.
#pragma once

#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "types/cell_codec.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

// Computes formula cells. Shared by pointer; must be callable from the ingest worker thread.
class RowEvaluator {
 public:
  virtual ~RowEvaluator() = default;
  // The row's values with its formula cells computed.
  virtual types::CellMap evaluate_row(const Sheet& sheet, types::CellMap values,
                                      types::EntryId entry_id) const = 0;
  // The new values of one column over the given entries, or nothing when the column is not
  // evaluated as a whole.
  virtual std::optional<std::vector<std::pair<types::EntryId, types::CellValue>>> evaluate_column(
      const Sheet& sheet, const Header& header, const std::vector<Entry>& entries) const = 0;
  // One entry's values with the formulas of `headers` recomputed.
  virtual types::CellMap evaluate_row_formulas(const Sheet& sheet, const types::CellMap& values,
                                               const std::set<types::HeaderId>& headers) const = 0;
  // New values for each (entry id, values) pair, one per pair, in order.
  virtual std::vector<types::CellMap> evaluate_rows(
      const Sheet& sheet,
      const std::vector<std::pair<types::EntryId, types::CellMap>>& rows) const = 0;
};

// Told about every entry the service creates.
class EntryHook {
 public:
  virtual ~EntryHook() = default;
  virtual void entry_created(const Sheet& sheet, const Entry& entry) const = 0;
};

}  // namespace quorvex::sheet
