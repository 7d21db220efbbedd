// Readers of the legacy compact-binary column-log records (payloads without the record
// envelope): a variant index, then the fields in declaration order. This form is read, never
// written. The nested readers also serve the legacy snapshot sidecar.
#pragma once

#include <cstddef>
#include <span>

#include "columnar/codec/record.hpp"
#include "platform/compact.hpp"
#include "platform/record_walk.hpp"

namespace quorvex::columnar::codec {

template <class T>
using LegacyResult = platform::compact::Result<T>;

// A record read from the front of `payload`, and how many bytes it took.
struct LegacyRecord {
  ColumnWalRecord record;
  size_t consumed = 0;
};
LegacyResult<LegacyRecord> read_legacy_record(std::span<const uint8_t> payload);
// Checks that `payload` begins with a record as `read_legacy_record` reads it, with the same first
// error, keeping nothing and charging `meter` for the record and each element of its lists before
// they are read (see `platform::frame::CheckMeter`). Once the meter refuses a charge it stops with
// an error that is not the reader's; the meter tells.
LegacyResult<void> check_legacy_record(std::span<const uint8_t> payload,
                                       platform::frame::CheckMeter& meter);

// Pairs of a header id text and a compact cell; the count reserves at most 16384 pairs ahead.
LegacyResult<CellList> read_legacy_cells(platform::compact::Reader& r);
LegacyResult<RowMeta> read_legacy_row_meta(platform::compact::Reader& r);
// A variant index below 5, then for `Decimal` one raw byte as the signed scale.
LegacyResult<ColumnKind> read_legacy_column_kind(platform::compact::Reader& r);

}  // namespace quorvex::columnar::codec
