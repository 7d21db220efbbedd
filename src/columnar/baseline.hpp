// `BaselineStore`: the directory of baseline files. A baseline file "<sheet id>-<gen>.arrow" holds
// one whole columnar snapshot blob outside the column log; the log's `WriteChunkSnapshotRef`
// names it and fixes its length and CRC-32, which `load` checks. Baseline files are only read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "columnar/codec/record.hpp"
#include "columnar/error.hpp"
#include "types/id.hpp"

namespace quorvex::columnar {

class BaselineStore {
 public:
  explicit BaselineStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // The file's path: "<dir>/<sheet id>-<gen>.arrow".
  std::filesystem::path path_of(const types::SheetId& sheet_id, uint64_t gen) const;

  // The file's bytes. Its size is checked (stat) before anything is read, so a reference cannot
  // make us read or allocate more than it states: `BaselineIo` when the file cannot be opened or
  // read, `BaselineCorruption` "length {} != expected {}" and then "crc {:#010x} != expected
  // {:#010x}" (CRC-32 of the whole file).
  std::expected<std::vector<uint8_t>, ColumnError> load(const types::SheetId& sheet_id,
                                                        uint64_t gen, uint64_t byte_len,
                                                        uint32_t crc32) const;

  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Replaces every `WriteChunkSnapshotRef` of `records` by the `WriteChunkSnapshot` (same sheet and
// chunk id) carrying its loaded baseline, in place and in order. Records without a reference come
// back unchanged whatever `baselines` is; with a reference and no store: `BaselineCorruption`
// with an empty path. The first failed load fails the whole call.
std::expected<std::vector<ColumnWalRecord>, ColumnError> resolve_baseline_refs(
    const BaselineStore* baselines, std::vector<ColumnWalRecord> records);

}  // namespace quorvex::columnar
