// The column-log record codec: `encode_record` turns a record into one log frame (the envelope
// F1 D0 01 and one canonical CBOR item, inside a CRC-32 frame); `decode_record` turns a frame's
// payload back into a record, reading payloads without the envelope in the legacy form.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "columnar/codec/record.hpp"
#include "columnar/error.hpp"
#include "store/error.hpp"

namespace quorvex::columnar::codec {

// The codec's error: "CBOR encode failed: {}", "CBOR decode failed: {}", "legacy bincode decode
// failed: {}", "unknown persisted format tag: {:#04x}". The same value as the record store's
// codec, with the legacy form named as the column log names it.
using CodecError = store::CodecError;
inline constexpr std::string_view kLegacyForm = "legacy bincode";

// Appends exactly one frame to `out`, leaving what it held untouched; on failure (`WalCodec`
// with the operation "encode": a payload of 4 GiB or more) nothing is appended.
std::expected<void, ColumnError> encode_record(const ColumnWalRecord& record,
                                               std::vector<uint8_t>& out);

// The frame `encode_record` gives for the `WriteChunkSnapshot` record of a blob, made piece by
// piece so that it never needs memory of its own beside the blob: the frame head
// and the payload up to the first element of the byte array, with the length and CRC of the whole
// payload filled in (the CRC reads the blob once); then `spread_snapshot_bytes` of the blob's
// bytes, in order and in pieces of any size, gives the rest. On failure (`WalCodec` "encode" for
// a payload of 4 GiB or more) nothing is returned.
std::expected<std::vector<uint8_t>, ColumnError> snapshot_frame_head(
    const SheetId& sheet_id, uint64_t chunk_id, std::span<const uint8_t> blob);

// Writes the array elements of `bytes` (one CBOR unsigned integer each) to `out`, which has room
// for twice as many bytes; returns how many it wrote.
size_t spread_snapshot_bytes(std::span<const uint8_t> bytes, uint8_t* out);

// What a decode keeps of a snapshot record's Arrow bytes. `kSkip` is for readers that need only
// a record's variant and ids: the bytes are checked as `kKeep` reads them (a record decodes, or
// fails with the same error, either way) but `arrow_ipc_bytes` is left empty.
enum class SnapshotBytes : uint8_t { kKeep, kSkip };

// Decodes one frame payload (without the frame head; the CRC is the caller's). Bytes after the
// record are not examined.
std::expected<ColumnWalRecord, CodecError> decode_record(
    std::span<const uint8_t> payload, SnapshotBytes snapshot_bytes = SnapshotBytes::kKeep);

}  // namespace quorvex::columnar::codec
