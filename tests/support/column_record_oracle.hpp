// What the column log's record check must answer for a payload, worked out from the decoder replay
// uses: a record exactly when it decodes; on a prefix (`whole` false), undecided exactly when the
// decoder ran out of bytes. For tests and fuzz targets that hold the check to its decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "columnar/codec/codec.hpp"
#include "platform/cbor/error.hpp"
#include "platform/tail_judge.hpp"

namespace quorvex::testing {

inline platform::frame::Reading column_decoder_reading(std::span<const uint8_t> payload,
                                                       bool whole) {
  using platform::frame::Reading;
  auto decoded = columnar::codec::decode_record(payload, columnar::codec::SnapshotBytes::kSkip);
  if (decoded) return Reading::Record;
  static const std::string cbor_end = platform::cbor::CborReadError::io().message();
  const auto& e = decoded.error();
  const bool ran_out =
      payload.size() < 3 ||
      (e.kind() == columnar::codec::CodecError::Kind::CborDecode && e.detail() == cbor_end) ||
      (e.kind() == columnar::codec::CodecError::Kind::LegacyDecode &&
       e.detail().starts_with("unexpected end of input"));
  return !whole && ran_out ? Reading::NeedMore : Reading::NotRecord;
}

}  // namespace quorvex::testing
