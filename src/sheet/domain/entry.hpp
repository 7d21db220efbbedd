// One row of a sheet (`Entry`) and the write attribution of a row (`RowWriter`).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "types/cell_codec.hpp"
#include "types/date_time.hpp"
#include "types/id.hpp"

namespace quorvex::sheet {

struct Entry {
  types::EntryId id;
  types::SheetId sheet_id;
  types::WorkspaceId workspace_id;
  // At most one value per column, in ascending header-id order.
  types::CellMap values;
  types::DateTime created_at;
  std::optional<types::UserId> created_by;
  types::DateTime updated_at;
  std::optional<types::UserId> updated_by;
  // Version for optimistic concurrency.
  uint64_t revision = 0;
  // Present while the row is soft-deleted.
  std::optional<types::DateTime> deleted_at;
  // Stored and read unchanged.
  std::optional<std::string> derived_key;
  bool operator==(const Entry&) const = default;
};

// Who last wrote a row: the model and batch from its system columns, the updating user, and an
// instant as text; every field may be absent. It has no stored form.
struct RowWriter {
  std::optional<std::string> model;
  std::optional<std::string> batch;
  std::optional<std::string> actor;
  std::optional<std::string> at;
  bool operator==(const RowWriter&) const = default;

  // `RowWriter { model: Some("m"), batch: None, actor: None, at: None }`.
  std::string debug_string() const;
};

}  // namespace quorvex::sheet
