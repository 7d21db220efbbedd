// The columnar entry store: residency (fresh hits, schema drift, rebuilds from the column log and
// the object-store hook, baselines, eviction), the lossy marks that keep a fallback copy from
// being written back, and reads, writes and widening through the column log.
#include "sheet/columnar_entry_store.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>

#include "columnar/baseline.hpp"
#include "columnar_fixture.hpp"
#include "platform/frame.hpp"
#include "support/file_size_cap.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;
using R = ColumnWalRecord;

class ColumnarEntryStoreTest : public ::testing::Test {
 protected:
  quorvex::testing::TempDir dir;
  std::shared_ptr<ColumnWal> wal = open_wal(dir.path());
  ColumnarEntryStore store{wal};
  Sheet sheet = sample_sheet();

  void SetUp() override { ASSERT_TRUE(wal); }

  std::vector<ColumnWalRecord> log() {
    auto records = columnar::wal::replay(wal->path());
    EXPECT_TRUE(records) << records.error().message();
    return records ? *records : std::vector<ColumnWalRecord>{};
  }
  void put(const ColumnWalRecord& record) { ASSERT_TRUE(wal->append_synced(record)); }
  void put_append(const Sheet& s, uint64_t n, types::CellMap values) {
    const Entry e = entry_of(s, n, std::move(values));
    put({R::AppendRow{s.id, e.id, e.created_at.unix_micros(), e.created_by,
                      types::CellList(e.values.begin(), e.values.end())}});
  }
  // Three rows of `sheet` in the log: e1 (text, number), e2 (bool, date), e3 deleted.
  void put_three_rows() {
    put_append(sheet, 1, {{hid(1), CellValue::text("a")}, {hid(2), num("2.5")}});
    put_append(sheet, 2,
               {{hid(3), CellValue::boolean(true)}, {hid(4), date("2020-02-02T00:00:00Z")}});
    put_append(sheet, 3, {{hid(1), CellValue::text("gone")}});
    put({R::SoftDelete{sheet.id, eid(3), 1'800'000'000'000'000}});
  }
  std::vector<types::EntryId> ids(const std::optional<std::vector<Entry>>& entries) {
    std::vector<types::EntryId> out;
    if (entries) {
      for (const Entry& e : *entries) out.push_back(e.id);
    }
    return out;
  }
  uint64_t bytes_of(ColumnarEntryStore& s, const types::SheetId& id) {
    auto guard = s.lock();
    return guard.resident().at(id).store.bytes_estimate();
  }
};

// ---- rebuild from the column log ----

TEST_F(ColumnarEntryStoreTest, RebuildsFromTheLogAndServesEntries) {
  put_three_rows();
  auto all = store.list_all_entries(sheet);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(all), (std::vector{eid(1), eid(2), eid(3)}));
  EXPECT_EQ(all->at(0).values,
            (types::CellMap{{hid(1), CellValue::text("a")}, {hid(2), num("2.50")}}));
  EXPECT_EQ(all->at(2).deleted_at, micros(1'800'000'000'000'000));
  EXPECT_EQ(all->at(2).revision, 2u);
  EXPECT_EQ(ids(store.list_entries(sheet)), (std::vector{eid(1), eid(2)}));
  auto one = store.get_entry(sheet, eid(2));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->values.at(hid(3)), CellValue::boolean(true));
  EXPECT_FALSE(store.get_entry(sheet, eid(9)));

  const ColumnarCounters c = store.counters();
  EXPECT_EQ(c.builds_wal_rebuild, 1u);
  EXPECT_EQ(c.reads_served, 3u);  // two lists and one hit; the miss counts nothing
  EXPECT_EQ(store.lossy_reason(sheet.id), std::nullopt);
}

TEST_F(ColumnarEntryStoreTest, AFreshHitKeepsTheCopyAndTakesANewTick) {
  put_three_rows();
  EXPECT_EQ(ids(store.list_entries(sheet)).size(), 2u);
  EXPECT_EQ(store.access_tick(sheet.id), 1u);
  // A record the copy has not seen: a fresh hit does not read the log again.
  put_append(sheet, 4, {});
  EXPECT_EQ(ids(store.list_entries(sheet)).size(), 2u);
  EXPECT_EQ(store.access_tick(sheet.id), 2u);
  EXPECT_EQ(store.counters().builds_wal_rebuild, 1u);
  // Renaming a column is no schema change either.
  sheet.headers[0].display_name = "renamed";
  EXPECT_EQ(ids(store.list_entries(sheet)).size(), 2u);
  EXPECT_EQ(store.counters().builds_schema_drift, 0u);
}

TEST_F(ColumnarEntryStoreTest, SchemaDriftRebuildsFromTheOldCopy) {
  put_three_rows();
  ASSERT_TRUE(store.list_entries(sheet));

  sheet.headers[1].meta = number_meta(3);  // new decimal scale
  auto all = store.list_all_entries(sheet);
  ASSERT_TRUE(all);
  EXPECT_EQ(store.counters().builds_schema_drift, 1u);
  EXPECT_TRUE(all->at(0).values.at(hid(2)).get_if<platform::Decimal>()->identical(
      *platform::Decimal::parse("2.500")));
  EXPECT_EQ(all->at(2).deleted_at, micros(1'800'000'000'000'000));

  sheet.headers.push_back(header(6, text_meta()));  // a new row column
  ASSERT_TRUE(store.list_all_entries(sheet));
  EXPECT_EQ(store.counters().builds_schema_drift, 2u);
  sheet.headers.push_back(header(7, text_meta(), HeaderKind::Scalar));  // no column
  ASSERT_TRUE(store.list_all_entries(sheet));
  EXPECT_EQ(store.counters().builds_schema_drift, 2u);
  EXPECT_EQ(store.lossy_reason(sheet.id), std::nullopt);
}

TEST_F(ColumnarEntryStoreTest, DriftThatDropsRowsLeavesALossyCopy) {
  put_three_rows();
  ASSERT_TRUE(store.list_entries(sheet));
  sheet.headers[0].meta = number_meta(0);  // "a" no longer fits
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::SkippedRows);
  EXPECT_EQ(store.counters().skipped_rows, 2u);  // e1 "a" and e3 "gone"
  // Live reads still serve what the copy holds.
  EXPECT_EQ(ids(store.list_entries(sheet)), (std::vector{eid(2)}));
  // The mark survives a later drift.
  sheet.headers[0].meta = text_meta();
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::SkippedRows);
}

TEST_F(ColumnarEntryStoreTest, ASnapshotRecordReplacesWhatCameBefore) {
  put_three_rows();
  Sheet narrow = sheet_with(1, {header(1, text_meta())});
  auto snapshot = build_chunked_from_entries(
      narrow, std::vector{entry_of(narrow, 7, {{hid(1), CellValue::text("snap")}})}, 0);
  ASSERT_TRUE(snapshot);
  put({R::WriteChunkSnapshot{sheet.id, 5, *snapshot->store.to_arrow_bytes(false)}});
  put_append(sheet, 8, {{hid(1), CellValue::text("after")}});

  auto all = store.list_all_entries(sheet);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(all), (std::vector{eid(7), eid(8)}));
  EXPECT_EQ(store.counters().builds_wal_rebuild, 1u);
  // The snapshot's schema is not the sheet's: the next use rebuilds the copy by drift.
  EXPECT_EQ(store.list_all_entries(sheet), all);
  EXPECT_EQ(store.counters().builds_schema_drift, 1u);
  EXPECT_EQ(store.lossy_reason(sheet.id), std::nullopt);
}

// ---- lossy copies ----

TEST_F(ColumnarEntryStoreTest, NoLogRecordsGivesALossyEmptyCopy) {
  put_append(sample_sheet(2), 1, {});  // another sheet's record
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::NoLogRecords);
  auto live = store.list_entries(sheet);
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->empty());

  ColumnarEntryStore no_log(nullptr);
  EXPECT_FALSE(no_log.list_all_entries(sheet));
  EXPECT_EQ(no_log.lossy_reason(sheet.id), LossyReason::NoLogRecords);
}

// A copy lossy for want of log records holds, once its own appends are in the log, exactly what
// the log gives back: the mark goes, and the copy may be written back and widened. Other marks
// stay through appends; without a log there is nothing to give back and the mark stays, though
// widening (which then supersedes nothing) goes ahead.
TEST_F(ColumnarEntryStoreTest, TheMarkForWantOfLogRecordsEndsWithTheCopysOwnAppends) {
  const Entry first = entry_of(sheet, 1, {{hid(2), num("5")}});
  ASSERT_TRUE(store.list_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::NoLogRecords);
  // Entries it already holds write nothing and change no mark.
  ASSERT_TRUE(store.append_entries(sheet, std::vector<Entry>{}));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::NoLogRecords);
  ASSERT_TRUE(store.append_entries(sheet, std::vector{first}));
  EXPECT_EQ(store.lossy_reason(sheet.id), std::nullopt);
  auto all = store.list_all_entries(sheet);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(all), std::vector{first.id});
  EXPECT_EQ(ColumnarEntryStore(wal).list_all_entries(sheet), all);
  Sheet widened = sheet;
  widened.headers[1].meta = text_meta();
  ASSERT_TRUE(store.widen_columns(widened, std::vector{hid(2)}));
  EXPECT_EQ(store.list_all_entries(widened)->at(0).values.at(hid(2)), CellValue::text("5"));

  // A copy that started empty because the log could not be read still misses what it holds.
  const Sheet unread = sample_sheet(2);
  {
    auto schema = schema_for_sheet(unread);
    ASSERT_TRUE(schema);
    store.lock().install(new_chunked_store(unread.id, *schema, 0), LossyReason::ReplayFailed);
  }
  ASSERT_TRUE(store.append_entries(unread, std::vector{entry_of(unread, 1, {})}));
  EXPECT_EQ(store.lossy_reason(unread.id), LossyReason::ReplayFailed);

  ColumnarEntryStore no_log(nullptr);
  ASSERT_TRUE(no_log.append_entries(sheet, std::vector{first}));
  EXPECT_EQ(no_log.lossy_reason(sheet.id), LossyReason::NoLogRecords);
  ASSERT_TRUE(no_log.widen_columns(widened, std::vector{hid(2)}));
  EXPECT_EQ(no_log.lossy_reason(sheet.id), LossyReason::NoLogRecords);
  EXPECT_EQ(no_log.list_entries(widened)->at(0).values.at(hid(2)), CellValue::text("5"));
  EXPECT_FALSE(no_log.list_all_entries(widened));
}

TEST_F(ColumnarEntryStoreTest, AFailedReplayGivesALossyEmptyCopy) {
  put_three_rows();
  auto reopened = open_wal(dir.path());
  ASSERT_TRUE(reopened);
  {
    // A whole frame whose checksum is wrong, added after the open (which would refuse it): the
    // log is damaged, not torn.
    std::ofstream f(wal->path(), std::ios::binary | std::ios::app);
    const char frame[] = {4, 0, 0, 0, 1, 2, 3, 4, 'j', 'u', 'n', 'k'};
    f.write(frame, sizeof frame);
  }
  ColumnarEntryStore s(reopened);
  EXPECT_FALSE(s.list_all_entries(sheet));
  EXPECT_EQ(s.lossy_reason(sheet.id), LossyReason::ReplayFailed);
  EXPECT_EQ(s.counters().builds_wal_rebuild, 0u);
}

TEST_F(ColumnarEntryStoreTest, AnUnresolvedBaselineGivesALossyEmptyCopyThatStays) {
  put_three_rows();
  put({R::WriteChunkSnapshotRef{sheet.id, 0, 3, 10, 0}});
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::BaselineUnresolved);
  EXPECT_EQ(store.counters().baseline_resolve_errors, 1u);
  EXPECT_TRUE(store.list_entries(sheet)->empty());
  // Resident and fresh: the log is not tried again.
  EXPECT_EQ(store.counters().baseline_resolve_errors, 1u);
}

TEST_F(ColumnarEntryStoreTest, ABaselineStoreResolvesReferences) {
  Sheet s = sample_sheet();
  auto base = build_chunked_from_entries(
      s, std::vector{entry_of(s, 5, {{hid(1), CellValue::text("from baseline")}})}, 0);
  ASSERT_TRUE(base);
  const auto bytes = *base->store.to_arrow_bytes(false);
  const columnar::BaselineStore baselines(dir.path());
  std::ofstream(baselines.path_of(s.id, 3), std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  put({R::WriteChunkSnapshotRef{s.id, 0, 3, bytes.size(), platform::crc32(bytes)}});
  put_append(s, 6, {});

  ASSERT_TRUE(store.set_baseline(baselines));
  EXPECT_FALSE(store.set_baseline(baselines));
  auto all = store.list_all_entries(s);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(all), (std::vector{eid(5), eid(6)}));
  EXPECT_EQ(all->at(0).values.at(hid(1)), CellValue::text("from baseline"));

  // The same resolution, called directly over records of any sheets.
  auto resolved = store.resolve_baseline_refs(log());
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(std::holds_alternative<R::WriteChunkSnapshot>(resolved->at(0).body));
  ColumnarEntryStore bare(wal);
  auto refused = bare.resolve_baseline_refs(log());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(),
            "WAL holds a WriteChunkSnapshotRef but no baseline store is attached");
}

TEST_F(ColumnarEntryStoreTest, RowsTheReplayCannotTakeMakeTheCopyLossy) {
  put_append(sheet, 1, {{hid(1), CellValue::text("ok")}});
  put_append(sheet, 2, {{hid(2), CellValue::text("not a number")}});
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::SkippedRows);
  EXPECT_EQ(store.counters().skipped_rows, 1u);
  EXPECT_EQ(ids(store.list_entries(sheet)), (std::vector{eid(1)}));
}

// A snapshot record that does not load leaves the copy without the baseline it held; a later
// one that loads replaces it, and the copy is whole again.
TEST_F(ColumnarEntryStoreTest, ASnapshotThatDoesNotLoadMakesTheCopyLossyUntilReplaced) {
  put_append(sheet, 1, {{hid(1), CellValue::text("before")}});
  put({R::WriteChunkSnapshot{sheet.id, 0, {1, 2, 3}}});
  put_append(sheet, 2, {{hid(1), CellValue::text("after")}});
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::SkippedSnapshot);

  auto snapshot = build_chunked_from_entries(
      sheet, std::vector{entry_of(sheet, 7, {{hid(1), CellValue::text("snap")}})}, 0);
  ASSERT_TRUE(snapshot);
  put({R::WriteChunkSnapshot{sheet.id, 0, *snapshot->store.to_arrow_bytes(false)}});
  ColumnarEntryStore again(wal);
  EXPECT_EQ(ids(again.list_all_entries(sheet)), (std::vector{eid(7)}));
  EXPECT_EQ(again.lossy_reason(sheet.id), std::nullopt);
}

TEST_F(ColumnarEntryStoreTest, InstalledCopiesFromRealRecordsAreFaithfulEvenWhenEmpty) {
  auto schema = schema_for_sheet(sheet);
  ASSERT_TRUE(schema);
  {
    auto guard = store.lock();
    guard.install(new_chunked_store(sheet.id, *schema, 0));
  }
  auto all = store.list_all_entries(sheet);
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  {
    auto guard = store.lock();
    guard.install(new_chunked_store(sheet.id, *schema, 0), LossyReason::ReplayFailed);
  }
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::ReplayFailed);
}

TEST_F(ColumnarEntryStoreTest, UnreadableRowsAreCountedAndNeverServed) {
  auto build = build_chunked_from_entries(
      sheet, std::vector{entry_of(sheet, 1, {}), entry_of(sheet, 2, {}), entry_of(sheet, 3, {})},
      0);
  ASSERT_TRUE(build);
  for (uint64_t n : {1, 3}) {
    RowMeta meta = *build->store.row_meta(eid(n));
    meta.updated_at_micros = INT64_MAX;
    build->store.set_row_meta(eid(n), meta);
  }
  {
    auto guard = store.lock();
    guard.install(std::move(build->store));
  }
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.counters().unreadable_rows, 2u);
  EXPECT_FALSE(store.list_entries(sheet));
  EXPECT_FALSE(store.get_entry(sheet, eid(1)));
  EXPECT_TRUE(store.get_entry(sheet, eid(2)));
  EXPECT_EQ(store.counters().unreadable_rows, 5u);
  EXPECT_EQ(store.counters().reads_served, 1u);

  // A drift rebuild leaves them out and marks the copy.
  sheet.headers.push_back(header(6, text_meta()));
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_EQ(store.lossy_reason(sheet.id), LossyReason::UnreadableRows);
  EXPECT_EQ(ids(store.list_entries(sheet)), (std::vector{eid(2)}));
}

// A log record may carry any 64-bit time; one outside the legal dates never reads as the epoch.
TEST_F(ColumnarEntryStoreTest, AnIllegalInstantInTheLogMakesItsRowUnreadable) {
  put_append(sheet, 1, {});
  put({R::AppendRow{sheet.id, eid(2), INT64_MIN, std::nullopt, {}}});
  EXPECT_FALSE(store.list_all_entries(sheet));
  EXPECT_FALSE(store.get_entry(sheet, eid(2)));
  EXPECT_TRUE(store.get_entry(sheet, eid(1)));
  EXPECT_EQ(store.counters().unreadable_rows, 2u);
}

TEST_F(ColumnarEntryStoreTest, ASheetWhosePrecisionNoColumnHoldsIsRefused) {
  sheet.headers[1].meta = number_meta(39);
  EXPECT_FALSE(store.list_entries(sheet));
  EXPECT_FALSE(store.get_entry(sheet, eid(1)));
  auto appended = store.append_entries(sheet, std::vector{entry_of(sheet, 1, {})});
  ASSERT_FALSE(appended);
  EXPECT_NE(appended.error().message().find("has precision 39"), std::string::npos);
  EXPECT_FALSE(store.update_entries(sheet, std::vector{entry_of(sheet, 1, {})}));
  EXPECT_TRUE(log().empty());
  EXPECT_FALSE(store.is_resident(sheet.id));
}

// ---- object-store hook and eviction ----

struct FakeHook : PoolHook {
  std::optional<std::vector<ColumnWalRecord>> records;
  int calls = 0;
  std::optional<std::vector<ColumnWalRecord>> fetch_sheet_records(const types::SheetId&) override {
    calls += 1;
    return records;
  }
};

TEST_F(ColumnarEntryStoreTest, ListedSheetsFaultInThroughTheHook) {
  put_three_rows();  // the log's rows, used only when the hook has nothing
  auto hook = std::make_shared<FakeHook>();
  const Entry e = entry_of(sheet, 9, {{hid(1), CellValue::text("pooled")}});
  hook->records = std::vector<ColumnWalRecord>{
      {R::AppendRow{sheet.id, e.id, e.created_at.unix_micros(), e.created_by,
                    types::CellList(e.values.begin(), e.values.end())}}};
  ASSERT_TRUE(store.set_pool_hook(hook));
  EXPECT_FALSE(store.set_pool_hook(hook));

  // Not listed: the hook is not asked.
  Sheet other = sample_sheet(2);
  EXPECT_FALSE(store.list_all_entries(other));
  EXPECT_EQ(hook->calls, 0);

  store.add_pool_sheet(sheet.id);
  EXPECT_EQ(store.pool_sheet_hydrated(sheet.id), false);
  EXPECT_EQ(ids(store.list_all_entries(sheet)), (std::vector{eid(9)}));
  EXPECT_EQ(hook->calls, 1);
  EXPECT_EQ(store.pool_sheet_hydrated(sheet.id), true);
  EXPECT_EQ(store.counters().builds_pool_lazy, 1u);
  EXPECT_EQ(store.pool_sheet_hydrated(other.id), std::nullopt);
}

TEST_F(ColumnarEntryStoreTest, TheHookFallsBackToTheLog) {
  put_three_rows();
  auto hook = std::make_shared<FakeHook>();
  ASSERT_TRUE(store.set_pool_hook(hook));
  store.add_pool_sheet(sheet.id);
  // Nothing to give: the log.
  EXPECT_EQ(ids(store.list_all_entries(sheet)).size(), 3u);
  EXPECT_EQ(store.counters().builds_wal_rebuild, 1u);

  // Records whose reference does not resolve: counted, then the log.
  ColumnarEntryStore s(wal);
  auto hook2 = std::make_shared<FakeHook>();
  hook2->records = std::vector<ColumnWalRecord>{{R::WriteChunkSnapshotRef{sheet.id, 0, 1, 1, 1}}};
  ASSERT_TRUE(s.set_pool_hook(hook2));
  s.add_pool_sheet(sheet.id);
  EXPECT_EQ(ids(s.list_all_entries(sheet)).size(), 3u);
  EXPECT_EQ(s.counters().baseline_resolve_errors, 1u);
  EXPECT_EQ(s.counters().builds_pool_lazy, 0u);
  EXPECT_EQ(s.pool_sheet_hydrated(sheet.id), false);
}

TEST_F(ColumnarEntryStoreTest, EvictionDropsLeastRecentlyUsedSheetsOverTheBudget) {
  const Sheet a = sample_sheet(11), b = sample_sheet(12), c = sample_sheet(13),
              d = sample_sheet(14);
  for (const Sheet* s : {&a, &b, &c, &d}) {
    for (uint64_t n = 1; n <= 20; ++n) put_append(*s, n, {{hid(1), CellValue::text("row")}});
  }
  ColumnarEntryStore probe(wal);
  ASSERT_TRUE(probe.list_entries(a));
  const uint64_t one = bytes_of(probe, a.id);
  ASSERT_GT(one, 0u);

  store.set_budget(2 * one);
  for (const Sheet* s : {&a, &b}) ASSERT_TRUE(store.list_entries(*s));
  EXPECT_TRUE(store.is_resident(a.id) && store.is_resident(b.id));
  ASSERT_TRUE(store.list_entries(a));  // a is now more recent than b
  ASSERT_TRUE(store.list_entries(c));
  EXPECT_FALSE(store.is_resident(b.id));
  EXPECT_TRUE(store.is_resident(a.id) && store.is_resident(c.id));
  EXPECT_EQ(store.access_tick(b.id), std::nullopt);
  EXPECT_EQ(store.counters().evictions, 1u);

  // A budget smaller than one sheet: every other sheet goes, the ensured one stays.
  store.set_budget(one / 2);
  ASSERT_TRUE(store.list_entries(d));
  EXPECT_TRUE(store.is_resident(d.id));
  EXPECT_FALSE(store.is_resident(a.id) || store.is_resident(c.id));
  EXPECT_EQ(store.counters().evictions, 3u);
  // An evicted sheet comes back from the log.
  EXPECT_EQ(ids(store.list_entries(b)).size(), 20u);

  // Without a column log nothing is evicted.
  ColumnarEntryStore no_log(nullptr);
  no_log.set_budget(1);
  for (const Sheet* s : {&a, &b, &c}) ASSERT_TRUE(no_log.list_entries(*s));
  EXPECT_TRUE(no_log.is_resident(a.id) && no_log.is_resident(b.id));
  EXPECT_EQ(no_log.counters().evictions, 0u);
}

// ---- writes ----

TEST_F(ColumnarEntryStoreTest, AppendsNewRowsThroughTheLogAndRefreshesPresentOnes) {
  put_three_rows();
  ASSERT_TRUE(store.list_entries(sheet));
  const size_t before = log().size();

  Entry present = entry_of(sheet, 2, {{hid(3), CellValue::boolean(false)}});
  present.revision = 7;
  present.updated_at = micros(1'900'000'000'000'000);
  std::vector<Entry> batch = {
      entry_of(sheet, 10, {{hid(1), CellValue::text("ten")}}),
      present,
      entry_of(sheet, 11, {{hid(2), CellValue::text("eleven")}}),  // refused by the column
      entry_of(sheet, 12, {{hid(2), num("12")}, {hid(99), CellValue::text("ignored")}}),
      entry_of(sheet, 10, {{hid(1), CellValue::text("again")}}),  // same id twice in the batch
  };
  auto refused = store.append_entries(sheet, batch);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (std::vector{eid(11), eid(10)}));

  const auto records = log();
  ASSERT_EQ(records.size(), before + 3);  // e10, e11, e12; nothing for e2
  const auto& first = std::get<R::AppendRow>(records[before].body);
  EXPECT_EQ(first.entry_id, eid(10));
  EXPECT_EQ(first.created_at_micros, batch[0].created_at.unix_micros());
  EXPECT_EQ(std::get<R::AppendRow>(records[before + 2].body).cells,
            (types::CellList{{hid(2), num("12")}, {hid(99), CellValue::text("ignored")}}));

  auto all = store.list_all_entries(sheet);
  ASSERT_TRUE(all);
  EXPECT_EQ(ids(all), (std::vector{eid(1), eid(2), eid(3), eid(10), eid(12)}));
  const Entry& e2 = all->at(1);
  EXPECT_EQ(e2.revision, 7u);
  EXPECT_EQ(e2.values.at(hid(3)), CellValue::boolean(true));  // cells untouched
  EXPECT_EQ(all->at(4).values, (types::CellMap{{hid(2), num("12.00")}}));
  EXPECT_EQ(store.counters().skipped_rows, 1u);
  EXPECT_EQ(store.counters().wal_appends, 3u);

  auto empty = store.append_entries(sheet, {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST_F(ColumnarEntryStoreTest, UpdatesGoToTheLogFirst) {
  put_three_rows();
  Entry e1 = entry_of(sheet, 1, {{hid(1), CellValue::text("b")}, {hid(2), num("3")}});
  e1.revision = 5;
  e1.updated_at = micros(1'750'000'000'000'000);
  e1.updated_by = uid(2);
  Entry zero = entry_of(sheet, 2, {{hid(3), CellValue::boolean(false)}});
  zero.revision = 0;
  Entry absent = entry_of(sheet, 40, {{hid(1), CellValue::text("nowhere")}});
  Entry bad = entry_of(sheet, 3, {{hid(2), CellValue::text("x")}});

  // Not resident yet: the rebuild already holds the records just written.
  auto refused = store.update_entries(sheet, std::vector{e1, zero, absent, bad});
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (std::vector{eid(3)}));
  const auto records = log();
  const auto& u1 = std::get<R::UpdateCells>(records[records.size() - 4].body);
  EXPECT_EQ(u1.before_revision, 4u);
  EXPECT_EQ(u1.new_revision, 5u);
  EXPECT_EQ(u1.updated_by, uid(2));
  const auto& u0 = std::get<R::UpdateCells>(records[records.size() - 3].body);
  EXPECT_EQ(u0.before_revision, 0u);
  EXPECT_EQ(u0.new_revision, 0u);

  auto got = store.get_entry(sheet, eid(1));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->values.at(hid(1)), CellValue::text("b"));
  EXPECT_EQ(got->revision, 5u);
  EXPECT_EQ(got->updated_at, micros(1'750'000'000'000'000));
  EXPECT_EQ(store.counters().rejected_updates, 1u);

  // A value under a header outside the copy's columns refuses the whole update.
  sheet.headers.push_back(header(8, text_meta(), HeaderKind::Scalar));
  Entry scalar = entry_of(sheet, 1, {{hid(8), CellValue::text("s")}});
  EXPECT_EQ(*store.update_entries(sheet, std::vector{scalar}), (std::vector{eid(1)}));

  // A rebuild from the log ends where the in-memory copy is.
  ColumnarEntryStore again(wal);
  EXPECT_EQ(again.list_all_entries(sheet), store.list_all_entries(sheet));
}

TEST_F(ColumnarEntryStoreTest, AFailedLogWriteChangesNothingInMemory) {
  put_three_rows();
  ASSERT_TRUE(store.list_entries(sheet));
  const auto before = store.list_all_entries(sheet);
  Entry present = entry_of(sheet, 2, {});
  present.revision = 40;
  Entry updated = entry_of(sheet, 1, {{hid(1), CellValue::text("new")}});
  updated.revision = 41;
  Sheet widened = sheet;
  widened.headers[1].meta = text_meta();
  {
    quorvex::testing::FileSizeCap cap(wal->end_offset() + 8);
    auto appended = store.append_entries(sheet, std::vector{entry_of(sheet, 20, {}), present});
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().kind(), ColumnError::Kind::WalIo);
    EXPECT_FALSE(store.update_entries(sheet, std::vector{updated}));
    EXPECT_FALSE(store.widen_columns(widened, std::vector{hid(2)}));
  }
  EXPECT_EQ(store.list_all_entries(sheet), before);
  EXPECT_EQ(store.counters().wal_append_errors, 3u);
}

TEST_F(ColumnarEntryStoreTest, WithoutALogWritesOnlyChangeMemory) {
  ColumnarEntryStore s(nullptr);
  auto refused = s.append_entries(sheet, std::vector{entry_of(sheet, 1, {})});
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->empty());
  EXPECT_TRUE(
      s.update_entries(sheet, std::vector{entry_of(sheet, 1, {{hid(1), CellValue::text("u")}})}));
  EXPECT_EQ(s.list_entries(sheet)->at(0).values.at(hid(1)), CellValue::text("u"));
  EXPECT_EQ(s.counters().wal_appends, 0u);
  EXPECT_TRUE(log().empty());
}

// ---- widening ----

TEST_F(ColumnarEntryStoreTest, WideningCoercesValuesAndSnapshotsTheCopy) {
  put_append(sheet, 1, {{hid(2), num("2.50")}, {hid(3), CellValue::boolean(true)}});
  put_append(sheet, 2, {{hid(2), num("7")}});
  ASSERT_TRUE(store.list_entries(sheet));
  const size_t before = log().size();

  Sheet widened = sheet;
  widened.headers[1].meta = text_meta();
  widened.headers[2].meta = auto_meta();  // bool → auto keeps the bool, now held encoded
  ASSERT_TRUE(store.widen_columns(widened, std::vector{hid(2), hid(3), hid(77)}));

  auto all = store.list_all_entries(widened);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->at(0).values,
            (types::CellMap{{hid(2), CellValue::text("2.5")}, {hid(3), CellValue::boolean(true)}}));
  EXPECT_EQ(all->at(1).values.at(hid(2)), CellValue::text("7"));
  const auto records = log();
  ASSERT_EQ(records.size(), before + 1);
  const auto& snap = std::get<R::WriteChunkSnapshot>(records.back().body);
  EXPECT_EQ(snap.chunk_id, 0u);
  EXPECT_EQ(store.counters().builds_schema_drift, 0u);  // the new copy is already fresh

  // The log alone gives the widened copy back.
  ColumnarEntryStore again(wal);
  EXPECT_EQ(again.list_all_entries(widened), all);
}

TEST_F(ColumnarEntryStoreTest, WideningRefusesRatherThanLoseRows) {
  put_append(sheet, 1, {{hid(1), CellValue::text("abc")}});
  ASSERT_TRUE(store.list_entries(sheet));
  const size_t before = log().size();

  // Not resident: nothing happens.
  Sheet other = sample_sheet(2);
  ASSERT_TRUE(store.widen_columns(other, std::vector{hid(1)}));
  EXPECT_FALSE(store.is_resident(other.id));

  // A "widening" the rows do not fit: refused, old copy kept, nothing logged.
  Sheet narrowed = sheet;
  narrowed.headers[0].meta = number_meta(0);
  auto refused = store.widen_columns(narrowed, std::vector{hid(1)});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message().find("refuse 1 row(s)"), std::string::npos);
  EXPECT_EQ(log().size(), before);
  EXPECT_EQ(store.list_all_entries(sheet)->at(0).values.at(hid(1)), CellValue::text("abc"));

  // A lossy copy is never snapshotted over the log.
  ColumnarEntryStore no_records(wal);
  Sheet empty_sheet = sample_sheet(3);
  ASSERT_TRUE(no_records.list_entries(empty_sheet));
  auto lossy = no_records.widen_columns(empty_sheet, std::vector{hid(1)});
  ASSERT_FALSE(lossy);
  EXPECT_NE(lossy.error().message().find("is lossy (no log records)"), std::string::npos);
  EXPECT_EQ(log().size(), before);
}

}  // namespace
}  // namespace quorvex::sheet
