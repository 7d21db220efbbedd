// `StoreKey`: the record store's key. `Metadata` keys hold records outside any one sheet, `Sheet`
// keys the records of one sheet. Equality compares every field; the hash feeds shard choice only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvex::store {

struct StoreKey {
  enum class Kind : uint8_t { Metadata = 0, Sheet = 1 };

  Kind kind = Kind::Metadata;
  // For `Sheet`: the sheet's id in its text form, "sht_" followed by 26 ULID characters; it is
  // checked with `check_sheet_id` wherever a key is read from stored bytes.
  std::string sheet_id;
  std::string ns;  // the namespace
  std::string id;

  static StoreKey metadata(std::string ns, std::string id) {
    return StoreKey{Kind::Metadata, {}, std::move(ns), std::move(id)};
  }
  static StoreKey sheet(std::string sheet_id, std::string ns, std::string id) {
    return StoreKey{Kind::Sheet, std::move(sheet_id), std::move(ns), std::move(id)};
  }

  friend bool operator==(const StoreKey&, const StoreKey&) = default;
};

// Checks a sheet id text; the error is the identifier parser's message, e.g.
// "expected prefix `sht_`, got `ent`".
std::optional<std::string> check_sheet_id(std::string_view text);

// Hash of a key over its variant, its sheet id, namespace and id, each text delimited by its
// length so that moving bytes between texts changes the hash input. `seed` keys the hash.
uint64_t hash_key(const StoreKey& key, uint64_t seed);

}  // namespace quorvex::store
