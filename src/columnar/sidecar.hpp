// The snapshot sidecar: everything a columnar snapshot carries beside its Arrow stream (the
// schema with each column's kind, per chunk the row entry ids, soft-deleted rows, formula errors,
// generation and sealing, and the rows' metadata). Written as the record envelope F1 D0 01 and
// one canonical CBOR map; sidecars without the envelope are read in the older compact-binary
// form, which is never written.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "columnar/codec/codec.hpp"
#include "columnar/kind.hpp"
#include "columnar/row_meta.hpp"
#include "platform/cbor/reader.hpp"
#include "platform/compact.hpp"
#include "types/formula_error.hpp"
#include "types/id.hpp"

namespace quorvex::columnar {

// A store's columns in order: (header id, kind).
using ColumnSchema = std::vector<std::pair<types::HeaderId, ColumnKind>>;

// One cell holding a formula error: its row within the chunk's record batch and its column.
struct SidecarError {
  uint32_t row = 0;
  types::HeaderId header;
  types::FormulaError error = types::FormulaError::value();
  friend bool operator==(const SidecarError&, const SidecarError&) = default;
};

struct ChunkSidecar {
  std::vector<types::EntryId> entry_ids;  // one per batch row, in row order
  std::vector<uint32_t> tombstones;       // soft-deleted rows, ascending as written
  std::vector<SidecarError> errors;       // column by column, ascending row, as written
  uint64_t generation = 0;
  bool sealed = false;
  int64_t sealed_at = 0;
  friend bool operator==(const ChunkSidecar&, const ChunkSidecar&) = default;

  // The value of the sidecar's "chunks" key: a list of chunk maps.
  static platform::cbor::CborResult<std::vector<ChunkSidecar>> deserialize(
      platform::cbor::CborReader& r);
};

struct SnapshotSidecar {
  ColumnSchema schema;                                       // entry j: column j of every batch
  std::vector<ChunkSidecar> chunks;                          // one per record batch
  std::vector<std::pair<types::EntryId, RowMeta>> row_meta;  // a list, not a map
  friend bool operator==(const SnapshotSidecar&, const SnapshotSidecar&) = default;

  // The envelope and the CBOR map. Fails only if a nested writer does (`CborEncode`).
  std::expected<std::vector<uint8_t>, codec::CodecError> serialize() const;
  // F1 D0 01: the CBOR map (`CborDecode` on failure); F1 D0 and another tag: `UnknownFormatTag`;
  // anything else, the empty input included: the compact-binary form (`LegacyDecode`). Bytes
  // after the sidecar are not read.
  static std::expected<SnapshotSidecar, codec::CodecError> deserialize(
      std::span<const uint8_t> bytes);
};

// The compact-binary form: the three lists, each a count and its items.
platform::compact::Result<SnapshotSidecar> read_legacy_sidecar(std::span<const uint8_t> bytes);

}  // namespace quorvex::columnar
