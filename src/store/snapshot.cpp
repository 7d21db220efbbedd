#include "store/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "platform/frame.hpp"
#include "platform/log.hpp"
#include "platform/zstd.hpp"
#include "store/wal_record.hpp"

namespace quorvex::store::snapshot {

using platform::compact::CompactError;

namespace {

constexpr size_t kMaxEntryReserve = 14563;

}  // namespace

std::expected<void, CompactError> decode_blob(std::span<const uint8_t> blob,
                                              const SnapshotFileKind& kind, SnapshotEntries& out) {
  platform::compact::Reader r(blob);
  if (kind.kind == SnapshotFileKind::Kind::Sheet) {
    // The blob's own id must be a sheet id; keys take the manifest's.
    auto blob_sheet = read_sheet_id(r);
    if (!blob_sheet) return std::unexpected(blob_sheet.error());
  }
  auto count = r.read_usize();
  if (!count) return std::unexpected(count.error());
  out.reserve(out.size() + platform::compact::capped_reserve(*count, kMaxEntryReserve));
  for (uint64_t i = 0; i < *count; ++i) {
    auto ns = r.read_string();
    if (!ns) return std::unexpected(ns.error());
    auto id = r.read_string();
    if (!id) return std::unexpected(id.error());
    auto value = r.read_bytes();
    if (!value) return std::unexpected(value.error());
    StoreKey key = kind.kind == SnapshotFileKind::Kind::Sheet
                       ? StoreKey::sheet(kind.sheet_id, std::move(*ns), std::move(*id))
                       : StoreKey::metadata(std::move(*ns), std::move(*id));
    out.emplace_back(std::move(key), std::move(*value));
  }
  return {};
}

StoreResult<std::optional<SnapshotEntries>> restore_latest(const Backend& backend) {
  auto names = backend.list("manifest-");
  if (!names) return std::unexpected(names.error());
  // A manifest still being written (its temporary file) is never a snapshot.
  std::erase_if(*names, [](const std::string& n) { return n.ends_with(".tmp"); });
  if (names->empty()) return std::optional<SnapshotEntries>();
  std::sort(names->begin(), names->end());
  auto bytes = backend.read(names->back());
  if (!bytes) return std::unexpected(bytes.error());
  auto manifest = parse_manifest(*bytes);
  if (!manifest) return std::unexpected(StoreError::codec("manifest-decode", manifest.error()));
  platform::log::debug("quorvex_store::memory", "restoring snapshot",
                       {{"snapshot_id", manifest->snapshot_id}});

  SnapshotEntries entries;
  for (const auto& file : manifest->files) {
    auto data = backend.read(file.path);
    if (!data) {
      if (data.error().kind() == StoreError::Kind::NotFound) {
        return std::unexpected(StoreError::snapshot_inconsistent(
            fmt::format("manifest references {} but it's missing from backend", file.path)));
      }
      return std::unexpected(data.error());
    }
    uint32_t crc = platform::frame::crc32(*data);
    if (crc != file.crc32) {
      return std::unexpected(StoreError::corruption(
          "snapshot", file.path,
          fmt::format("crc mismatch: manifest {:08x}, file {:08x}", file.crc32, crc)));
    }
    auto blob = platform::zstd_decompress(*data, kMaxDecompressedBytes);
    if (!blob) {
      return std::unexpected(StoreError::io({}, platform::IoError::custom(EIO, blob.error())));
    }
    if (auto ok = decode_blob(*blob, file.kind, entries); !ok) {
      return std::unexpected(StoreError::codec("snapshot-decode", ok.error().message()));
    }
  }
  return std::optional<SnapshotEntries>(std::move(entries));
}

}  // namespace quorvex::store::snapshot
