// `IndexKey`: the value under which a value index files entry ids, with its equality (numbers
// numerically), keyed hash and cross-kind order, and the rule that turns a cell into a key.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/decimal.hpp"
#include "types/date_time.hpp"
#include "types/ulid.hpp"
#include "types/value.hpp"

namespace quorvex::formula_index {

class IndexKey {
 public:
  // Alternatives in declaration order: Text, Decimal, Bool, DateTime, Id.
  using Value = std::variant<std::string, platform::Decimal, bool, types::DateTime, types::Uint128>;

  static IndexKey text(std::string s) {
    return IndexKey(Value(std::in_place_index<0>, std::move(s)));
  }
  static IndexKey decimal(platform::Decimal d) {
    return IndexKey(Value(std::in_place_index<1>, d));
  }
  static IndexKey boolean(bool b) { return IndexKey(Value(std::in_place_index<2>, b)); }
  static IndexKey date_time(types::DateTime t) {
    return IndexKey(Value(std::in_place_index<3>, t));
  }
  static IndexKey id(types::Uint128 v) { return IndexKey(Value(std::in_place_index<4>, v)); }

  const Value& value() const { return value_; }

  // Same variant and equal payload: decimals numerically (1.5 == 1.50, -0 == 0).
  friend bool operator==(const IndexKey& a, const IndexKey& b);
  // Variant rank Bool < Decimal < DateTime < Text < Id, then the payload's own order (texts by
  // bytes, decimals numerically, instants by time).
  friend std::weak_ordering operator<=>(const IndexKey& a, const IndexKey& b);

  // Feeds the key's bytes (variant position, then the normalised payload) to `hasher`, which has
  // `write(const void*, size_t)`.
  template <class Hasher>
  void hash_into(Hasher& h) const;

 private:
  explicit IndexKey(Value v) : value_(std::move(v)) {}
  Value value_;
};

// The key of a cell: Text, Number, Bool, Date and Select give one; every other cell none.
std::optional<IndexKey> key_of(const types::CellValue& cell);

// A keyed hash (SipHash-1-3) of a key; the two keys are drawn at random per index.
struct KeyedHash {
  uint64_t k0 = 0;
  uint64_t k1 = 0;
  // Fresh random keys: a per-thread random seed, stepped for every new index.
  static KeyedHash random();
  size_t operator()(const IndexKey& key) const;
};

// ---- template implementation ----

template <class Hasher>
void IndexKey::hash_into(Hasher& h) const {
  const uint64_t position = value_.index();
  h.write(&position, sizeof position);
  switch (value_.index()) {
    case 0: {
      const auto& s = std::get<0>(value_);
      h.write(s.data(), s.size());
      const uint8_t end = 0xFF;
      h.write(&end, 1);
      break;
    }
    case 1: {
      const platform::Decimal n = std::get<1>(value_).normalized();
      const uint32_t words[4] = {n.lo(), n.mid(), n.hi(), n.flags()};
      h.write(words, sizeof words);
      break;
    }
    case 2: {
      const uint8_t b = std::get<2>(value_) ? 1 : 0;
      h.write(&b, 1);
      break;
    }
    case 3: {
      const auto& t = std::get<3>(value_);
      const uint32_t parts[3] = {static_cast<uint32_t>(t.days_since_epoch()), t.second_of_day(),
                                 t.nanos()};
      h.write(parts, sizeof parts);
      break;
    }
    default: {
      const types::Uint128 v = std::get<4>(value_);
      h.write(&v, sizeof v);
      break;
    }
  }
}

}  // namespace quorvex::formula_index
