// The work of the torn-tail judgement on bytes crafted to make it expensive, with the record
// checks of the two logs: it stays within its budget and grows with the bytes judged, not faster;
// and only frames whose checksum matches can make it stop unjudged.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>

#include "columnar/codec/codec.hpp"
#include "columnar/wal.hpp"
#include "platform/cbor/writer.hpp"
#include "platform/envelope.hpp"
#include "platform/frame.hpp"
#include "platform/tail_judge.hpp"
#include "store/wal.hpp"
#include "store/wal_record.hpp"
#include "support/column_record_oracle.hpp"
#include "support/datadir_fixture.hpp"
#include "support/nested_tails.hpp"
#include "support/store_fixture.hpp"
#include "support/torn_tail_shapes.hpp"
#include "types/cell_codec.hpp"

namespace quorvex::platform::frame {
namespace {

using namespace std::string_literals;
namespace fx = testing::store_fixture;

using fx::span_of;
using Bytes = std::vector<uint8_t>;

using testing::torn_tail::le32;

// The head of a frame whose stated length (2 GiB) runs past the end of any of these inputs.
const std::string kTornHead = "\x00\x00\x00\x80\x00\x00\x00\x00"s;

// `unit` repeated to `bytes` bytes after the torn head.
std::string repeated(const std::string& unit, size_t bytes) {
  std::string out = kTornHead;
  while (out.size() < kTornHead.size() + bytes) out += unit;
  out.resize(kTornHead.size() + bytes);
  return out;
}

// A nested verified chain after the torn head: `count` frames 12 bytes apart, each stating the
// length that ends where `last` (a whole frame) begins, each checksum matching, each payload
// beginning with `record_head` (4 bytes). Built back to front, the checksums combined.
std::string nested_chain(size_t count, const std::string& record_head, const std::string& last) {
  std::string units(count * 12, '\0');
  uLong tail_crc = 0;  // of the bytes from the next unit to `last`
  size_t tail_len = 0;
  const uLong head_crc = ::crc32(0, reinterpret_cast<const Bytef*>(record_head.data()), 4);
  for (size_t i = count; i-- > 0;) {
    const auto length = static_cast<uint32_t>(4 + tail_len);
    const auto crc =
        static_cast<uint32_t>(::crc32_combine(head_crc, tail_crc, static_cast<z_off_t>(tail_len)));
    const std::string unit = le32(length) + le32(crc) + record_head;
    units.replace(i * 12, 12, unit);
    tail_crc = ::crc32_combine(::crc32(0, reinterpret_cast<const Bytef*>(unit.data()), 12),
                               tail_crc, static_cast<z_off_t>(tail_len));
    tail_len += 12;
  }
  return kTornHead + units + last;
}

struct Shape {
  std::string name;
  const RecordCheck* check;
  std::function<std::string(size_t)> make;  // the input for about `n` bytes judged
  size_t n;
};

const std::string kLastColumn =
    fx::frame("\x01\x1E" + std::string(fx::kSheetA) + std::string(40, '\0'));

// Crafted tails; those marked are dense with frames whose checksum matches.
std::vector<Shape> crafted_shapes() {
  const RecordCheck* column = &columnar::wal::tail_record_check();
  const RecordCheck* record = &store::wal::tail_record_check();
  namespace tt = testing::torn_tail;
  return {
      {"nested verified chain, column log", column,
       [](size_t n) { return nested_chain(n / 12, "\xF1\xD0\x01\xA3"s, kLastColumn); }, 96 << 10},
      {"nested verified chain, record log", record,
       [](size_t n) {
         return nested_chain(n / 12, "\x01\x00\x02n"s,
                             fx::frame("\x02\x00"s + std::string(8, '\0')));
       },
       96 << 10},
      {"dense 01 fb 00 00, column log", column,
       [](size_t n) { return repeated("\x01\xFB\x00\x00"s, n); }, 256 << 10},
      {"dense 01 00 00 00, record log", record,
       [](size_t n) { return repeated("\x01\x00\x00\x00"s, n); }, 256 << 10},
      {"1-byte checksum-valid frames, record log", record,
       [](size_t n) { return repeated(fx::frame("\x02"), n); }, 256 << 10},
      {"1-byte checksum-valid frames, column log", column,
       [](size_t n) { return repeated(fx::frame("\x01"), n); }, 256 << 10},
      {"dense far candidates, record log", record,
       [](size_t n) { return kTornHead + tt::dense_far_candidates(n); }, 256 << 10},
      {"dense far candidates, column log", column,
       [](size_t n) { return kTornHead + tt::dense_far_candidates(n); }, 256 << 10},
  };
}

TEST(FrameBudgetTest, CraftedTailsCostLinearWorkWithinTheBudget) {
  for (const auto& shape : crafted_shapes()) {
    SCOPED_TRACE(shape.name);
    const std::string small = shape.make(shape.n);
    const std::string big = shape.make(2 * shape.n);
    const auto v1 = detail::judge_tail(span_of(small), 0, *shape.check);
    const auto v2 = detail::judge_tail(span_of(big), 0, *shape.check);
    EXPECT_GT(v1.work, small.size());
    // A chain found early in the smaller input costs less than judging all of it.
    if (v1.tail == v2.tail) {
      EXPECT_LE(static_cast<double>(v2.work) / static_cast<double>(v1.work), 2.5);
    }
    if (v1.matched == 0) {
      EXPECT_NE(v1.tail, detail::Tail::NotJudged);
    }
    if (v2.matched == 0) {
      EXPECT_NE(v2.tail, detail::Tail::NotJudged);
    }
    std::printf(
        "%-42s %9zu bytes: verdict %d, %5.2f units a byte, %llu matched; %9zu bytes: verdict %d, "
        "%5.2f units a byte, %llu matched\n",
        shape.name.c_str(), small.size(), static_cast<int>(v1.tail),
        static_cast<double>(v1.work) / static_cast<double>(small.size()),
        static_cast<unsigned long long>(v1.matched), big.size(), static_cast<int>(v2.tail),
        static_cast<double>(v2.work) / static_cast<double>(big.size()),
        static_cast<unsigned long long>(v2.matched));
  }
}

// The consequence of charging only reads and frames whose checksum matched: bytes without such a
// frame, whatever they hold, are judged even under a budget of just their reads, and the reads are
// always well inside the budget.
TEST(FrameBudgetTest, NoChecksumMatchIsAlwaysJudged) {
  for (const uint64_t n : {uint64_t{0}, uint64_t{1}, uint64_t{8}, uint64_t{1} << 20,
                           (uint64_t{1} << 20) + 1, uint64_t{5} << 30, uint64_t{1} << 40}) {
    EXPECT_LE(detail::read_charge(n), detail::tail_budget(n)) << n;
  }
  std::vector<std::pair<std::string, std::string>> tails;
  for (const auto& shape : crafted_shapes()) {
    if (shape.name.find("checksum-valid") != std::string::npos) continue;
    if (shape.name.find("nested") != std::string::npos) continue;
    tails.emplace_back(shape.name, shape.make(shape.n));
  }
  for (const auto& fill : testing::torn_tail::honest_fills()) {
    tails.emplace_back(fill.name, kTornHead + fill.make(256 << 10));
  }
  for (const auto* check :
       {&columnar::wal::tail_record_check(), &store::wal::tail_record_check()}) {
    for (const auto& [name, bytes] : tails) {
      SCOPED_TRACE(name);
      // Windows of 4 KiB too, so that payloads end in later windows, whose blocks are kept.
      for (const size_t window : {detail::kWindow, size_t{4096}}) {
        const uint64_t reads = detail::read_charge(bytes.size(), window);
        const auto v = detail::judge_tail(span_of(bytes), 0, *check, reads, window);
        if (v.matched != 0) continue;  // a chance match in a shape made for the other log
        EXPECT_NE(v.tail, detail::Tail::NotJudged) << window;
      }
    }
  }
}

// Ordinary tails, as a crash leaves them in the column log's write-back (cell text, binary
// snapshot records laid out so that every twelfth offset is a candidate): judged torn for the cost
// of their reads.
TEST(FrameBudgetTest, OrdinaryTailsAreJudgedTorn) {
  const RecordCheck& column = columnar::wal::tail_record_check();
  const std::string text = R"(row 1234: "a cell of ordinary text, with numbers 12.50" )";
  const std::string legacy_heads = "\x00\x04\x00\x00\xAB\xCD\xEF\x01\x02\x1Esh"s;
  for (const auto& unit : {text, legacy_heads}) {
    const std::string bytes = repeated(unit, 1 << 20);
    const auto v = detail::judge_tail(span_of(bytes), 0, column);
    EXPECT_EQ(v.tail, detail::Tail::Torn);
    EXPECT_LE(v.work, detail::read_charge(bytes.size()));
  }
}

// A budget the judgement would pass: it stops before passing it, whatever the shape.
TEST(FrameBudgetTest, StopsBeforePassingTheBudget) {
  const RecordCheck& column = columnar::wal::tail_record_check();
  const std::string bytes = repeated(fx::frame("\x01"), 256 << 10);
  for (const uint64_t budget :
       {uint64_t{0}, uint64_t{1000}, uint64_t{1} << 20, uint64_t{2} << 20}) {
    const auto v = detail::judge_tail(span_of(bytes), 0, column, budget);
    EXPECT_EQ(v.tail, detail::Tail::NotJudged) << budget;
  }
}

// Payloads of `n` elements for pinning what the record checks charge for them.
struct Charged {
  std::string name;
  const RecordCheck* check;
  std::function<std::vector<uint8_t>(size_t)> payload;  // a record of `n` elements
  uint64_t per;                                         // the charge of an element
  bool at_once = false;  // the elements are charged together, before the first is read
};

// A column-log record in the CBOR form, written by hand for shapes the writer never makes: the
// envelope, then the variant `name` whose payload `write` appends.
std::vector<uint8_t> cbor_record(std::string_view name,
                                 const std::function<void(cbor::CborWriter&, Bytes&)>& write) {
  Bytes out;
  envelope::write_header(out);
  cbor::CborWriter w(out);
  w.begin_variant(name);
  write(w, out);
  return out;
}

// A `WriteChunkSnapshot` whose bytes come as an indefinite-length item opened by `open` (0x9F an
// array, 0x5F a byte string), holding `n` times `unit` (an element, or a chunk), then the break.
std::vector<uint8_t> indefinite_snapshot(uint8_t open, const Bytes& unit, size_t n) {
  return cbor_record("WriteChunkSnapshot", [&](cbor::CborWriter& w, Bytes& out) {
    w.map(3);
    w.key("sheet_id");
    w.text(testing::datadir::sheet_id(1).to_string());
    w.key("chunk_id");
    w.uint(1);
    w.key("arrow_ipc_bytes");
    out.push_back(open);
    for (size_t i = 0; i < n; ++i) out.insert(out.end(), unit.begin(), unit.end());
    out.push_back(0xFF);
  });
}

// The four fields of an `AppendRow` before its cells, in the map form (its fifth is "cells").
void append_row_head(cbor::CborWriter& w) {
  namespace dd = testing::datadir;
  w.map(5);
  w.key("sheet_id");
  w.text(dd::sheet_id(1).to_string());
  w.key("entry_id");
  w.text(dd::entry_id(2).to_string());
  w.key("created_at_micros");
  w.uint(5);
  w.key("created_by");
  w.null();
  w.key("cells");
}

// An `AppendRow` whose one cell is the variant `kind` with its value written by `value`.
std::vector<uint8_t> cbor_one_cell(std::string_view kind,
                                   const std::function<void(cbor::CborWriter&, Bytes&)>& value) {
  return cbor_record("AppendRow", [&](cbor::CborWriter& w, Bytes& out) {
    append_row_head(w);
    w.array(1);
    w.array(2);
    w.text(testing::datadir::header_id(1).to_string());
    w.begin_variant(kind);
    value(w, out);
  });
}

// A legacy `AppendRow` whose one cell is written by `cell` (its variant index and value).
std::vector<uint8_t> legacy_one_cell(const std::function<void(compact::Writer&)>& cell) {
  namespace dd = testing::datadir;
  Bytes out;
  compact::Writer w(out);
  w.put_variant(0);
  w.put_str(dd::sheet_id(1).to_string());
  w.put_str(dd::entry_id(2).to_string());
  w.put_i64(5);
  w.put_option_tag(false);
  w.put_u64(1);
  w.put_str(dd::header_id(1).to_string());
  cell(w);
  return out;
}

// A JSON text of `n` empty objects, three bytes each: "[{},{},…,0]".
std::string json_objects(size_t n) {
  std::string text = "[";
  for (size_t i = 0; i < n; ++i) text += "{},";
  return text + "0]";
}

std::vector<Charged> charged_records() {
  const RecordCheck* column = &columnar::wal::tail_record_check();
  const RecordCheck* record = &store::wal::tail_record_check();
  namespace dd = testing::datadir;
  using columnar::ColumnWalRecord;
  auto column_payload = [](ColumnWalRecord::Body body) {
    std::vector<uint8_t> frame;
    EXPECT_TRUE(columnar::codec::encode_record(ColumnWalRecord{std::move(body)}, frame));
    return std::vector<uint8_t>(frame.begin() + kHeaderSize, frame.end());
  };
  auto sheet_text = dd::sheet_id(1).to_string();
  return {
      {"a batch of deletes, record log", record,
       [](size_t n) {
         store::WalBatch batch;
         for (size_t i = 0; i < n; ++i) {
           batch.ops.push_back(
               store::BatchDelete{store::StoreKey::metadata("ns", std::to_string(i))});
         }
         std::vector<uint8_t> out;
         store::encode_record(batch, out);
         return out;
       },
       kElementCharge},
      {"a batch of puts, record log", record,
       [](size_t n) {
         store::WalBatch batch;
         for (size_t i = 0; i < n; ++i) {
           batch.ops.push_back(store::BatchPut{
               store::StoreKey::sheet(dd::sheet_id(1), "entries", std::to_string(i)),
               Bytes(i % 7, 0x5A)});
         }
         std::vector<uint8_t> out;
         store::encode_record(batch, out);
         return out;
       },
       kElementCharge},
      // One head an id.
      {"chunk ids, column log", column,
       [=](size_t n) {
         std::vector<uint64_t> ids(n);
         for (size_t i = 0; i < n; ++i) ids[i] = i * 1000;
         return column_payload(ColumnWalRecord::CompactedChunks{dd::sheet_id(1), ids, 7});
       },
       kElementCharge},
      // A pair, its header id, its variant (a one-entry map and its name) and its text: five heads.
      {"text cells, column log", column,
       [=](size_t n) {
         types::CellList cells;
         for (size_t i = 0; i < n; ++i) {
           cells.emplace_back(dd::header_id(i % 5),
                              types::CellValue::text("cell " + std::to_string(i)));
         }
         return column_payload(
             ColumnWalRecord::AppendRow{dd::sheet_id(1), dd::entry_id(2), 5, std::nullopt, cells});
       },
       5 * kElementCharge},
      {"the ids of a reference cell, column log", column,
       [=](size_t n) {
         std::vector<types::EntryId> ids;
         for (size_t i = 0; i < n; ++i) ids.push_back(dd::entry_id(i));
         return column_payload(ColumnWalRecord::AppendRow{
             dd::sheet_id(1),
             dd::entry_id(2),
             5,
             std::nullopt,
             {{dd::header_id(1), types::CellValue::reference(std::move(ids))}}});
       },
       kElementCharge},
      {"a JSON cell of empty objects, column log", column,
       [](size_t n) {
         return cbor_one_cell("json",
                              [&](cbor::CborWriter& w, Bytes&) { w.text(json_objects(n)); });
       },
       3 * kTextByteCharge, true},
      // Each entry's name, and its value of three heads: `[[0]]`.
      {"unknown entries holding arrays, column log", column,
       [=](size_t n) {
         return cbor_record("SoftDelete", [&](cbor::CborWriter& w, Bytes&) {
           w.map(3 + n);
           for (size_t i = 0; i < n; ++i) {
             w.key("x");
             w.array(1);
             w.array(1);
             w.uint(0);
           }
           w.key("sheet_id");
           w.text(sheet_text);
           w.key("entry_id");
           w.text(dd::entry_id(2).to_string());
           w.key("at_micros");
           w.uint(9);
         });
       },
       4 * kElementCharge},
      // Each element of an indefinite-length array is a head; so is each chunk of a byte string.
      {"snapshot bytes as an indefinite-length array, column log", column,
       [](size_t n) { return indefinite_snapshot(0x9F, {0x07}, n); }, kElementCharge},
      {"snapshot bytes as an indefinite-length byte string, column log", column,
       [](size_t n) {
         return indefinite_snapshot(0x5F, {0x41, 0x07}, n);
       },
       kElementCharge},
      {"chunk ids in the legacy form, column log", column,
       [](size_t n) {
         std::vector<uint8_t> out;
         platform::compact::Writer w(out);
         w.put_variant(5);
         w.put_str(fx::kSheetA);
         w.put_u64(n);
         for (size_t i = 0; i < n; ++i) w.put_u64(i * 1000);
         w.put_u64(7);
         return out;
       },
       kElementCharge},
      {"cells in the legacy form, column log", column,
       [](size_t n) {
         std::vector<uint8_t> out;
         platform::compact::Writer w(out);
         w.put_variant(0);
         w.put_str(fx::kSheetA);
         w.put_str(dd::entry_id(2).to_string());
         w.put_i64(5);
         w.put_option_tag(false);
         w.put_u64(n);
         for (size_t i = 0; i < n; ++i) {
           w.put_str(dd::header_id(i % 5).to_string());
           EXPECT_TRUE(types::write_compact_cell_into(w, types::CellValue::text("cell")));
         }
         return out;
       },
       kElementCharge},
      {"the ids of a reference cell in the legacy form, column log", column,
       [](size_t n) {
         return legacy_one_cell([&](compact::Writer& w) {
           w.put_variant(static_cast<uint32_t>(types::CellKind::Reference));
           w.put_u64(n);
           for (size_t i = 0; i < n; ++i) w.put_str(dd::entry_id(i).to_string());
         });
       },
       kElementCharge},
      {"a JSON cell of empty objects in the legacy form, column log", column,
       [](size_t n) {
         return legacy_one_cell([&](compact::Writer& w) {
           w.put_variant(static_cast<uint32_t>(types::CellKind::Json));
           w.put_str(json_objects(n));
         });
       },
       3 * kTextByteCharge, true},
  };
}

// A record check is charged for each element it decodes, skips or validates, whatever the bytes
// it is shown, the rest of the record costing what it costs with none; and a meter that runs out
// stops it part way, having charged no more than it allowed.
TEST(FrameBudgetTest, RecordChecksChargeEachDecodedElement) {
  for (const auto& c : charged_records()) {
    SCOPED_TRACE(c.name);
    CheckMeter none(UINT64_MAX);
    ASSERT_EQ(c.check->read(c.payload(0), true, none), Reading::Record);
    const uint64_t fixed = none.spent();
    EXPECT_GE(fixed, kElementCharge);
    for (const size_t n : {size_t{1}, size_t{1000}}) {
      const std::vector<uint8_t> payload = c.payload(n);
      CheckMeter meter(UINT64_MAX);
      EXPECT_EQ(c.check->read(payload, true, meter), Reading::Record) << n;
      EXPECT_EQ(meter.spent(), fixed + n * c.per) << n;
      EXPECT_FALSE(meter.stopped());
    }
    const std::vector<uint8_t> payload = c.payload(1000);
    const uint64_t allowance = fixed + 400 * c.per;
    CheckMeter short_meter(allowance);
    c.check->read(payload, true, short_meter);
    EXPECT_TRUE(short_meter.stopped());
    EXPECT_LE(short_meter.spent(), allowance);
    if (!c.at_once) {
      EXPECT_GE(short_meter.spent(), allowance - c.per);
    }
  }
}

// A JSON cell of 4 MiB of empty objects (about 1.4 M of them) is checked by its bytes: what the
// check is charged grows with the text, and a meter allowing a fraction of it stops the check
// before the text is read, in both forms of the column log.
TEST(FrameBudgetTest, BigJsonCellsAreChargedByTheirBytesBeforeTheyAreRead) {
  const size_t objects = (size_t{4} << 20) / 3;
  const std::string text = json_objects(objects);
  const std::vector<uint8_t> payloads[] = {
      cbor_one_cell("json", [&](cbor::CborWriter& w, Bytes&) { w.text(text); }),
      legacy_one_cell([&](compact::Writer& w) {
        w.put_variant(static_cast<uint32_t>(types::CellKind::Json));
        w.put_str(text);
      }),
  };
  const RecordCheck& check = columnar::wal::tail_record_check();
  for (const auto& payload : payloads) {
    CheckMeter meter(UINT64_MAX);
    EXPECT_EQ(check.read(payload, true, meter), Reading::Record);
    EXPECT_GE(meter.spent(), text.size() * kTextByteCharge);
    EXPECT_LT(meter.spent(), text.size() * kTextByteCharge + 4096);
    // A small allowance: the text is refused unread, its charge never made.
    CheckMeter small(64 << 10);
    EXPECT_EQ(check.read(payload, true, small), Reading::NotRecord);
    EXPECT_TRUE(small.stopped());
    EXPECT_LT(small.spent(), 4096u);
  }
}

// What a record check answers on a payload and on each of its prefixes, against what the decoder
// replay uses gives for it: a record exactly when it decodes; on a prefix, undecided exactly when
// the decoder ran out of bytes.
Reading decoder_reading(const RecordCheck* check, std::span<const uint8_t> payload, bool whole) {
  if (check == &store::wal::tail_record_check()) {
    auto decoded = store::decode_record_view(payload);
    if (decoded) return Reading::Record;
    return !whole && decoded.error().kind() == compact::CompactError::Kind::UnexpectedEnd
               ? Reading::NeedMore
               : Reading::NotRecord;
  }
  return testing::column_decoder_reading(payload, whole);
}

TEST(FrameBudgetTest, RecordChecksAgreeWithTheDecodersOnEveryPrefix) {
  struct Case {
    std::string name;
    const RecordCheck* check;
    std::vector<uint8_t> payload;
  };
  std::vector<Case> cases;
  for (const auto& c : charged_records()) {
    for (const size_t n : {size_t{0}, size_t{3}}) {
      cases.push_back({c.name + " of " + std::to_string(n), c.check, c.payload(n)});
    }
  }
  // Payloads each decoder refuses whole: a JSON text that is no JSON, an id that is no id, a
  // chunked id text longer than an id.
  cases.push_back({"a JSON cell that is no JSON", &columnar::wal::tail_record_check(),
                   cbor_one_cell("json", [](cbor::CborWriter& w, Bytes&) { w.text("[{},"); })});
  cases.push_back({"a legacy JSON cell that is no JSON", &columnar::wal::tail_record_check(),
                   legacy_one_cell([](compact::Writer& w) {
                     w.put_variant(static_cast<uint32_t>(types::CellKind::Json));
                     w.put_str("{]");
                   })});
  cases.push_back({"a reference to no id", &columnar::wal::tail_record_check(),
                   cbor_one_cell("reference", [](cbor::CborWriter& w, Bytes&) {
                     w.array(1);
                     w.text("ent_nope");
                   })});
  cases.push_back({"a chunked id longer than an id", &columnar::wal::tail_record_check(),
                   cbor_one_cell("reference", [](cbor::CborWriter& w, Bytes& out) {
                     w.array(1);
                     out.push_back(0x7F);
                     const std::string id = testing::datadir::entry_id(3).to_string();
                     for (int i = 0; i < 3; ++i) w.text(id);
                     out.push_back(0xFF);
                   })});
  cases.push_back({"a chunked id", &columnar::wal::tail_record_check(),
                   cbor_one_cell("reference", [](cbor::CborWriter& w, Bytes& out) {
                     w.array(1);
                     out.push_back(0x7F);
                     const std::string id = testing::datadir::entry_id(3).to_string();
                     w.text(id.substr(0, 10));
                     w.text(id.substr(10));
                     out.push_back(0xFF);
                   })});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t end = 0; end <= c.payload.size(); ++end) {
      const std::span<const uint8_t> prefix(c.payload.data(), end);
      for (const bool whole : {true, false}) {
        CheckMeter meter(UINT64_MAX);
        EXPECT_EQ(c.check->read(prefix, whole, meter), decoder_reading(c.check, prefix, whole))
            << end << (whole ? " whole" : " part");
        EXPECT_FALSE(meter.stopped());
      }
    }
  }
}

// Frames whose checksums match, nested and all running to the end, each a record one element
// short: telling that none is a record would take decoding each of them to its end. The judgement
// is charged the elements it decodes (far more than the bytes it is shown), so it stops inside its
// budget after the first few frames, and bigger tails cost proportionally more, not faster.
TEST(FrameBudgetTest, NestedRecordsDecodingToTheirEndAreChargedTheirElements) {
  struct Case {
    std::string name;
    const RecordCheck* check;
    std::function<std::string(size_t)> make;  // about `n` bytes
    size_t element_bytes;
  };
  const Case cases[] = {
      {"nested batches, record log", &store::wal::tail_record_check(),
       [](size_t n) { return testing::nested_tails::nested_batches(64, n / 4); }, 4},
      {"nested compacted chunks, column log", &columnar::wal::tail_record_check(),
       [](size_t n) { return testing::nested_tails::nested_compacted(64, n, fx::kSheetA); }, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t last_work = 0;
    for (const size_t n : {size_t{256} << 10, size_t{512} << 10}) {
      const std::string bytes = kTornHead + c.make(n);
      const auto v = detail::judge_tail(span_of(bytes), 0, *c.check);
      EXPECT_EQ(v.tail, detail::Tail::NotJudged) << n;
      // Every frame checked whole before the stop decoded all the elements.
      const uint64_t elements = n / c.element_bytes;
      EXPECT_GE(v.matched, 1u) << n;
      EXPECT_GE(v.work, (v.matched - 1) * elements * kElementCharge) << n;
      EXPECT_LE(v.matched, 8u) << n;
      if (last_work != 0) {
        EXPECT_LE(static_cast<double>(v.work) / static_cast<double>(last_work), 2.5);
      }
      last_work = v.work;
    }
  }
}

TEST(FrameBudgetTest, NotJudgedNamesTheTornFrameAndTheNextStep) {
  Step step{Status::NotJudged, 25, 0x80000000, 0, 0, 0, {}};
  const std::string text =
      "the frame at offset 25 states 2147483648 bytes, past the end of the file, and the bytes "
      "after it hold too many checksum-valid frames to be judged safely; nothing was cut. Copy "
      "the data directory, then inspect it from offset 25; cutting the file to 25 bytes drops "
      "that frame and everything after it.";
  EXPECT_EQ(not_judged_detail(step), text);
  EXPECT_EQ(damage_detail(step), text);
}

}  // namespace
}  // namespace quorvex::platform::frame
