/*
 * Maps a column's header type to a coercion target and converts single cell values towards it;
 * only the text target rewrites anything.
 */
#include "sheet/widening.hpp"

#include <variant>

namespace quorvex::sheet {

std::optional<WidenTarget> widen_target_for(const HeaderMeta& meta) {
  if (std::holds_alternative<TextMeta>(meta.value)) return WidenTarget::Text;
  if (std::holds_alternative<NumberMeta>(meta.value)) return WidenTarget::Number;
  if (std::holds_alternative<BoolMeta>(meta.value)) return WidenTarget::Bool;
  if (std::holds_alternative<AutoMeta>(meta.value)) return WidenTarget::Auto;
  return std::nullopt;
}

types::CellValue coerce_value_to(const types::CellValue& value, WidenTarget target) {
  // No parsing happens towards the other targets: the text "12" towards Number stays text.
  if (target != WidenTarget::Text) return value;
  if (const auto* number = value.get_if<platform::Decimal>()) {
    return types::CellValue::text(number->normalized().to_string());
  }
  if (const auto* flag = value.get_if<bool>()) {
    return types::CellValue::text(*flag ? "true" : "false");
  }
  return value;
}

}  // namespace quorvex::sheet
