// Tails crafted so that the record check of the torn-tail judgement decodes for long: frames whose
// checksums match, nested one inside the other and all ending at the end of the input, each
// payload a record that decodes to its last byte and fails there, one element short. For the tests
// of the judgement and for the bench of opening a log with such a tail (no test framework here).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::testing::nested_tails {

inline std::string le_bytes(uint64_t v, int n) {
  std::string out(static_cast<size_t>(n), '\0');
  for (int k = 0; k < n; ++k) out[static_cast<size_t>(k)] = static_cast<char>(v >> (8 * k));
  return out;
}

// `levels` frames laid out as H0 head0 A H1 head1 A H2 ... H(k-1) head(k-1) body, where Hi is the
// head of frame i (its length and checksum: its payload runs to the end), `head(i)` the start of
// its record, and each A, read by every frame before it, takes the next frame's head and record
// start as part of one element (a value, an unknown field). So every frame reads on through the
// frames nested in it into `body`, which all of them share.
template <class Head, class Absorb>
std::string nest(size_t levels, Head&& head, Absorb&& absorb, const std::string& body) {
  std::vector<std::string> heads(levels);
  for (size_t i = 0; i < levels; ++i) heads[i] = head(i);
  // Back to front: each frame's payload is its head, then (but for the last) the absorbing bytes
  // and everything from the next frame on.
  std::string rest = body;  // from the byte after the last frame's head to the end
  for (size_t i = levels; i-- > 0;) {
    std::string payload = heads[i];
    if (i + 1 < levels) payload += absorb(8 + heads[i + 1].size());
    payload += rest;
    const auto crc = static_cast<uint32_t>(::crc32(
        0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));
    rest = le_bytes(payload.size(), 4) + le_bytes(crc, 4) + payload;
  }
  return rest;
}

// Record log: each frame a `Batch` of `ops` 4-byte `Delete`s (the last one cut short by a byte)
// behind the `Put`s whose values hold the frames nested in it; its count names them all.
inline std::string nested_batches(size_t levels, size_t ops) {
  std::string body;
  body.reserve(ops * 4);
  for (size_t i = 0; i < ops; ++i) body += std::string("\x01\x00\x00\x00", 4);
  body.pop_back();
  return nest(
      levels, [&](size_t i) { return "\x03\xFD" + le_bytes(levels - 1 - i + ops, 8); },
      // A `Put` of an empty key whose value is the `n` bytes that follow.
      [](size_t n) { return std::string("\x00\x00\x00\x00", 4) + static_cast<char>(n); }, body);
}

// Column log: each frame a `CompactedChunks` record in its named form whose id array states one
// id more than the `ids` that follow, the frames nested in it held by fields it does not know.
inline std::string nested_compacted(size_t levels, size_t ids, std::string_view sheet_id) {
  std::string body =
      "\x68sheet_id\x78\x1E" + std::string(sheet_id) + "\x6Dold_chunk_ids\x9B" + le_bytes(0, 8);
  const uint64_t count = ids + 1;
  for (int k = 0; k < 8; ++k) {
    body[body.size() - 1 - static_cast<size_t>(k)] = static_cast<char>(count >> (8 * k));
  }
  body.append(ids, '\x01');
  return nest(
      levels,
      [](size_t) {
        return std::string(
            "\xF1\xD0\x01\xA1\x6F"
            "CompactedChunks\xBF");
      },
      // A field named "x" holding the `n` bytes that follow as a byte string.
      [](size_t n) { return std::string("\x61x\x58") + static_cast<char>(n); }, body);
}

}  // namespace quorvex::testing::nested_tails
