// Readers of the column-log records from their CBOR item, in every shape the stored forms allow:
// records as maps of named fields or as arrays in declaration order, enumerations as one-entry
// maps or bare names, names as texts or byte strings, lists as arrays or byte strings. Each
// reader consumes exactly the item it describes and returns the value or the first error; the
// snapshot sidecar reader uses the nested ones (kinds, row metadata, integers, id lists).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "columnar/codec/codec.hpp"
#include "columnar/codec/record.hpp"
#include "platform/cbor/reader.hpp"

namespace quorvex::columnar::codec {

template <class T>
using CborResult = platform::cbor::CborResult<T>;
using platform::cbor::CborReader;

// One record item: the enumeration entry (a one-entry map, or a bare name followed by the
// payload), the variant name, the payload in map or array form. Bytes after it are not read.
CborResult<ColumnWalRecord> cbor_read_column_wal_record(CborReader& r);
// As `cbor_read_column_wal_record`, a snapshot's Arrow bytes checked and dropped
// (`SnapshotBytes::kSkip`).
CborResult<ColumnWalRecord> cbor_read_column_wal_record_without_bytes(CborReader& r);
// The payload of `UpdateCells`, once its name has been read.
CborResult<ColumnWalRecord::UpdateCells> cbor_read_update_cells(CborReader& r);
// A `ColumnKind`; every scale from -128 to 127 is taken as stored.
CborResult<ColumnKind> cbor_read_column_kind(CborReader& r);
// The `scale` of a `Decimal` kind: a signed 8-bit integer.
CborResult<int8_t> cbor_read_decimal_scale(CborReader& r);
CborResult<ColumnSchemaChange> cbor_read_schema_change(CborReader& r);
// `RowMeta`, as a map only.
CborResult<RowMeta> cbor_read_row_meta(CborReader& r);
// Null or undefined (no tag in front): absent; else a user id text.
CborResult<std::optional<UserId>> cbor_read_optional_user_id(CborReader& r);
// An array of unsigned integers, or a byte string holding one id per byte.
CborResult<std::vector<uint64_t>> cbor_read_chunk_id_list(CborReader& r);
// A byte string, or an array of integers from 0 to 255.
CborResult<std::vector<uint8_t>> cbor_read_byte_array(CborReader& r);
// As `cbor_read_byte_array`, with the same errors, giving an empty list.
CborResult<std::vector<uint8_t>> cbor_skip_byte_array(CborReader& r);

}  // namespace quorvex::columnar::codec
