// Lays out record-store bytes by hand (varints, frames, records, blobs, manifests), independently
// of the store's own encoder, so that tests check the reader against the byte format itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "types/id.hpp"

namespace quorvex::testing::store_fixture {

inline constexpr std::string_view kSheetA = "sht_01ARZ3NDEKTSV4RRFFQ69G5FAV";
inline constexpr std::string_view kSheetB = "sht_01BX5ZZKBKACTAV9WEVGEMMVRZ";
types::SheetId sheet_a();

std::string varint(uint64_t v);
std::string zigzag(int64_t v);
std::string text(std::string_view s);  // length, then the bytes
uint32_t crc(std::string_view bytes);
// u32 LE length, u32 LE CRC-32 of the payload, payload.
std::string frame(std::string_view payload);
// The bytes of `s` as a reader takes them; valid while `s` is.
inline std::span<const uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string metadata_key(std::string_view ns, std::string_view id);
std::string sheet_key(std::string_view sheet_id, std::string_view ns, std::string_view id);

std::string put_record(std::string_view key, std::string_view value, int64_t ts = 1);
std::string delete_record(std::string_view key, int64_t ts = 1);
std::string checkpoint_record(std::string_view snapshot_id, int64_t ts = 1);
std::string batch_put(std::string_view key, std::string_view value);
std::string batch_delete(std::string_view key);
std::string batch_record(const std::vector<std::string>& ops, int64_t ts = 1);

struct BlobEntry {
  std::string ns, id, value;
};
std::string metadata_blob(const std::vector<BlobEntry>& entries);
std::string sheet_blob(std::string_view sheet_id, const std::vector<BlobEntry>& entries);
std::string zstd(std::string_view data);

// One `files` element in object form; `kind_json` is the whole kind value.
std::string file_entry_json(std::string_view path, std::string_view data,
                            std::string_view kind_json);
std::string metadata_kind_json();
std::string sheet_kind_json(std::string_view sheet_id);
std::string manifest_json(std::string_view snapshot_id, const std::vector<std::string>& entries);

// A data directory: `wal/wal.bin` and objects under `oss/`.
struct DataDir {
  std::filesystem::path root;
  std::filesystem::path wal_dir() const { return root / "wal"; }
  std::filesystem::path wal_file() const { return root / "wal" / "wal.bin"; }
  std::filesystem::path oss() const { return root / "oss"; }
  void write_wal(std::string_view bytes) const;
  void write_object(std::string_view key, std::string_view bytes) const;
};

}  // namespace quorvex::testing::store_fixture
