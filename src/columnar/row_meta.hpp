// `RowMeta`: the per-row metadata kept beside a row's cells. Set by the store's owner (the sheet
// service, a replay), never by the column store's own operations.
#pragma once

#include <cstdint>
#include <optional>

#include "types/id.hpp"

namespace quorvex::columnar {

struct RowMeta {
  int64_t created_at_micros = 0;  // Unix microseconds
  std::optional<types::UserId> created_by;
  int64_t updated_at_micros = 0;
  std::optional<types::UserId> updated_by;
  uint64_t revision = 0;
  std::optional<int64_t> deleted_at_micros;

  friend bool operator==(const RowMeta&, const RowMeta&) = default;
};

}  // namespace quorvex::columnar
