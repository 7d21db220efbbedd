// `ColumnKind`: the storage kind of one column of the columnar engine. It decides how cells are
// held, which Arrow type carries them and how the kind is named in snapshot metadata. The
// conversion rules (rescaling, dates) live with the column data that applies them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::columnar {

class ColumnKind {
 public:
  // Variant positions are the legacy compact-binary variant indexes; do not reorder.
  enum class Tag : uint8_t { Bool = 0, Decimal = 1, Timestamp = 2, Text = 3, Encoded = 4 };
  static constexpr std::size_t kVariantCount = 5;

  static constexpr ColumnKind boolean() { return ColumnKind(Tag::Bool, 0); }
  static constexpr ColumnKind decimal(int8_t scale) { return ColumnKind(Tag::Decimal, scale); }
  static constexpr ColumnKind timestamp() { return ColumnKind(Tag::Timestamp, 0); }
  static constexpr ColumnKind text() { return ColumnKind(Tag::Text, 0); }
  static constexpr ColumnKind encoded() { return ColumnKind(Tag::Encoded, 0); }

  constexpr Tag tag() const { return tag_; }
  // The declared scale; meaningful only for `Decimal` (0 otherwise).
  constexpr int8_t scale() const { return scale_; }
  // The scale every value conversion uses: the declared scale when positive, else 0.
  constexpr uint8_t effective_scale() const {
    return scale_ > 0 ? static_cast<uint8_t>(scale_) : 0;
  }

  // The variant name as the CBOR records spell it: "Bool", "Decimal", ...
  std::string_view variant_name() const;
  // The name written into a snapshot column's Arrow field metadata: "bool", "decimal:-3", ...
  std::string to_meta_string() const;
  // The name used as `expected` in a type-mismatch error: "bool", "decimal", "timestamp",
  // "text"; "encoded" for `Encoded`, which refuses nothing.
  std::string_view type_name() const;
  // Structural form, e.g. `Decimal { scale: 2 }`.
  std::string debug() const;

  friend constexpr bool operator==(const ColumnKind&, const ColumnKind&) = default;

 private:
  constexpr ColumnKind(Tag tag, int8_t scale) : tag_(tag), scale_(scale) {}
  Tag tag_;
  int8_t scale_;
};

}  // namespace quorvex::columnar
