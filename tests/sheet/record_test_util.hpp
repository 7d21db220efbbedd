// Helpers for the stored sheet record tests: ids, CBOR items built by hand, maps assembled from
// named raw fields, readers run strictly with printed results, and random model values.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/cbor/reader.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/cbor_test_util.hpp"
#include "sheet/domain/entry.hpp"
#include "sheet/domain/sheet.hpp"
#include "types/id.hpp"

namespace quorvex::sheet::testing {

namespace cbor = platform::cbor;
using Bytes = std::vector<uint8_t>;
using cbor::testing::cat;
using cbor::testing::hex;
using cbor::testing::text_item;
using cbor::testing::to_hex;

template <class Id>
Id id_of(uint64_t n) {
  return Id(types::Ulid(static_cast<types::Uint128>(n) * 0x1000001 + 7));
}

// One CBOR item written by `write`.
inline Bytes item(const std::function<void(cbor::CborWriter&)>& write) {
  Bytes out;
  cbor::CborWriter w(out);
  write(w);
  return out;
}

inline Bytes txt(std::string_view s) { return text_item(s); }
template <class Id>
Bytes id_item(const Id& id) {
  return text_item(id.to_string());
}
inline Bytes uint_item(uint64_t v) {
  return item([&](cbor::CborWriter& w) { w.uint(v); });
}
inline Bytes int_item(int64_t v) {
  return item([&](cbor::CborWriter& w) { w.int64(v); });
}
// A definite array of the given items.
inline Bytes array_of(std::initializer_list<Bytes> items) {
  Bytes out = item([&](cbor::CborWriter& w) { w.array(items.size()); });
  for (const auto& i : items) out.insert(out.end(), i.begin(), i.end());
  return out;
}
// {name: payload} as a one-entry map.
inline Bytes variant(std::string_view name, const Bytes& payload) {
  return cat({hex("A1"), txt(name), payload});
}

// A map assembled from named raw items, in order; keys may repeat.
class MapDoc {
 public:
  MapDoc() = default;
  MapDoc(std::initializer_list<std::pair<std::string, Bytes>> pairs) : pairs_(pairs) {}

  // Replaces the first pair with that key, or appends one.
  MapDoc& set(const std::string& key, Bytes value) {
    for (auto& [k, v] : pairs_) {
      if (k == key) {
        v = std::move(value);
        return *this;
      }
    }
    pairs_.emplace_back(key, std::move(value));
    return *this;
  }
  // Appends a pair, also when the key is already there.
  MapDoc& add(const std::string& key, Bytes value) {
    pairs_.emplace_back(key, std::move(value));
    return *this;
  }
  MapDoc& erase(const std::string& key) {
    std::erase_if(pairs_, [&](const auto& p) { return p.first == key; });
    return *this;
  }
  MapDoc& reverse() {
    std::reverse(pairs_.begin(), pairs_.end());
    return *this;
  }
  // A definite-length map.
  Bytes bytes() const {
    Bytes out = item([&](cbor::CborWriter& w) { w.map(pairs_.size()); });
    for (const auto& [k, v] : pairs_) {
      auto key = txt(k);
      out.insert(out.end(), key.begin(), key.end());
      out.insert(out.end(), v.begin(), v.end());
    }
    return out;
  }
  // The values alone, as a definite array (the positional form).
  Bytes positional() const {
    Bytes out = item([&](cbor::CborWriter& w) { w.array(pairs_.size()); });
    for (const auto& [k, v] : pairs_) out.insert(out.end(), v.begin(), v.end());
    return out;
  }

 private:
  std::vector<std::pair<std::string, Bytes>> pairs_;
};

// Runs `read` strictly over `in`: "ok" or the printed error.
template <class Read>
std::string read_printed(const Bytes& in, Read&& read) {
  cbor::CborReader r(in, cbor::ShapePolicy::kStrict);
  auto v = read(r);
  return v ? std::string("ok") : v.error().message();
}

// The printed semantic error without an offset.
inline std::string sem(std::string_view text) {
  return cbor::CborReadError::semantic(std::string(text)).message();
}
// The printed "expected bool" error at the item that follows the (first) key `key` in `in`.
inline std::string bool_error_after(const Bytes& in, std::string_view key) {
  auto k = txt(key);
  auto it = std::search(in.begin(), in.end(), k.begin(), k.end());
  return cbor::CborReadError::semantic_at(static_cast<size_t>(it - in.begin()) + k.size(),
                                          "expected bool")
      .message();
}

// The CBOR item of a stored value (after the three envelope bytes).
inline Bytes item_of(const Bytes& stored) { return Bytes(stored.begin() + 3, stored.end()); }

inline bool contains(const Bytes& hay, const Bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// A date-time from a microsecond count.
inline types::DateTime micros(int64_t us) { return *types::DateTime::from_unix_micros(us); }

// ---- random model values (dates are whole microseconds, so they read back equal) ----

class RandomModel {
 public:
  explicit RandomModel(uint64_t seed) : rng_(seed) {}

  uint64_t below(uint64_t n) { return rng_() % n; }
  bool coin() { return below(2) == 1; }
  std::string text();
  types::DateTime date();
  types::CellValue cell();
  HeaderMeta meta(int depth = 0);
  SelectFilter filter(int depth = 0);
  DerivedTransform transform();
  Header header();
  Sheet sheet();
  Entry entry();
  template <class Id>
  Id id() {
    return id_of<Id>(below(1000000));
  }
  template <class Id>
  std::vector<Id> ids() {
    std::vector<Id> out(below(4));
    for (auto& i : out) i = id<Id>();
    return out;
  }
  std::vector<SortKey> sort_keys();

 private:
  std::mt19937_64 rng_;
};

}  // namespace quorvex::sheet::testing
