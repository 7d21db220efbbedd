// Writes to stdout a torn tail for the bench of opening a log with one: a frame head stating
// 2 GiB, then about <bytes> bytes of one shape.
//   crafted_tail <shape> <bytes>
// Shapes: frames-02 and frames-01 (9-byte frames whose checksum matches, payload 02 or 01: none
// a record of the record log or of the column log), dense-far (every fourth offset states a
// length that fits and ends far away, at a different place each time, its payload's head allowed
// by both logs), counters (u32 little-endian counters 1, 2, 3, ...), bitmap (01 00 00 00: a
// boolean column true on every 32nd row), random (random bytes), cbor01 (a CBOR array of the
// integers 0 and 1, one byte each, periodic, as a column of 0/1 numbers holds), nested-batch and
// nested-compacted (64 frames whose checksums match, nested and all running to the end, each a
// record one element short that decodes to its last byte: a `Batch` of 4-byte `Delete`s for the
// record log, a `CompactedChunks` whose id array states one id more for the column log).
// Column-log records holding one JSON cell whose text is `[{},{},...]` (about 1.4 M objects in
// a little under 4 MiB, so that a check sees all of it within what it is shown of a payload):
//   json-nested-<kind>[-legacy]  64 frames whose checksums match, nested and all running to the
//       end, sharing one such cell; the record fails on the next pair, which is ordinary text.
//       In the record envelope each frame's map holds the frames nested in it as a field it does
//       not know (a byte string); in the legacy form as text cells, each frame's head kept UTF-8
//       by its length and by four bytes that set its checksum (that form's tail is within about
//       1% of <bytes>, as many as keep every length's bytes ASCII).
//   json-chain-<kind>[-legacy]  ordinary text, then whole frames one after the other to the end,
//       each a record holding the cell and stating one cell more.
//   <kind> is append (AppendRow), update (UpdateCells) or tombstoned (TombstonedRow).
// Column-log records in the record envelope whose fields a check skips or walks element by
// element, 64 frames nested as json-nested-<kind> is, sharing what follows:
//   skipped-<kind>  about 2 M map entries of no known field (one in eight holding another in a
//       map), then the map ends without its fields; <kind> is softdelete (SoftDelete), addcolumn
//       (the AddColumn of a SchemaChange, whose map holds them) or snapshotref
//       (WriteChunkSnapshotRef).
//   snapshot-definite, snapshot-indefinite, snapshot-chunks  a WriteChunkSnapshot whose bytes
//       come as an array of about 4 M one-byte integers of definite length (stating one more),
//       as one of indefinite length, or as a byte string of indefinite length in 2 M one-byte
//       chunks; each then fails on a text where the next byte belongs.
// The frames of a nested shape run to the end of the tail, the rest of it ordinary text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/crc.hpp"
#include "support/nested_tails.hpp"

namespace {

namespace nested = quorvex::testing::nested_tails;

std::string le32(uint32_t v) {
  std::string out(4, '\0');
  for (int k = 0; k < 4; ++k) out[k] = static_cast<char>(v >> (8 * k));
  return out;
}

uLong crc_of(std::string_view s) {
  return ::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size()));
}

std::string framed(const std::string& payload) {
  const uint32_t crc =
      quorvex::platform::crc32({reinterpret_cast<const uint8_t*>(payload.data()), payload.size()});
  return le32(static_cast<uint32_t>(payload.size())) + le32(crc) + payload;
}

constexpr int kLevels = 64;
constexpr std::string_view kSheet = "sht_01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kEntry = "ent_01ARZ3NDEKTSV4RRFFQ69G5FAV";
constexpr std::string_view kHeader = "hdr_01ARZ3NDEKTSV4RRFFQ69G5FAV";
// What an ordinary text cell holds; the reference tail of the bench is made of it. Its first
// byte reads as a CBOR text and as the length of a legacy text, neither of them a cell pair.
constexpr std::string_view kText = R"(row 1234: "a cell of ordinary text, with numbers 12.50" )";
// Room left in front of the decoded body within the 4 MiB a check is shown of a payload.
constexpr size_t kBodyBytes = (size_t{4} << 20) - (size_t{64} << 10);

// `n` bytes of ordinary text.
std::string text_fill(size_t n) {
  std::string out;
  out.reserve(n + kText.size());
  while (out.size() < n) out += kText;
  out.resize(n);
  return out;
}

// ---- CBOR items ----

std::string cbor_head(int major, uint64_t arg) {
  const auto m = static_cast<char>(major << 5);
  auto be = [](uint64_t v, int n) {
    std::string out(static_cast<size_t>(n), '\0');
    for (int k = 0; k < n; ++k)
      out[static_cast<size_t>(n - 1 - k)] = static_cast<char>(v >> (8 * k));
    return out;
  };
  if (arg < 24) return std::string(1, static_cast<char>(m | static_cast<char>(arg)));
  if (arg < 0x100) return std::string(1, static_cast<char>(m | 24)) + be(arg, 1);
  if (arg < 0x10000) return std::string(1, static_cast<char>(m | 25)) + be(arg, 2);
  return std::string(1, static_cast<char>(m | 26)) + be(arg, 4);
}
std::string ctext(std::string_view s) { return cbor_head(3, s.size()) + std::string(s); }
std::string cuint(uint64_t v) { return cbor_head(0, v); }
const std::string kNull("\xF6", 1);

// ---- compact (legacy) items ----

std::string varint(uint64_t v) {
  if (v <= 250) return std::string(1, static_cast<char>(v));
  if (v <= 0xFFFF) return "\xFB" + nested::le_bytes(v, 2);
  return "\xFC" + nested::le_bytes(v, 4);
}
std::string lstr(std::string_view s) { return varint(s.size()) + std::string(s); }

// A JSON text `[{},{},...]` of at most `n` bytes.
std::string json_objects(size_t n) {
  const size_t count = std::max<size_t>((n - 1) / 3, 1);
  std::string out = "[";
  out.reserve(3 * count + 1);
  for (size_t i = 0; i < count; ++i) out += i == 0 ? "{}" : ",{}";
  return out + "]";
}

enum class Kind { kAppend, kUpdate, kTombstoned };

std::string_view variant_name(Kind kind) {
  switch (kind) {
    case Kind::kAppend:
      return "AppendRow";
    case Kind::kUpdate:
      return "UpdateCells";
    default:
      return "TombstonedRow";
  }
}

// The record's fields before its cells, in the CBOR map form: entries, and their count.
std::pair<std::string, int> cbor_fields_before_cells(Kind kind) {
  std::string out = ctext("sheet_id") + ctext(kSheet) + ctext("entry_id") + ctext(kEntry);
  switch (kind) {
    case Kind::kAppend:
      out += ctext("created_at_micros") + cuint(0) + ctext("created_by") + kNull + ctext("cells");
      return {out, 5};
    case Kind::kUpdate:
      out += ctext("updated_at_micros") + cuint(0) + ctext("updated_by") + kNull +
             ctext("before_revision") + cuint(0) + ctext("new_revision") + cuint(1) +
             ctext("changes");
      return {out, 7};
    default:
      out += ctext("row_meta") + cbor_head(5, 6) + ctext("created_at_micros") + cuint(0) +
             ctext("created_by") + kNull + ctext("updated_at_micros") + cuint(0) +
             ctext("updated_by") + kNull + ctext("revision") + cuint(0) +
             ctext("deleted_at_micros") + kNull + ctext("cells");
      return {out, 4};
  }
}

// The record's fields before its cell count, in the legacy form (variant index first).
std::string legacy_fields_before_cells(Kind kind) {
  switch (kind) {
    case Kind::kAppend:
      return varint(0) + lstr(kSheet) + lstr(kEntry) + std::string("\x00\x00", 2);
    case Kind::kUpdate:
      return varint(1) + lstr(kSheet) + lstr(kEntry) + std::string("\x00\x00\x00\x01", 4);
    default:
      return varint(8) + lstr(kSheet) + lstr(kEntry) + std::string(6, '\0');
  }
}

// One [header, json] cell pair, CBOR or legacy.
std::string cbor_json_pair(const std::string& json) {
  return cbor_head(4, 2) + ctext(kHeader) + cbor_head(5, 1) + ctext("json") + ctext(json);
}
std::string legacy_json_pair(const std::string& json) {
  return lstr(kHeader) + varint(10) + lstr(json);
}

// The envelope and the variant of a record in the map form, its map of indefinite length, for
// the frames nested in it to be held by fields it does not know.
std::string cbor_open_record(std::string_view variant) {
  return std::string("\xF1\xD0\x01\xA1", 4) + ctext(variant) + "\xBF";
}
// A field named "x" holding the `n` bytes that follow as a byte string.
std::string unknown_field(size_t n) { return std::string("\x61x\x58") + static_cast<char>(n); }

// `kLevels` frames nested as `nested::nest` lays them out, built back to front with their
// checksums combined rather than computed over each payload, so that a 64 MiB tail takes one
// pass: frame i's record begins with `head(i, rest_len, rest_crc)` (given the length and CRC-32
// of what follows that head in its payload), and holds the `n` bytes of the next frame's heads
// by `absorb(n)` in front of them. Then `body`, which all of them share and run to the end of.
template <class Head, class Absorb>
std::string nest_back_to_front(Head&& head, Absorb&& absorb, const std::string& body) {
  uLong rest_crc = crc_of(body);
  uint64_t rest_len = body.size();
  std::vector<std::string> pieces(kLevels);
  for (size_t i = kLevels; i-- > 0;) {
    const std::string h = head(i, rest_len, rest_crc);
    const auto crc = ::crc32_combine(crc_of(h), rest_crc, static_cast<z_off_t>(rest_len));
    std::string piece =
        le32(static_cast<uint32_t>(h.size() + rest_len)) + le32(static_cast<uint32_t>(crc)) + h;
    if (i > 0) piece = absorb(piece.size()) + piece;
    rest_crc = ::crc32_combine(crc_of(piece), rest_crc, static_cast<z_off_t>(rest_len));
    rest_len += piece.size();
    pieces[i] = std::move(piece);
  }
  std::string out;
  out.reserve(rest_len);
  for (const auto& p : pieces) out += p;
  return out + body;
}

// `kLevels` nested frames of records in the map form opened by `cbor_open_record(variant)`,
// sharing `body`, which is followed by text up to about `n` bytes.
std::string cbor_nested(std::string_view variant, const std::string& body, size_t n) {
  const std::string open = cbor_open_record(variant);
  const size_t used = kLevels * (8 + 4 + open.size()) + body.size();
  return nest_back_to_front([&](size_t, uint64_t, uLong) { return open; }, unknown_field,
                            body + text_fill(n > used ? n - used : 0));
}

// Whether each byte of a frame head's length or checksum is ASCII, as a text must be to hold it.
bool ascii32(uint64_t v) { return v < (uint64_t{1} << 32) && (v & 0x80808080u) == 0; }

// A text cell pair holding `s` (UTF-8), and the bytes in front of the `n` it holds.
std::string legacy_text_pair(std::string_view s) { return lstr(kHeader) + varint(1) + lstr(s); }
std::string legacy_text_head(size_t n) { return lstr(kHeader) + varint(1) + varint(n); }

// The most a frame's length in a legacy json-nested tail passes the bytes all frames share: its
// head and those of the frames nested in it.
constexpr uint64_t kLegacyHeads = 24 << 10;

// The length nearest `target` from which on, for `kLegacyHeads` bytes, every length has its
// bytes 1 to 3 ASCII.
uint64_t ascii_lengths_near(uint64_t target) {
  auto fits = [](uint64_t x) {
    for (uint64_t v = x & ~uint64_t{0xFF}; v <= x + kLegacyHeads; v += 0x100) {
      if (!ascii32(v)) return false;
    }
    return true;
  };
  for (uint64_t d = 0;; d += 0x100) {
    if (fits(target + d)) return target + d;
    if (d <= target && fits(target - d)) return target - d;
  }
}

// `kLevels` nested frames of legacy records of `kind`, sharing one JSON pair, each frame's count
// one pair more than it holds (the next is the text that follows). Each frame after the first is
// held by the frame before it as a text cell, so its heads must be UTF-8: its count is below 128,
// two cells of padding text set its length's low byte, four bytes of the first its checksum, and
// the bytes all frames share are as many as keeps the other bytes of every length ASCII: the
// tail is within about 1% of `n` bytes.
std::string legacy_nested(Kind kind, size_t n) {
  std::string body = legacy_json_pair(json_objects(kBodyBytes));
  const uint64_t shared = ascii_lengths_near(n > kLegacyHeads / 2 ? n - kLegacyHeads / 2 : 0);
  if (shared < body.size()) {
    std::fprintf(stderr, "crafted_tail: %zu bytes are too few for a legacy json-nested tail\n", n);
    std::exit(2);
  }
  body += text_fill(static_cast<size_t>(shared) - body.size());
  const std::string fields = legacy_fields_before_cells(kind);
  auto head = [&](size_t i, uint64_t rest_len, uLong rest_crc) {
    // Its two padding cells, the frames nested in it, the JSON pair and one missing.
    const std::string prefix = fields + varint(2 + (kLevels - 1 - i) + 1 + 1);
    const uint64_t fixed = prefix.size() + 2 * legacy_text_pair("").size() + rest_len;
    size_t pad = 4;
    while (pad < 2 * 127 && !ascii32(fixed + pad)) ++pad;
    if (!ascii32(fixed + pad)) {
      std::fprintf(stderr, "crafted_tail: no length of frame %zu is ASCII\n", i);
      std::exit(2);
    }
    const size_t first = std::min<size_t>(pad, 127);
    std::string nonce(first, 'a');
    for (uint32_t t = 0;; ++t) {
      for (size_t k = 0; k < 4; ++k) nonce[k] = static_cast<char>('0' + ((t >> (6 * k)) & 63));
      std::string h =
          prefix + legacy_text_pair(nonce) + legacy_text_pair(std::string(pad - first, 'a'));
      if (ascii32(::crc32_combine(crc_of(h), rest_crc, static_cast<z_off_t>(rest_len)))) return h;
    }
  };
  return nest_back_to_front(head, legacy_text_head, body);
}

// Text, then frames one after the other to the end of `n` bytes, each a record of `kind`
// holding the JSON pair and stating one pair more.
std::string json_chain(Kind kind, bool legacy, size_t n) {
  const std::string json = json_objects(kBodyBytes);
  std::string payload;
  if (legacy) {
    payload = legacy_fields_before_cells(kind) + varint(2) + legacy_json_pair(json);
  } else {
    auto [fields, count] = cbor_fields_before_cells(kind);
    payload = std::string("\xF1\xD0\x01\xA1", 4) + ctext(variant_name(kind)) +
              cbor_head(5, static_cast<uint64_t>(count)) + fields + cbor_head(4, 2) +
              cbor_json_pair(json);
  }
  const std::string frame = framed(payload);
  const size_t count = std::max<size_t>(n / frame.size(), 1);
  std::string out = text_fill(n > count * frame.size() ? n - count * frame.size() : 0);
  out.reserve(out.size() + count * frame.size());
  for (size_t i = 0; i < count; ++i) out += frame;
  return out;
}

// About 2 M map entries of no known field within `kBodyBytes`: "" -> 0, and one in eight
// "" -> {"": 0}; then the end of the map.
std::string unknown_entries() {
  std::string out;
  out.reserve(kBodyBytes + 8);
  for (size_t i = 0; out.size() + 8 <= kBodyBytes; ++i) {
    out += i % 8 == 7 ? std::string("\x60\xA1\x60\x00", 4) : std::string("\x60\x00", 2);
  }
  return out + "\xFF";
}

// A WriteChunkSnapshot's fields, its bytes in the form `form` names, failing on the text after.
std::string snapshot_body(std::string_view form) {
  std::string out =
      ctext("sheet_id") + ctext(kSheet) + ctext("chunk_id") + cuint(1) + ctext("arrow_ipc_bytes");
  const size_t count = kBodyBytes - 64;
  auto element = [](size_t i) { return static_cast<char>((i * 7 / 3) % 24); };
  if (form == "chunks") {
    out += '\x5F';
    for (size_t i = 0; i < count / 2; ++i) {
      out += '\x41';
      out += element(i);
    }
  } else {
    out += form == "indefinite" ? std::string("\x9F") : cbor_head(4, count + 1);
    for (size_t i = 0; i < count; ++i) out += element(i);
  }
  return out;
}

int write_out(const std::string& tail) {
  std::fwrite(tail.data(), 1, tail.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

// The record kind a shape's name ends with (before "-legacy"), or none.
std::optional<Kind> kind_of(std::string_view name) {
  if (name.ends_with("-legacy")) name.remove_suffix(7);
  if (name.ends_with("-append")) return Kind::kAppend;
  if (name.ends_with("-update")) return Kind::kUpdate;
  if (name.ends_with("-tombstoned")) return Kind::kTombstoned;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: crafted_tail <shape> <bytes>\n");
    return 2;
  }
  const std::string_view shape = argv[1];
  const size_t n = std::strtoull(argv[2], nullptr, 10);
  std::mt19937_64 rng(1);
  size_t written = 0;
  std::fwrite("\x00\x00\x00\x80\x00\x00\x00\x00", 1, 8, stdout);
  if (shape == "nested-batch" || shape == "nested-compacted") {
    return write_out(shape == "nested-batch" ? nested::nested_batches(64, n / 4)
                                             : nested::nested_compacted(64, n, kSheet));
  }
  if (const auto kind = kind_of(shape); kind && shape.starts_with("json-")) {
    const bool legacy = shape.ends_with("-legacy");
    if (shape.starts_with("json-chain-")) return write_out(json_chain(*kind, legacy, n));
    if (shape.starts_with("json-nested-")) {
      if (legacy) return write_out(legacy_nested(*kind, n));
      auto [fields, count] = cbor_fields_before_cells(*kind);
      (void)count;
      // The cells: the JSON pair and, where the second belongs, text.
      return write_out(
          cbor_nested(variant_name(*kind),
                      fields + cbor_head(4, 2) + cbor_json_pair(json_objects(kBodyBytes)), n));
    }
  }
  if (shape == "skipped-softdelete")
    return write_out(cbor_nested("SoftDelete", unknown_entries(), n));
  if (shape == "skipped-snapshotref") {
    return write_out(cbor_nested("WriteChunkSnapshotRef", unknown_entries(), n));
  }
  if (shape == "skipped-addcolumn") {
    return write_out(cbor_nested("SchemaChange",
                                 ctext("sheet_id") + ctext(kSheet) + ctext("change") +
                                     cbor_head(5, 1) + ctext("AddColumn") + "\xBF" +
                                     unknown_entries(),
                                 n));
  }
  if (shape.starts_with("snapshot-")) {
    const std::string_view form = shape.substr(9);
    if (form == "definite" || form == "indefinite" || form == "chunks") {
      return write_out(cbor_nested("WriteChunkSnapshot", snapshot_body(form), n));
    }
  }
  std::string chunk;
  uint32_t counter = 0;
  while (written < n) {
    chunk.clear();
    while (chunk.size() < (1 << 16)) {
      if (shape == "frames-02") {
        chunk += framed("\x02");
      } else if (shape == "frames-01") {
        chunk += framed("\x01");
      } else if (shape == "dense-far") {
        const auto span = static_cast<uint32_t>(std::max<size_t>(n >> 16, 2));
        chunk += le32(static_cast<uint32_t>(rng() % span) << 16 | 0xFB02);
      } else if (shape == "counters") {
        chunk += le32(++counter);
      } else if (shape == "bitmap") {
        chunk += le32(1);
      } else if (shape == "cbor01") {
        chunk += static_cast<char>((counter++ * 7 / 3) % 2);
      } else if (shape == "random") {
        chunk += le32(static_cast<uint32_t>(rng()));
      } else {
        std::fprintf(stderr, "crafted_tail: unknown shape %s\n", argv[1]);
        return 2;
      }
    }
    const size_t take = std::min(chunk.size(), n - written);
    std::fwrite(chunk.data(), 1, take, stdout);
    written += take;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
