// Value coercion for widened columns: when a column's type is relaxed (to text, auto, bool or
// number), the values it already holds are converted towards the new type.
#pragma once

#include <cstdint>
#include <optional>

#include "sheet/domain/header.hpp"
#include "types/value.hpp"

namespace quorvex::sheet {

// The type a widened column moves to, in this order.
enum class WidenTarget : uint8_t { Auto, Bool, Number, Text };

// The target a header type gives: text, number, bool and auto their own; every other type none
// (its values are left alone).
std::optional<WidenTarget> widen_target_for(const HeaderMeta& meta);

// Towards `Text`: a number becomes its shortest plain decimal text ("1.50" → "1.5", any zero →
// "0"), a bool "true"/"false". Every other value, and every value towards the other targets,
// comes back unchanged.
types::CellValue coerce_value_to(const types::CellValue& value, WidenTarget target);

}  // namespace quorvex::sheet
