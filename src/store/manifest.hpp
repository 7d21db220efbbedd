// The snapshot manifest as restore reads it, through the strict JSON reader: object or array
// form for each record, unknown keys skipped, repeated or missing known keys refused, nesting
// limited to 128 levels.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "types/id.hpp"

namespace quorvex::store {

struct SnapshotFileKind {
  enum class Kind { Metadata, Sheet };
  Kind kind = Kind::Metadata;
  types::SheetId sheet_id;  // for `Sheet` only
  friend bool operator==(const SnapshotFileKind&, const SnapshotFileKind&) = default;
};

struct SnapshotFileEntry {
  std::string path;
  uint64_t size_bytes = 0;
  uint32_t crc32 = 0;
  SnapshotFileKind kind;
  friend bool operator==(const SnapshotFileEntry&, const SnapshotFileEntry&) = default;
};

struct SnapshotManifest {
  std::string snapshot_id;
  std::string created_at;  // RFC 3339, checked
  std::vector<SnapshotFileEntry> files;
  friend bool operator==(const SnapshotManifest&, const SnapshotManifest&) = default;
};

// Parses manifest bytes; the error names the fault ("missing field `files`", "unknown variant
// `x`, expected `metadata` or `sheet`", a syntax error or a repeated field with its line and
// column).
std::expected<SnapshotManifest, std::string> parse_manifest(std::span<const uint8_t> bytes);

}  // namespace quorvex::store
