/*
 * Hashes a store key by folding its fields one after another into a seeded 64-bit state, so their
 * order affects the result.
 */
#include "store/key.hpp"

#include <functional>

namespace quorvex::store {
namespace {

uint64_t mix(uint64_t h, uint64_t v) {
  // splitmix64 finaliser over the running state.
  uint64_t z = h ^ (v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The standard promises equal `std::hash` results only within one program run, so these hashes
// must not be persisted.
uint64_t mix_text(uint64_t h, std::string_view text) {
  h = mix(h, text.size());
  return mix(h, std::hash<std::string_view>{}(text));
}

}  // namespace

uint64_t hash_key(const StoreKey& key, uint64_t seed) {
  uint64_t h = mix(seed, static_cast<uint64_t>(key.kind));
  if (key.kind == StoreKey::Kind::Sheet) {
    // Only sheet keys mix in the id, high 64 bits first.
    types::Uint128 v = key.sheet_id.ulid().value();
    h = mix(mix(h, static_cast<uint64_t>(v >> 64)), static_cast<uint64_t>(v));
  }
  h = mix_text(h, key.ns);
  return mix_text(h, key.id);
}

}  // namespace quorvex::store
