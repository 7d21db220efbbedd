/*
 * Feeds rows to dead_letter_batch and checks its three effects: a stored record per row, a
 * per-sheet index of ids, oldest first, that bounds how many records are kept, and an event per
 * row. The tests go through run(), then look at the store with get() and index() and empty the
 * event queue with drain(rx). The store, clock, service and queue come from IngestFixture. The
 * later tests break one part at a time, and the events have to arrive each time.
 */
#include "sheet/dead_letter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cbor/read.hpp"
#include "platform/cbor/record.hpp"
#include "platform/log.hpp"
#include "sheet/ingest_fixture.hpp"
#include "sheet/meta/entry_codec.hpp"
#include "sheet/meta/stored_value.hpp"
#include "sheet/service_keys.hpp"
#include "types/id_codec.hpp"

namespace quorvex::sheet {
namespace {

namespace cbor = platform::cbor;
using testing::at_unix;
using testing::eid;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using types::EntryId;

// The decoded form of one record; at counts microseconds since the Unix epoch and is negative
// before it.
struct StoredDeadLetter {
  Entry entry;
  std::string reason;
  int64_t at = 0;
};

// Reads a record by the byte layout it is stored in, independently of the writer.
StoredDeadLetter read_record(const std::vector<uint8_t>& bytes) {
  StoredDeadLetter out;
  EXPECT_GE(bytes.size(), 10u);
  // Envelope, a map of three entries, "entry" first.
  const std::vector<uint8_t> head = {0xF1, 0xD0, 0x01, 0xA3, 0x65, 'e', 'n', 't', 'r', 'y'};
  EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
  // The position in this table is the index i that the callback switches on, so the two must be
  // kept in the same order.
  static constexpr cbor::FieldLayout kFields[] = {{"entry"}, {"reason"}, {"at"}};
  static constexpr cbor::RecordLayout kLayout{"struct IngestDeadLetter", kFields};
  // Skips the three envelope bytes, so that the reader starts at the map head.
  cbor::CborReader r(std::span<const uint8_t>(bytes).subspan(3), cbor::ShapePolicy::kStrict);
  auto ok = cbor::read_plain_record(r, kLayout, [&](cbor::CborReader& rr, size_t i) {
    switch (i) {
      case 0:
        return cbor::assign(out.entry, meta::cbor_read_entry(rr));
      case 1:
        return cbor::assign(out.reason, cbor::read_text(rr));
      default:
        return cbor::assign(out.at, cbor::read_i64(rr));
    }
  });
  EXPECT_TRUE(ok.has_value());
  return out;
}

class DeadLetterTest : public ::testing::Test, public testing::IngestFixture {
 protected:
  // Several tests capture stderr and look for log lines there, so the filter is set before each
  // test.
  void SetUp() override { platform::log::set_filter("warn"); }

  // A missing key is a normal answer and gives an empty optional; only a store error fails the
  // test.
  std::optional<std::vector<uint8_t>> get(const store::StoreKey& key) {
    auto v = store.get(key);
    EXPECT_TRUE(v.has_value());
    return *v;
  }
  std::vector<EntryId> index() {
    auto bytes = get(dead_letter_index_key(sheet));
    // A sheet whose index was never written reads as an empty list.
    if (!bytes) return {};
    auto ids = meta::decode_stored_entry_ids(*bytes);
    EXPECT_TRUE(ids.has_value());
    return *ids;
  }
  // Stores an index directly, envelope included, so that a test can start near the limit without
  // first running thousands of rows.
  void put_index(const std::vector<EntryId>& ids) {
    std::vector<uint8_t> value = {0xF1, 0xD0, 0x01};
    cbor::CborWriter w(value);
    types::cbor_write_id_list(w, ids);
    ASSERT_TRUE(store.put(dead_letter_index_key(sheet), value).has_value());
  }
  void run(const std::vector<Entry>& entries, std::string_view reason,
           size_t limit = kDeadLetterIndexLimit) {
    // The batch takes pointers into entries, which therefore has to outlive the call. A temporary
    // passed to run() does.
    std::vector<const Entry*> refs;
    for (const auto& e : entries) refs.push_back(&e);
    dead_letter_batch(*service, sheet, refs, reason, limit);
  }
  std::vector<Entry> entries(uint64_t first, uint64_t count) {
    std::vector<Entry> out;
    // The owner has the same number, 7, as the fixture's sheet member, so the sheet id inside each
    // entry agrees with the one the batch is given.
    const Sheet owner = testing::sheet_with(7, {});
    for (uint64_t i = 0; i < count; ++i) out.push_back(testing::entry_of(owner, first + i, {}));
    return out;
  }

  types::SheetId sheet = testing::sid(7);
};

TEST_F(DeadLetterTest, EmptyListWritesNothingAndReadsNoClock) {
  run({}, "sheet not found at async apply");
  // Zero reads shows that an empty batch returns before taking the time.
  EXPECT_EQ(clock->reads(), 0u);
  EXPECT_FALSE(get(dead_letter_index_key(sheet)).has_value());
  EXPECT_TRUE(testing::drain(rx).empty());
}

TEST_F(DeadLetterTest, EachRowGetsRecordIndexIdAndEventWithOneInstant) {
  auto rows = entries(1, 3);
  // An extra cell in one row proves that the record holds the whole entry and not just its id.
  rows[1].values[testing::hid(1)] = types::CellValue::text("kept as queued");
  run(rows, kReasonSheetNotFound);

  // The clock is read once for the batch, not once per row, which is why the records and events
  // below can all be compared with a single instant.
  EXPECT_EQ(clock->reads(), 1u);
  const int64_t at = 1'700'000'000'123'456;
  for (const auto& row : rows) {
    auto bytes = get(dead_letter_key(sheet, row.id));
    ASSERT_TRUE(bytes.has_value());
    auto rec = read_record(*bytes);
    EXPECT_EQ(rec.entry, row);
    EXPECT_EQ(rec.reason, "sheet not found at async apply");
    EXPECT_EQ(rec.at, at);
  }
  EXPECT_THAT(index(), ElementsAre(rows[0].id, rows[1].id, rows[2].id));

  auto events = testing::drain(rx);
  ASSERT_EQ(events.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const auto& ev = std::get<ChangeEvent::IngestDeadLettered>(events[i].value);
    EXPECT_EQ(ev.entry_id, rows[i].id);
    EXPECT_EQ(ev.sheet_id, sheet);
    EXPECT_EQ(ev.workspace_id, rows[i].workspace_id);
    EXPECT_EQ(ev.reason, "sheet not found at async apply");
    EXPECT_EQ(ev.at.unix_micros(), at);
    // The event time is cut to whole microseconds like the record's, so its last three nanosecond
    // digits are zero.
    EXPECT_EQ(ev.at.nanos(), 123'456'000u);
  }
}

TEST_F(DeadLetterTest, InstantBeforeTheEpochIsANegativeInteger) {
  // This is -2 s plus 500'000'999 ns, or -1'499'999.001 microseconds. Rounding down gives
  // -1'500'000; cutting toward zero would give -1'499'999.
  clock->set(at_unix(-2, 500'000'999));
  auto rows = entries(1, 1);
  run(rows, "r");
  auto bytes = get(dead_letter_key(sheet, rows[0].id));
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(read_record(*bytes).at, -1'500'000);  // remainder dropped
}

TEST_F(DeadLetterTest, IndexKeepsTheNewestTenThousandAndDeletesTrimmedRecords) {
  // 9,999 ids already listed, the two oldest with records; then three more rows.
  std::vector<EntryId> listed;
  for (uint64_t i = 0; i < 9'999; ++i) listed.push_back(eid(100'000 + i));
  put_index(listed);
  // The third id gets a record too, as the control that must survive. The list grows to 9'999 + 3
  // = 10'002, two over the limit, so only listed[0] and listed[1] are trimmed. The record's
  // content does not matter here, only whether the key exists.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(store.put(dead_letter_key(sheet, listed[i]), {0xF6}).has_value());
  }
  auto rows = entries(1, 3);
  run(rows, "r");

  auto after = index();
  ASSERT_EQ(after.size(), 10'000u);
  EXPECT_EQ(after.front(), listed[2]);
  EXPECT_EQ(after.back(), rows[2].id);
  EXPECT_FALSE(get(dead_letter_key(sheet, listed[0])).has_value());
  EXPECT_FALSE(get(dead_letter_key(sheet, listed[1])).has_value());
  EXPECT_TRUE(get(dead_letter_key(sheet, listed[2])).has_value());
}

TEST_F(DeadLetterTest, BatchLargerThanTheLimitKeepsItsNewestRows) {
  // 12 rows against an empty index bounded at 10 (every record is a synced store write).
  auto rows = entries(1, 12);
  // Here the batch alone exceeds the limit, so the trim has to reach rows of the batch itself: 12
  // - 10 leaves rows 0 and 1 without records.
  run(rows, "r", 10);
  auto after = index();
  ASSERT_EQ(after.size(), 10u);
  EXPECT_EQ(after.front(), rows[2].id);
  EXPECT_EQ(after.back(), rows.back().id);
  EXPECT_FALSE(get(dead_letter_key(sheet, rows[0].id)).has_value());
  EXPECT_FALSE(get(dead_letter_key(sheet, rows[1].id)).has_value());
  EXPECT_TRUE(get(dead_letter_key(sheet, rows[2].id)).has_value());
  // The limit bounds what is stored, not what is announced; trimmed rows still get their event.
  EXPECT_EQ(testing::drain(rx).size(), 12u);
}

TEST_F(DeadLetterTest, SameEntryTwiceKeepsTheNewerRecordAndListsItTwice) {
  auto rows = entries(1, 1);
  run(rows, "first");
  clock->set(at_unix(1'700'000'100));
  run(rows, "second");
  // The record key is made of sheet and entry id, so the second run overwrites the first record.
  // The index is only appended to and holds the id twice.
  auto rec = read_record(*get(dead_letter_key(sheet, rows[0].id)));
  EXPECT_EQ(rec.reason, "second");
  EXPECT_EQ(rec.at, 1'700'000'100'000'000);
  EXPECT_THAT(index(), ElementsAre(rows[0].id, rows[0].id));
}

TEST_F(DeadLetterTest, TrimmingKeepsTheRecordOfAnIdListedAgainLater) {
  const EntryId a = eid(1), b = eid(2), c = eid(3);
  struct Case {
    std::vector<EntryId> index;
    size_t limit;
    std::vector<EntryId> kept;
    std::vector<EntryId> deleted;
  };
  const Case cases[] = {
      {{a, b, c}, 5, {a, b, c}, {}},  {{a, b, c}, 1, {c}, {a, b}},
      {{a, b, a, c}, 2, {a, c}, {b}},  // a's older listing goes, its record stays
      {{a, a, b, c}, 2, {b, c}, {a}},  // deleted once though listed twice
      {{a, b, a, b}, 0, {}, {a, b}},
  };
  for (const auto& c_ : cases) {
    auto idx = c_.index;
    // Trims idx in place from the front and returns the ids whose records should go. An id still
    // listed in the kept part is not returned, and one dropped twice is returned once.
    auto deleted = trim_dead_letter_index(idx, c_.limit);
    EXPECT_EQ(idx, c_.kept);
    EXPECT_EQ(deleted, c_.deleted);
  }

  // Through the store: the listed-again id survives a trim that evicts its older listing.
  std::vector<EntryId> listed = {eid(50)};
  // The list holds 1 + 9'997 + 1 = 9'999 ids, with eid(50) at both ends. Three more rows make
  // 10'002, so the trim drops the front eid(50) and one other. The later listing must keep its
  // record alive.
  for (uint64_t i = 0; i < 9'997; ++i) listed.push_back(eid(100'000 + i));
  listed.push_back(eid(50));
  put_index(listed);
  ASSERT_TRUE(store.put(dead_letter_key(sheet, eid(50)), {0xF6}).has_value());
  run(entries(1, 3), "r");
  EXPECT_EQ(index().size(), 10'000u);
  EXPECT_TRUE(get(dead_letter_key(sheet, eid(50))).has_value());
}

TEST_F(DeadLetterTest, UnreadableIndexIsLoggedAndLeftAsStored) {
  // A map where an id list belongs, and bytes that are no stored value at all.
  const std::vector<std::vector<uint8_t>> unreadable = {{0xF1, 0xD0, 0x01, 0xA0},
                                                        {0xF1, 0xD0, 0x02, 0x80}};
  for (const auto& stored : unreadable) {
    ASSERT_TRUE(store.put(dead_letter_index_key(sheet), stored).has_value());
    auto rows = entries(1, 2);
    ::testing::internal::CaptureStderr();
    run(rows, "r");
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("ingest dead-letter index unreadable"));
    EXPECT_THAT(err, HasSubstr(sheet.to_string()));
    // The stored bytes must be unchanged: writing a fresh list over an index that cannot be read
    // would lose the ids in it. The new rows go unlisted, but their records and events are still
    // produced.
    EXPECT_EQ(get(dead_letter_index_key(sheet)), stored);
    for (const auto& row : rows) EXPECT_TRUE(get(dead_letter_key(sheet, row.id)).has_value());
    // Draining also empties the queue, so the next pass counts only its own two events.
    EXPECT_EQ(testing::drain(rx).size(), 2u);
  }
}

TEST_F(DeadLetterTest, RecordThatCannotBeWrittenIsLoggedYetIndexedAndAnnounced) {
  auto rows = entries(1, 3);
  rows[1].derived_key = std::string("\xFF\xFE", 2);  // not UTF-8: would not read back
  ::testing::internal::CaptureStderr();
  run(rows, "r");
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("persist ingest dead-letter failed"));
  EXPECT_THAT(err, HasSubstr("codec error during ingest.dead_letter"));
  // Only the row that fails to encode lacks a record; the row after it is still written.
  EXPECT_FALSE(get(dead_letter_key(sheet, rows[1].id)).has_value());
  EXPECT_TRUE(get(dead_letter_key(sheet, rows[2].id)).has_value());
  // The failed row is listed all the same, so an id in the index does not guarantee that a record
  // exists.
  EXPECT_THAT(index(), ElementsAre(rows[0].id, rows[1].id, rows[2].id));
  EXPECT_EQ(testing::drain(rx).size(), 3u);
}

TEST_F(DeadLetterTest, StoreThatRefusesEverythingStillAnnouncesEachRow) {
  // After this the index read and the record writes both fail, and each is logged. Events do not
  // depend on the store, so both rows are still announced.
  store.shut_down();
  ::testing::internal::CaptureStderr();
  run(entries(1, 2), "r");
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("ingest dead-letter index unreadable"));
  EXPECT_THAT(err, HasSubstr("persist ingest dead-letter failed"));
  EXPECT_EQ(testing::drain(rx).size(), 2u);
}

}  // namespace
}  // namespace quorvex::sheet
