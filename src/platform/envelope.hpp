// The record envelope of stored values: F1 D0, a format tag, then the body. Tag 01 is one CBOR
// item; bytes without the envelope are the older compact-binary form. Every stored record type
// (column-log records, snapshot sidecars, sheet and entry records) is read through `decode`, so
// the routing between the two forms is decided here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/cbor/reader.hpp"

namespace quorvex::platform::envelope {

inline constexpr uint8_t kMagic0 = 0xF1;
inline constexpr uint8_t kMagic1 = 0xD0;
// The only format tag written and read: one CBOR item follows.
inline constexpr uint8_t kTagCbor = 0x01;
inline constexpr size_t kHeaderSize = 3;

// Appends F1 D0 01; the caller then appends the CBOR item.
inline void write_header(std::vector<uint8_t>& out) {
  out.push_back(kMagic0);
  out.push_back(kMagic1);
  out.push_back(kTagCbor);
}

// Which reader a stored payload goes to.
enum class Form : uint8_t {
  kCbor,        // F1 D0 01: `body` is the bytes after the three envelope bytes
  kUnknownTag,  // F1 D0 and another tag: `tag` holds it; no reader is tried
  kLegacy,      // anything else (fewer than 3 bytes included): `body` is the whole payload
};
struct Routing {
  Form form;
  uint8_t tag = 0;
  std::span<const uint8_t> body;
};
Routing route(std::span<const uint8_t> payload);

// Why `decode` failed; `detail` is the printed form of the reader error that is reported.
struct Failure {
  enum class Kind : uint8_t { kCborDecode, kLegacyDecode, kUnknownFormatTag };
  Kind kind;
  uint8_t tag = 0;
  std::string detail;
};

// Decodes one stored value:
// - F1 D0 01: a fresh CBOR reader (policy `policy`, 4096-byte scratch, depth budget 256) over the
//   body runs `read_cbor(reader) -> CborResult<T>`. When it fails, `read_legacy(payload)` is
//   tried over the whole payload, envelope included; its success is the result, and its failure
//   is dropped in favour of the CBOR failure (kCborDecode).
// - F1 D0 and another tag: kUnknownFormatTag.
// - Anything else: `read_legacy(payload) -> std::expected<T, E>` (E has `message()`); its failure
//   is kLegacyDecode.
// Bytes after the value read are never examined.
template <class T, class ReadCbor, class ReadLegacy>
std::expected<T, Failure> decode(std::span<const uint8_t> payload, cbor::ShapePolicy policy,
                                 ReadCbor&& read_cbor, ReadLegacy&& read_legacy) {
  const Routing at = route(payload);
  switch (at.form) {
    case Form::kUnknownTag:
      return std::unexpected(Failure{Failure::Kind::kUnknownFormatTag, at.tag, {}});
    case Form::kCbor: {
      cbor::CborReader reader(at.body, policy);
      auto current = read_cbor(reader);
      if (current) return std::move(*current);
      auto legacy = read_legacy(payload);
      if (legacy) return std::move(*legacy);
      return std::unexpected(Failure{Failure::Kind::kCborDecode, 0, current.error().message()});
    }
    case Form::kLegacy:
      break;
  }
  auto legacy = read_legacy(payload);
  if (legacy) return std::move(*legacy);
  return std::unexpected(Failure{Failure::Kind::kLegacyDecode, 0, legacy.error().message()});
}

}  // namespace quorvex::platform::envelope
