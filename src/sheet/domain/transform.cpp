// The sheets a derived transform reads.
#include "sheet/domain/transform.hpp"

namespace quorvex::sheet {

std::vector<SheetId> DerivedTransform::source_sheet_ids() const {
  return std::visit(
      [](const auto& v) -> std::vector<SheetId> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, Join>) {
          return {v.left_sheet_id, v.right_sheet_id};
        } else if constexpr (std::is_same_v<V, Union>) {
          return v.sources;
        } else {
          // Covers each alternative with a single `source_sheet_id`; a new one lacking that member
          // fails to compile here until it gets its own branch above.
          return {v.source_sheet_id};
        }
      },
      value);
}

}  // namespace quorvex::sheet
