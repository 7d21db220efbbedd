/*
 * Assembles store bytes from small pieces: integers become varints, strings become length-prefixed
 * text, and these are joined into keys, records and blobs. Record builders copy in a key that
 * metadata_key or sheet_key has already encoded, without adding a length, while values get one. A
 * payload gains its length and checksum in frame, and DataDir writes finished bytes to disk
 * unchanged.
 */
#include "support/store_fixture.hpp"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

#include "support/temp_dir.hpp"

namespace quorvex::testing::store_fixture {
namespace {

// Emits the low `width` bytes, least significant first: le(0x1234, 2) gives 34 12.
std::string le(uint64_t v, int width) {
  std::string out;
  for (int k = 0; k < width; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
  return out;
}

}  // namespace

types::SheetId sheet_a() { return *types::SheetId::from_str(kSheetA); }

std::string varint(uint64_t v) {
  // Values up to 250 are their own byte; above that FB, FC or FD announces 2, 4 or 8 bytes, so 251
  // becomes FB FB 00.
  if (v <= 250) return std::string(1, static_cast<char>(v));
  if (v <= 0xFFFF) return "\xFB" + le(v, 2);
  if (v <= 0xFFFFFFFFull) return "\xFC" + le(v, 4);
  return "\xFD" + le(v, 8);
}

std::string zigzag(int64_t v) {
  // Maps 0, -1, 1, -2 to 0, 1, 2, 3. Negating v + 1 instead of v keeps the smallest int64_t from
  // overflowing.
  uint64_t u = v >= 0 ? 2 * static_cast<uint64_t>(v) : 2 * static_cast<uint64_t>(-(v + 1)) + 1;
  return varint(u);
}

std::string text(std::string_view s) { return varint(s.size()) + std::string(s); }

uint32_t crc(std::string_view bytes) {
  return static_cast<uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string frame(std::string_view payload) {
  return le(payload.size(), 4) + le(crc(payload), 4) + std::string(payload);
}

std::string metadata_key(std::string_view ns, std::string_view id) {
  // The count-and-character constructor is needed: a "\0" literal would convert to an empty string
  // and lose the leading byte.
  return std::string(1, '\0') + text(ns) + text(id);
}

std::string sheet_key(std::string_view sheet_id, std::string_view ns, std::string_view id) {
  return "\x01" + text(sheet_id) + text(ns) + text(id);
}

std::string put_record(std::string_view key, std::string_view value, int64_t ts) {
  return std::string(1, '\0') + std::string(key) + text(value) + zigzag(ts);
}

std::string delete_record(std::string_view key, int64_t ts) {
  return "\x01" + std::string(key) + zigzag(ts);
}

std::string checkpoint_record(std::string_view snapshot_id, int64_t ts) {
  return "\x02" + text(snapshot_id) + zigzag(ts);
}

std::string batch_put(std::string_view key, std::string_view value) {
  return std::string(1, '\0') + std::string(key) + text(value);
}

std::string batch_delete(std::string_view key) { return "\x01" + std::string(key); }

std::string batch_record(const std::vector<std::string>& ops, int64_t ts) {
  // `ops` come from batch_put and batch_delete, which carry no timestamp; the whole batch has one,
  // at its end.
  std::string out = "\x03" + varint(ops.size());
  for (const auto& op : ops) out += op;
  return out + zigzag(ts);
}

static std::string entries_bytes(const std::vector<BlobEntry>& entries) {
  std::string out = varint(entries.size());
  for (const auto& e : entries) out += text(e.ns) + text(e.id) + text(e.value);
  return out;
}

std::string metadata_blob(const std::vector<BlobEntry>& entries) { return entries_bytes(entries); }

std::string sheet_blob(std::string_view sheet_id, const std::vector<BlobEntry>& entries) {
  return text(sheet_id) + entries_bytes(entries);
}

std::string zstd(std::string_view data) {
  // Sized for the worst case so that compression has room, then cut to the real length.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
  if (ZSTD_isError(n)) throw std::runtime_error("zstd compress failed");
  out.resize(n);
  return out;
}

std::string file_entry_json(std::string_view path, std::string_view data,
                            std::string_view kind_json) {
  // Size and checksum describe `data` exactly as passed. Nothing is escaped, so `path` must need
  // no JSON escaping.
  return "{\"path\":\"" + std::string(path) + "\",\"size_bytes\":" + std::to_string(data.size()) +
         ",\"crc32\":" + std::to_string(crc(data)) + ",\"kind\":" + std::string(kind_json) + "}";
}

std::string metadata_kind_json() { return R"({"kind":"metadata"})"; }

std::string sheet_kind_json(std::string_view sheet_id) {
  return R"({"kind":"sheet","sheet_id":")" + std::string(sheet_id) + "\"}";
}

std::string manifest_json(std::string_view snapshot_id, const std::vector<std::string>& entries) {
  std::string files;
  for (const auto& e : entries) files += (files.empty() ? "" : ",") + e;
  return R"({"snapshot_id":")" + std::string(snapshot_id) +
         R"(","created_at":"2026-01-02T03:04:05.123Z","files":[)" + files + "]}";
}

void DataDir::write_wal(std::string_view bytes) const {
  write_file(wal_file(), std::string(bytes));
}

void DataDir::write_object(std::string_view key, std::string_view bytes) const {
  // A key may contain slashes, since write_file creates the parent directories.
  write_file(oss() / std::string(key), std::string(bytes));
}

}  // namespace quorvex::testing::store_fixture
