// The records of the store's write-ahead log and their compact-binary encoding: a variant
// number, then the variant's fields in order, with no names or tags.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "platform/compact.hpp"
#include "platform/record_walk.hpp"
#include "store/key.hpp"

namespace quorvex::store {

using Bytes = std::vector<uint8_t>;

struct BatchPut {
  StoreKey key;
  Bytes value;
  friend bool operator==(const BatchPut&, const BatchPut&) = default;
};
struct BatchDelete {
  StoreKey key;
  friend bool operator==(const BatchDelete&, const BatchDelete&) = default;
};
// One operation of a `Batch`: variant 0 `Put`, 1 `Delete`.
using BatchOp = std::variant<BatchPut, BatchDelete>;

struct WalPut {
  StoreKey key;
  Bytes value;
  int64_t timestamp_ms = 0;
  friend bool operator==(const WalPut&, const WalPut&) = default;
};
struct WalDelete {
  StoreKey key;
  int64_t timestamp_ms = 0;
  friend bool operator==(const WalDelete&, const WalDelete&) = default;
};
struct WalCheckpoint {
  std::string snapshot_id;
  int64_t timestamp_ms = 0;
  friend bool operator==(const WalCheckpoint&, const WalCheckpoint&) = default;
};
struct WalBatch {
  std::vector<BatchOp> ops;
  int64_t timestamp_ms = 0;
  friend bool operator==(const WalBatch&, const WalBatch&) = default;
};
// One log record: variant 0 `Put`, 1 `Delete`, 2 `Checkpoint`, 3 `Batch`.
using WalRecord = std::variant<WalPut, WalDelete, WalCheckpoint, WalBatch>;

// The same records with their value bytes borrowed from the payload they were decoded from
// (valid for as long as that payload is), so that a reader can place values itself.
struct BatchPutView {
  StoreKey key;
  std::span<const uint8_t> value;
};
using BatchOpView = std::variant<BatchPutView, BatchDelete>;
struct WalPutView {
  StoreKey key;
  std::span<const uint8_t> value;
  int64_t timestamp_ms = 0;
};
struct WalBatchView {
  std::vector<BatchOpView> ops;
  int64_t timestamp_ms = 0;
};
using WalRecordView = std::variant<WalPutView, WalDelete, WalCheckpoint, WalBatchView>;

// Appends the encoding of a record (or a key) to `out`. Encoding cannot fail.
void encode_record(const WalRecord& record, std::vector<uint8_t>& out);
void encode_key(const StoreKey& key, platform::compact::Writer& w);

// Decodes one record from the start of `payload`; bytes after it are ignored. The error's
// message describes the fault.
std::expected<WalRecord, platform::compact::CompactError> decode_record(
    std::span<const uint8_t> payload);
// As `decode_record`, borrowing the value bytes from `payload`.
std::expected<WalRecordView, platform::compact::CompactError> decode_record_view(
    std::span<const uint8_t> payload);
// Checks that `payload` begins with a record as `decode_record_view` reads it, with the same first
// error, keeping nothing and charging `meter` for each element before it is read (see
// `platform::frame::CheckMeter`). Once the meter refuses a charge it stops with an error that is
// not the decoder's; the meter tells.
std::expected<void, platform::compact::CompactError> check_record(
    std::span<const uint8_t> payload, platform::frame::CheckMeter& meter);
std::expected<StoreKey, platform::compact::CompactError> decode_key(platform::compact::Reader& r);
// A sheet id text, parsed; a parse failure carries the identifier error's message.
std::expected<types::SheetId, platform::compact::CompactError> read_sheet_id(
    platform::compact::Reader& r);

}  // namespace quorvex::store
