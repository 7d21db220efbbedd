#include "columnar/codec/codec.hpp"

#include "columnar/codec/cbor_read.hpp"
#include "columnar/codec/cbor_write.hpp"
#include "columnar/codec/legacy.hpp"
#include "platform/envelope.hpp"
#include "platform/frame.hpp"

namespace quorvex::columnar::codec {

std::expected<void, ColumnError> encode_record(const ColumnWalRecord& record,
                                               std::vector<uint8_t>& out) {
  namespace frame = platform::frame;
  // The frame head goes in front of the payload once its length and CRC are known; the payload
  // is written straight into `out` behind room for it.
  const size_t start = out.size();
  out.resize(start + frame::kHeaderSize);
  out.reserve(start + 64);
  platform::envelope::write_header(out);
  platform::cbor::CborWriter w(out);
  cbor_write_record(w, record);
  const size_t payload_len = out.size() - start - frame::kHeaderSize;
  if (payload_len > frame::kMaxPayload) {
    out.resize(start);
    return std::unexpected(ColumnError::wal_codec("encode", "record exceeds 4GiB"));
  }
  std::span<const uint8_t> payload(out.data() + start + frame::kHeaderSize, payload_len);
  const uint32_t head[2] = {static_cast<uint32_t>(payload_len), frame::crc32(payload)};
  for (size_t i = 0; i < 8; ++i) {
    out[start + i] = static_cast<uint8_t>(head[i / 4] >> (8 * (i % 4)));
  }
  return {};
}

std::expected<void, ColumnError> encode_snapshot_frame_in_place(const SheetId& sheet_id,
                                                                uint64_t chunk_id,
                                                                std::vector<uint8_t>& buffer) {
  namespace frame = platform::frame;
  const size_t n = buffer.size();
  size_t wide = 0;
  for (const uint8_t b : buffer) wide += b >= 24;
  std::vector<uint8_t> head(frame::kHeaderSize);
  platform::envelope::write_header(head);
  platform::cbor::CborWriter w(head);
  cbor_write_snapshot_head(w, sheet_id, chunk_id, n);
  const size_t prefix = head.size();
  const uint64_t payload_len = uint64_t{prefix} - frame::kHeaderSize + n + wide;
  if (payload_len > frame::kMaxPayload) {
    return std::unexpected(ColumnError::wal_codec("encode", "record exceeds 4GiB"));
  }
  buffer.resize(prefix + n + wide);
  // From the last byte back: byte k lands at prefix + k or later, past every byte not yet moved.
  uint8_t* out = buffer.data() + buffer.size();
  for (size_t k = n; k-- > 0;) {
    const uint8_t b = buffer[k];
    *--out = b;
    if (b >= 24) *--out = 0x18;
  }
  std::copy(head.begin(), head.end(), buffer.begin());
  std::span<const uint8_t> payload(buffer.data() + frame::kHeaderSize,
                                   static_cast<size_t>(payload_len));
  const uint32_t words[2] = {static_cast<uint32_t>(payload_len), frame::crc32(payload)};
  for (size_t i = 0; i < frame::kHeaderSize; ++i) {
    buffer[i] = static_cast<uint8_t>(words[i / 4] >> (8 * (i % 4)));
  }
  return {};
}

std::expected<ColumnWalRecord, CodecError> decode_record(std::span<const uint8_t> payload,
                                                         SnapshotBytes snapshot_bytes) {
  auto decoded = platform::envelope::decode<ColumnWalRecord>(
      payload, platform::cbor::ShapePolicy::kLenient,
      snapshot_bytes == SnapshotBytes::kKeep ? cbor_read_column_wal_record
                                             : cbor_read_column_wal_record_without_bytes,
      [](std::span<const uint8_t> bytes) -> LegacyResult<ColumnWalRecord> {
        auto legacy = read_legacy_record(bytes);
        if (!legacy) return std::unexpected(std::move(legacy).error());
        return std::move(legacy->record);
      });
  if (!decoded) {
    return std::unexpected(CodecError::from_envelope(std::move(decoded).error(), kLegacyForm));
  }
  return std::move(*decoded);
}

}  // namespace quorvex::columnar::codec
