/*
 * Maps a column kind to its three spellings by switching on the tag; the scale is added only for
 * Decimal, and only in the metadata and debug forms.
 */
#include "columnar/kind.hpp"

#include <fmt/format.h>

namespace quorvex::columnar {

std::string_view ColumnKind::variant_name() const {
  switch (tag_) {
    case Tag::Bool:
      return "Bool";
    case Tag::Decimal:
      return "Decimal";
    case Tag::Timestamp:
      return "Timestamp";
    case Tag::Text:
      return "Text";
    case Tag::Encoded:
      return "Encoded";
  }
  return "Encoded";
}

std::string ColumnKind::to_meta_string() const {
  // Writes the declared scale, not the effective one: a scale of -3 gives "decimal:-3" although
  // value conversions use 0.
  if (tag_ == Tag::Decimal) return fmt::format("decimal:{}", static_cast<int>(scale_));
  return std::string(type_name());
}

std::string_view ColumnKind::type_name() const {
  switch (tag_) {
    case Tag::Bool:
      return "bool";
    case Tag::Decimal:
      return "decimal";
    case Tag::Timestamp:
      return "timestamp";
    case Tag::Text:
      return "text";
    case Tag::Encoded:
      return "encoded";
  }
  return "encoded";
}

std::string ColumnKind::debug() const {
  // The doubled braces print as single ones.
  if (tag_ == Tag::Decimal) return fmt::format("Decimal {{ scale: {} }}", static_cast<int>(scale_));
  return std::string(variant_name());
}

}  // namespace quorvex::columnar
