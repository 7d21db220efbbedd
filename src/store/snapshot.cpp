#include "store/snapshot.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/frame.hpp"
#include "platform/log.hpp"
#include "platform/zstd.hpp"
#include "store/wal_record.hpp"

namespace quorvex::store::snapshot {

using platform::compact::CompactError;
using platform::compact::Reader;

namespace {

// Decompressed bytes are fetched at least this many at a time.
constexpr size_t kPullStep = 256 << 10;

// Appends up to `n` further blob bytes to `out`; 0 at the end of the blob.
using Pull = std::function<std::expected<size_t, std::string>(std::vector<uint8_t>&, size_t)>;

// A fault while decoding a blob: of the decompressor (`stream`) or of the decoder.
struct BlobFault {
  bool stream = false;
  std::string message;
};

// Decodes a blob item by item over a pulled stream, holding only the bytes of the item at hand
// (and one pull step). An item that runs out of bytes is decoded again once the bytes it said it
// was missing have arrived, or the stream has ended.
class BlobCursor {
 public:
  explicit BlobCursor(const Pull& pull) : pull_(pull) {}

  template <class Decode>
  auto next(Decode&& decode)
      -> std::expected<typename std::invoke_result_t<Decode, Reader&>::value_type, BlobFault> {
    for (;;) {
      Reader r(std::span<const uint8_t>(buf_).subspan(pos_));
      auto item = decode(r);
      if (item) {
        pos_ += r.position();
        return std::move(*item);
      }
      if (item.error().kind() != CompactError::Kind::UnexpectedEnd || ended_) {
        return std::unexpected(BlobFault{false, item.error().message()});
      }
      if (auto more = fill(item.error().count()); !more) return std::unexpected(more.error());
    }
  }

 private:
  // Pulls until `missing` more bytes than are unread have arrived or the stream ends. A stated
  // length is never allocated up front: the buffer grows by at most its own size per pull.
  std::expected<void, BlobFault> fill(uint64_t missing) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    pos_ = 0;
    missing = std::max<uint64_t>(missing, 1);
    uint64_t target = missing > std::numeric_limits<uint64_t>::max() - buf_.size()
                          ? std::numeric_limits<uint64_t>::max()
                          : buf_.size() + missing;
    while (!ended_ && buf_.size() < target) {
      uint64_t step =
          std::max<uint64_t>(kPullStep, std::min<uint64_t>(target - buf_.size(), buf_.size()));
      auto got = pull_(buf_, static_cast<size_t>(step));
      if (!got) return std::unexpected(BlobFault{true, got.error()});
      if (*got == 0) ended_ = true;
    }
    return {};
  }

  const Pull& pull_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  bool ended_ = false;
};

// One entry, its value borrowed from the cursor's buffer until the cursor's next step.
struct Entry {
  std::string ns, id;
  std::span<const uint8_t> value;
};

std::expected<Entry, CompactError> read_entry(Reader& r) {
  auto ns = r.read_string();
  if (!ns) return std::unexpected(ns.error());
  auto id = r.read_string();
  if (!id) return std::unexpected(id.error());
  auto value = r.read_byte_view();
  if (!value) return std::unexpected(value.error());
  return Entry{std::move(*ns), std::move(*id), *value};
}

std::expected<void, BlobFault> decode_blob_stream(const Pull& pull, const SnapshotFileKind& kind,
                                                  const EntrySink& apply) {
  BlobCursor cursor(pull);
  bool sheet = kind.kind == SnapshotFileKind::Kind::Sheet;
  if (sheet) {
    // The blob's own id must be a sheet id; keys take the manifest's.
    auto blob_sheet = cursor.next([](Reader& r) { return read_sheet_id(r); });
    if (!blob_sheet) return std::unexpected(blob_sheet.error());
  }
  auto count = cursor.next([](Reader& r) { return r.read_usize(); });
  if (!count) return std::unexpected(count.error());
  for (uint64_t i = 0; i < *count; ++i) {
    auto entry = cursor.next(read_entry);
    if (!entry) return std::unexpected(entry.error());
    StoreKey key = sheet
                       ? StoreKey::sheet(kind.sheet_id, std::move(entry->ns), std::move(entry->id))
                       : StoreKey::metadata(std::move(entry->ns), std::move(entry->id));
    apply(std::move(key), entry->value);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> decode_blob(std::span<const uint8_t> blob,
                                             const SnapshotFileKind& kind, SnapshotEntries& out) {
  size_t at = 0;
  Pull pull = [&](std::vector<uint8_t>& buf, size_t n) -> std::expected<size_t, std::string> {
    size_t take = std::min(n, blob.size() - at);
    buf.insert(buf.end(), blob.begin() + static_cast<std::ptrdiff_t>(at),
               blob.begin() + static_cast<std::ptrdiff_t>(at + take));
    at += take;
    return take;
  };
  auto decoded =
      decode_blob_stream(pull, kind, [&](StoreKey&& key, std::span<const uint8_t> value) {
        out.emplace_back(std::move(key), Bytes(value.begin(), value.end()));
      });
  if (!decoded) return std::unexpected(decoded.error().message);
  return {};
}

StoreResult<void> decode_data_file(std::span<const uint8_t> data, const SnapshotFileKind& kind,
                                   const EntrySink& apply) {
  platform::ZstdStream stream(data, kMaxDecompressedBytes);
  Pull pull = [&stream](std::vector<uint8_t>& out, size_t n) { return stream.read(out, n); };
  auto stream_fault = [](const std::string& message) {
    return std::unexpected(StoreError::io({}, platform::IoError::custom(EIO, message)));
  };
  auto decoded = decode_blob_stream(pull, kind, apply);
  if (!decoded && decoded.error().stream) return stream_fault(decoded.error().message);
  // Bytes after the blob are ignored, but the stream must still be whole; a broken stream is
  // reported as such even when the decoder stopped before reaching the break.
  if (auto rest = stream.skip_rest(); !rest) return stream_fault(rest.error());
  if (!decoded) {
    return std::unexpected(StoreError::codec("snapshot-decode", decoded.error().message));
  }
  return {};
}

StoreResult<bool> restore_latest_each(const Backend& backend, const EntrySink& apply) {
  auto names = backend.list("manifest-");
  if (!names) return std::unexpected(names.error());
  // A manifest still being written (its temporary file) is never a snapshot.
  std::erase_if(*names, [](const std::string& n) { return n.ends_with(".tmp"); });
  if (names->empty()) return false;
  std::sort(names->begin(), names->end());
  auto bytes = backend.read(names->back());
  if (!bytes) return std::unexpected(bytes.error());
  auto manifest = parse_manifest(*bytes);
  if (!manifest) return std::unexpected(StoreError::codec("manifest-decode", manifest.error()));
  platform::log::debug("quorvex_store::memory", "restoring snapshot",
                       {{"snapshot_id", manifest->snapshot_id}});

  for (const auto& file : manifest->files) {
    auto data = backend.read(file.path);
    if (!data) {
      if (data.error().kind() == StoreError::Kind::NotFound) {
        return std::unexpected(StoreError::snapshot_inconsistent(
            fmt::format("manifest references {} but it's missing from backend", file.path)));
      }
      return std::unexpected(data.error());
    }
    uint32_t crc = platform::crc32(*data);
    if (crc != file.crc32) {
      return std::unexpected(StoreError::corruption(
          "snapshot", file.path,
          fmt::format("crc mismatch: manifest {:08x}, file {:08x}", file.crc32, crc)));
    }
    if (auto ok = decode_data_file(*data, file.kind, apply); !ok)
      return std::unexpected(ok.error());
  }
  return true;
}

StoreResult<std::optional<SnapshotEntries>> restore_latest(const Backend& backend) {
  SnapshotEntries entries;
  auto found = restore_latest_each(backend, [&](StoreKey&& key, std::span<const uint8_t> value) {
    entries.emplace_back(std::move(key), Bytes(value.begin(), value.end()));
  });
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<SnapshotEntries>();
  return std::optional<SnapshotEntries>(std::move(entries));
}

}  // namespace quorvex::store::snapshot
