#include "columnar/codec/codec.hpp"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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
  frame::seal_frame(std::span(out).subspan(start));
  return {};
}

namespace {

// The frame head (room for length and CRC) and the payload up to the array's first element.
std::vector<uint8_t> snapshot_head(const SheetId& sheet_id, uint64_t chunk_id, size_t n) {
  std::vector<uint8_t> head(platform::frame::kHeaderSize);
  platform::envelope::write_header(head);
  platform::cbor::CborWriter w(head);
  cbor_write_snapshot_head(w, sheet_id, chunk_id, n);
  return head;
}

// Without a branch per byte: the 0x18 head is written always and overwritten by the byte itself
// when the byte fits in the head.
uint8_t* spread_scalar(const uint8_t* in, const uint8_t* end, uint8_t* o) {
  for (; in != end; ++in) {
    const uint8_t b = *in;
    const size_t wide = b >= 24;
    o[0] = 0x18;
    o[wide] = b;
    o += 1 + wide;
  }
  return o;
}

}  // namespace

size_t spread_snapshot_bytes(std::span<const uint8_t> bytes, uint8_t* out) {
  const uint8_t* in = bytes.data();
  const uint8_t* const end = in + bytes.size();
  uint8_t* o = out;
#ifdef __SSE2__
  // Sixteen bytes at a time where they are all narrow (copied) or all wide (each behind 0x18):
  // runs of zeros and of text make up most of a snapshot.
  const __m128i wide_min = _mm_set1_epi8(24);
  const __m128i head = _mm_set1_epi8(0x18);
  while (end - in >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    const int wide = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(v, wide_min), v));
    if (wide == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
      o += 16;
    } else if (wide == 0xFFFF) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(head, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi8(head, v));
      o += 32;
    } else {
      o = spread_scalar(in, in + 16, o);
    }
    in += 16;
  }
#endif
  o = spread_scalar(in, end, o);
  return static_cast<size_t>(o - out);
}

std::expected<std::vector<uint8_t>, ColumnError> snapshot_frame_head(
    const SheetId& sheet_id, uint64_t chunk_id, std::span<const uint8_t> blob) {
  namespace frame = platform::frame;
  std::vector<uint8_t> head = snapshot_head(sheet_id, chunk_id, blob.size());
  uint32_t crc = platform::crc32(std::span<const uint8_t>(head).subspan(frame::kHeaderSize));
  // Small pieces, so that each one is still in the cache when the CRC reads it back.
  constexpr size_t kPiece = 32 << 10;
  std::vector<uint8_t> piece(2 * kPiece);
  uint64_t elements_size = 0;
  for (size_t at = 0; at < blob.size(); at += kPiece) {
    const size_t n =
        spread_snapshot_bytes(blob.subspan(at, std::min(kPiece, blob.size() - at)), piece.data());
    crc = platform::crc32(std::span<const uint8_t>(piece.data(), n), crc);
    elements_size += n;
  }
  // The head is filled in once the array's encoded size is known.
  const uint64_t payload_len = uint64_t{head.size()} - frame::kHeaderSize + elements_size;
  if (!frame::write_head(head.data(), payload_len, crc)) {
    return std::unexpected(ColumnError::wal_codec("encode", "record exceeds 4GiB"));
  }
  return head;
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
