// `StoreKey`: the record store's key. `Metadata` keys hold records outside any one sheet, `Sheet`
// keys the records of one sheet. Equality compares every field; the hash feeds shard choice only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "types/id.hpp"

namespace quorvex::store {

struct StoreKey {
  enum class Kind : uint8_t { Metadata = 0, Sheet = 1 };

  Kind kind = Kind::Metadata;
  types::SheetId sheet_id;  // for `Sheet` only
  std::string ns;           // the namespace
  std::string id;

  static StoreKey metadata(std::string ns, std::string id) {
    return StoreKey{Kind::Metadata, {}, std::move(ns), std::move(id)};
  }
  static StoreKey sheet(types::SheetId sheet_id, std::string ns, std::string id) {
    return StoreKey{Kind::Sheet, sheet_id, std::move(ns), std::move(id)};
  }

  friend bool operator==(const StoreKey&, const StoreKey&) = default;
};

// Hash of a key over its variant, its sheet's 128-bit ULID, namespace and id, each text delimited
// by its length so that moving bytes between texts changes the hash input. `seed` keys the hash.
uint64_t hash_key(const StoreKey& key, uint64_t seed);

}  // namespace quorvex::store
