/*
 * Turns baseline references of the column log into the snapshot bytes they name. load() opens the
 * file for a sheet and generation and hands its bytes out only after length and CRC-32 match what
 * the caller states. resolve_baseline_refs() calls load() for each reference it meets and puts the
 * result into the same record. No state is carried from one call to the next.
 */
#include "columnar/baseline.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/frame.hpp"
#include "platform/fs.hpp"

namespace quorvex::columnar {

using platform::IoError;

std::filesystem::path BaselineStore::path_of(const types::SheetId& sheet_id, uint64_t gen) const {
  return dir_ / fmt::format("{}-{}.arrow", sheet_id.to_string(), gen);
}

std::expected<std::vector<uint8_t>, ColumnError> BaselineStore::load(const types::SheetId& sheet_id,
                                                                     uint64_t gen,
                                                                     uint64_t byte_len,
                                                                     uint32_t crc32) const {
  const std::filesystem::path path = path_of(sheet_id, gen);
  platform::fs::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(ColumnError::baseline_io(path, IoError::last()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return std::unexpected(ColumnError::baseline_io(path, IoError::last()));
  }
  // Opening a directory read-only succeeds, so it is turned away here with the error a read would
  // give, before its size is compared.
  if (S_ISDIR(st.st_mode)) {
    return std::unexpected(ColumnError::baseline_io(path, IoError::from_errno(EISDIR)));
  }
  auto length_mismatch = [&](uint64_t found) {
    return ColumnError::baseline_corruption(
        path, fmt::format("length {} != expected {}", found, byte_len));
  };
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) != byte_len) {
    return std::unexpected(length_mismatch(static_cast<uint64_t>(st.st_size)));
  }
  // The size matched (or the file is not a plain file and has none): read at most one byte more
  // than stated, so that a file that grew meanwhile is caught without reading it whole.
  std::vector<uint8_t> bytes;
  // Without a size from stat the stated length is unconfirmed, so at most 1 MiB is reserved up
  // front and the vector grows with what is really read.
  const uint64_t cap = S_ISREG(st.st_mode) ? byte_len : std::min<uint64_t>(byte_len, 1 << 20);
  bytes.reserve(static_cast<size_t>(cap) + 1);
  uint8_t buf[1 << 16];
  // With byte_len 10 the first read asks for 11 bytes. If 10 arrive, the next read asks for 1 and
  // gets end of file; if 11 arrive, the loop stops and the length check below fails.
  while (bytes.size() <= byte_len) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(sizeof buf, byte_len + 1 - bytes.size()));
    const ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(ColumnError::baseline_io(path, IoError::last()));
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  if (bytes.size() != byte_len) return std::unexpected(length_mismatch(bytes.size()));
  const uint32_t crc = platform::crc32(bytes);
  if (crc != crc32) {
    return std::unexpected(ColumnError::baseline_corruption(
        path, fmt::format("crc {:#010x} != expected {:#010x}", crc, crc32)));
  }
  return bytes;
}

std::expected<std::vector<ColumnWalRecord>, ColumnError> resolve_baseline_refs(
    const BaselineStore* baselines, std::vector<ColumnWalRecord> records) {
  const bool any_ref = std::any_of(records.begin(), records.end(), [](const ColumnWalRecord& r) {
    return std::holds_alternative<ColumnWalRecord::WriteChunkSnapshotRef>(r.body);
  });
  // Returning before the null check lets a log without references be resolved with no store
  // attached.
  if (!any_ref) return records;
  if (baselines == nullptr) {
    return std::unexpected(ColumnError::baseline_corruption(
        {}, "WAL holds a WriteChunkSnapshotRef but no baseline store is attached"));
  }
  for (ColumnWalRecord& record : records) {
    const auto* ref = std::get_if<ColumnWalRecord::WriteChunkSnapshotRef>(&record.body);
    if (ref == nullptr) continue;
    auto bytes = baselines->load(ref->sheet_id, ref->gen, ref->byte_len, ref->crc32);
    if (!bytes) return std::unexpected(bytes.error());
    // `ref` points into record.body, so the new snapshot is built completely from it before the
    // assignment destroys the reference; `ref` must not be used after this statement.
    record.body =
        ColumnWalRecord::WriteChunkSnapshot{ref->sheet_id, ref->chunk_id, std::move(*bytes)};
  }
  return records;
}

}  // namespace quorvex::columnar
