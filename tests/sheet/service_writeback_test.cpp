// The row-major write-back from a sheet's columnar copy, and the persist operations: every row
// shape written and read back, derived keys kept from the row-major records, copies from a
// fallback refused without touching anything, and what a log write failing part-way leaves
// behind, in one batch record or across several.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <map>

#include "platform/fs.hpp"
#include "record_test_util.hpp"
#include "service_fixture.hpp"
#include "sheet/batched_writes.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/columnar_store.hpp"
#include "sheet/service_keys.hpp"
#include "store/wal.hpp"
#include "store/wal_record.hpp"
#include "support/file_size_cap.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::sheet {
namespace {

using namespace testing;
using columnar::ColumnWalRecord;
using ::quorvex::testing::FileSizeCap;
using ::testing::HasSubstr;
using types::CellValue;
using types::EntryId;

const types::WorkspaceId kWs = id_of<types::WorkspaceId>(80);

// The sample sheet with a bool, a date and a json column added.
Sheet wide_sheet(SheetId id) {
  Sheet s = sample_sheet(id, kWs);
  auto add = [&](uint64_t n, std::string code, HeaderMeta meta) {
    Header h;
    h.id = id_of<HeaderId>(n);
    h.code = std::move(code);
    h.meta = std::move(meta);
    h.order = static_cast<uint32_t>(s.headers.size());
    s.headers.push_back(std::move(h));
  };
  add(81, "flag", HeaderMeta{BoolMeta{}});
  add(82, "when", HeaderMeta{DateMeta{}});
  add(83, "extra", HeaderMeta{JsonMeta{}});
  return s;
}

std::string could_not_read(SheetId id) {
  return "columnar source-of-truth operation failed: reverse-export could not read sheet " +
         id.to_string() + " from columnar";
}

class ServiceWriteBack : public ServiceFixture {
 protected:
  void SetUp() override {
    wal_ = open_column_wal();
    svc_.emplace(SheetService::with_columnar_wal(store_, clock(), wal_).value());
  }

  // Installs a copy built from `entries` as the sheet's faithful columnar copy.
  void install(const Sheet& sheet, const std::vector<Entry>& entries) {
    auto build = build_chunked_from_entries(sheet, entries, 5);
    ASSERT_TRUE(build) << build.error().message();
    ASSERT_TRUE(build->skipped.empty());
    svc_->columnar().lock().install(std::move(build->store));
  }
  void log(const ColumnWalRecord& record) {
    auto appended = wal_->append_synced(record);
    ASSERT_TRUE(appended) << appended.error().message();
  }
  // Stores the sheet, entry records and an index listing them, as row-major data.
  void put_rowmajor(const Sheet& sheet, const std::vector<Entry>& entries) {
    put_raw(sheet_key(sheet.id), stored_sheet(sheet));
    std::vector<EntryId> ids;
    for (const auto& e : entries) {
      put_raw(entry_key(sheet.id, e.id), stored_entry(e));
      ids.push_back(e.id);
    }
    put_raw(entry_index_key(sheet.id), stored_entry_ids(ids));
  }
  // The stored values of the sheet's index and of the entry records of `ids`.
  std::map<std::string, std::optional<Bytes>> rowmajor_values(SheetId sheet,
                                                              const std::vector<EntryId>& ids) {
    std::map<std::string, std::optional<Bytes>> out{{"index", get_raw(entry_index_key(sheet))}};
    for (const auto& id : ids) out[id.to_string()] = get_raw(entry_key(sheet, id));
    return out;
  }

  std::shared_ptr<columnar::ColumnWal> wal_;
  std::optional<SheetService> svc_;
};

TEST_F(ServiceWriteBack, WritesEveryRowShapeAndKeepsDerivedKeys) {
  const Sheet sheet = wide_sheet(id_of<SheetId>(90));
  std::vector<Entry> rows;
  // Every column filled.
  Entry full = sample_entry(sheet, 1);
  full.values[sheet.headers[2].id] = CellValue::boolean(true);
  full.values[sheet.headers[3].id] = CellValue::date(micros(-86'400'000'000));
  full.values[sheet.headers[4].id] = CellValue::json(nlohmann::json{{"k", {1, "two"}}});
  rows.push_back(full);
  // Soft-deleted after two updates.
  Entry deleted = sample_entry(sheet, 2);
  deleted.revision = 3;
  deleted.deleted_at = micros(7'000'000);
  rows.push_back(deleted);
  // No actors, one value.
  Entry sparse = sample_entry(sheet, 3);
  sparse.created_by.reset();
  sparse.updated_by.reset();
  sparse.values.erase(sheet.headers[0].id);
  rows.push_back(sparse);
  // No values at all, revision 0.
  Entry bare = sample_entry(sheet, 4);
  bare.values.clear();
  bare.revision = 0;
  rows.push_back(bare);
  Entry fifth = sample_entry(sheet, 5);
  rows.push_back(fifth);
  install(sheet, rows);

  // Existing row-major records: the first with a derived key, the third without, the fifth
  // unreadable.
  put_raw(sheet_key(sheet.id), stored_sheet(sheet));
  Entry old_full = sample_entry(sheet, 1);
  old_full.derived_key = "dk-1";
  old_full.values.clear();
  put_raw(entry_key(sheet.id, full.id), stored_entry(old_full));
  put_raw(entry_key(sheet.id, sparse.id), stored_entry(sparse));
  put_raw(entry_key(sheet.id, fifth.id), hex("F1 D0 01 80"));

  auto written = svc_->rebuild_rowmajor_from_columnar(sheet.id);
  ASSERT_TRUE(written) << written.error().message();
  EXPECT_EQ(*written, 5u);

  std::vector<Entry> expected = rows;
  expected[0].derived_key = "dk-1";
  EXPECT_EQ(svc_->list_all_entries_rowmajor_raw(sheet.id).value(), expected);
  EXPECT_EQ(get_raw(entry_index_key(sheet.id)),
            stored_entry_ids({full.id, deleted.id, sparse.id, bare.id, fifth.id}));
  // The sheet record is not written.
  EXPECT_EQ(get_raw(sheet_key(sheet.id)), stored_sheet(sheet));
  // `write_lock` is free again.
  ASSERT_TRUE(svc_->write_lock().try_lock());
  svc_->write_lock().unlock();
}

TEST_F(ServiceWriteBack, KeepsRecordsTheCopyDropsAndRepeatsTheSameBytes) {
  const Sheet sheet = sample_sheet(id_of<SheetId>(91), kWs);
  const Entry gone = sample_entry(sheet, 9);
  const Entry kept = sample_entry(sheet, 1), added = sample_entry(sheet, 2);
  put_rowmajor(sheet, {gone, kept});
  install(sheet, {kept, added});

  EXPECT_EQ(svc_->rebuild_rowmajor_from_columnar(sheet.id).value(), 2u);
  // Nothing is deleted, but the index no longer lists the dropped row.
  EXPECT_EQ(svc_->try_get_entry(sheet.id, gone.id).value(), gone);
  EXPECT_EQ(svc_->list_all_entries_rowmajor_raw(sheet.id).value(),
            (std::vector<Entry>{kept, added}));

  const auto first = rowmajor_values(sheet.id, {kept.id, added.id});
  const uint64_t log_size = store_.wal_size_bytes();
  EXPECT_EQ(svc_->rebuild_rowmajor_from_columnar(sheet.id).value(), 2u);
  EXPECT_EQ(rowmajor_values(sheet.id, {kept.id, added.id}), first);
  EXPECT_GT(store_.wal_size_bytes(), log_size);  // written again, not skipped
}

// A copy restored from real records that holds no rows writes an empty index over the old one.
TEST_F(ServiceWriteBack, CopyWithoutRowsWritesAnEmptyIndex) {
  const Sheet built = sample_sheet(id_of<SheetId>(92), kWs);
  const Sheet logged = sample_sheet(id_of<SheetId>(93), kWs);
  for (const Sheet* s : {&built, &logged}) put_rowmajor(*s, {sample_entry(*s, 1)});
  install(built, {});
  log({ColumnWalRecord::SchemaChange{
      logged.id, {columnar::ColumnSchemaChange::DropColumn{logged.headers[1].id}}}});

  for (const Sheet* s : {&built, &logged}) {
    SCOPED_TRACE(s->id.to_string());
    auto written = svc_->rebuild_rowmajor_from_columnar(s->id);
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, 0u);
    EXPECT_EQ(get_raw(entry_index_key(s->id)), hex("F1 D0 01 80"));
    EXPECT_TRUE(svc_->try_get_entry(s->id, sample_entry(*s, 1).id).value());
  }
}

TEST_F(ServiceWriteBack, NothingIsWrittenWithoutAReadableSheet) {
  const Sheet sheet = sample_sheet(id_of<SheetId>(94), kWs);
  install(sheet, {sample_entry(sheet, 1)});
  const uint64_t log_size = store_.wal_size_bytes();

  auto absent = svc_->rebuild_rowmajor_from_columnar(sheet.id);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().kind(), SheetError::Kind::SheetNotFound);
  EXPECT_EQ(absent.error().message(), "sheet " + sheet.id.to_string() + " not found");
  EXPECT_EQ(store_.wal_size_bytes(), log_size);

  put_raw(sheet_key(sheet.id), hex("F1 D0 09"));
  const uint64_t after_put = store_.wal_size_bytes();
  auto unreadable = svc_->rebuild_rowmajor_from_columnar(sheet.id);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().label(), "sheet.decode");
  EXPECT_EQ(store_.wal_size_bytes(), after_put);
}

// Every way a columnar copy can miss part of its sheet: the write-back refuses it and leaves the
// row-major records and index exactly as they were.
TEST_F(ServiceWriteBack, CopiesFromAFallbackAreNeverWrittenBack) {
  struct Case {
    const char* name;
    std::function<void(const Sheet&)> arrange;
    bool without_column_log = false;
  };
  auto append_row = [](const Sheet& s, uint64_t n, int64_t at, CellValue amount) {
    return ColumnWalRecord{ColumnWalRecord::AppendRow{
        s.id, sample_entry(s, n).id, at, std::nullopt, {{s.headers[0].id, std::move(amount)}}}};
  };
  const CellValue number = CellValue::number(*platform::Decimal::parse("1.50"));
  const Case cases[] = {
      {"no column log", [](const Sheet&) {}, true},
      {"no record of the sheet in the column log", [](const Sheet&) {}},
      {"baseline reference that cannot be resolved",
       [&](const Sheet& s) {
         log(append_row(s, 1, 10, number));
         log({ColumnWalRecord::WriteChunkSnapshotRef{s.id, 0, 3, 100, 0xDEADBEEF}});
       }},
      {"a logged row its column refuses",
       [&](const Sheet& s) {
         log(append_row(s, 1, 10, number));
         log(append_row(s, 2, 11, CellValue::text("not a number")));
       }},
      {"a stored instant outside the legal range",
       [&](const Sheet& s) {
         log(append_row(s, 1, 10, number));
         log(append_row(s, 2, std::numeric_limits<int64_t>::max(), number));
       }},
      {"a build that skipped rows",
       [&](const Sheet& s) {
         auto build = build_chunked_from_entries(s, std::vector{sample_entry(s, 1)}, 5);
         ASSERT_TRUE(build);
         svc_->columnar().lock().install(std::move(build->store), LossyReason::SkippedRows);
       }},
  };
  uint64_t n = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sheet sheet = sample_sheet(id_of<SheetId>(++n), kWs);
    const std::vector<Entry> rows = {sample_entry(sheet, 1), sample_entry(sheet, 2)};
    put_rowmajor(sheet, rows);
    c.arrange(sheet);
    SheetService svc = c.without_column_log ? service() : *svc_;

    const auto before = rowmajor_values(sheet.id, {rows[0].id, rows[1].id});
    const uint64_t log_size = store_.wal_size_bytes();
    auto written = svc.rebuild_rowmajor_from_columnar(sheet.id);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), SheetError::Kind::Columnar);
    EXPECT_EQ(written.error().message(), could_not_read(sheet.id));
    EXPECT_EQ(rowmajor_values(sheet.id, {rows[0].id, rows[1].id}), before);
    EXPECT_EQ(store_.wal_size_bytes(), log_size);
    EXPECT_EQ(svc.list_all_entries_rowmajor_raw(sheet.id).value(), rows);
    ASSERT_TRUE(svc.write_lock().try_lock());
    svc.write_lock().unlock();
  }
}

// The records of the store's log, in order.
std::vector<store::WalRecord> log_records(const std::filesystem::path& data_dir) {
  auto records = store::wal::replay(data_dir / "wal" / "wal.bin");
  EXPECT_TRUE(records) << records.error().message();
  return records ? std::move(*records) : std::vector<store::WalRecord>{};
}

// Five rows, old and rewritten, of which the row-major store holds the first three; the old
// index lists a row the copy no longer holds.
struct Rewrite {
  Sheet sheet;
  std::vector<Entry> old_rows, new_rows;
  std::vector<EntryId> ids;
  Bytes old_index;
};

// A sheet of `count` entries whose second column each rewrite changes, at revision 2.
Rewrite rewrite_of(uint64_t n, uint64_t count) {
  Rewrite w{sample_sheet(id_of<SheetId>(n), kWs), {}, {}, {}, {}};
  for (uint64_t i = 1; i <= count; ++i) {
    Entry e = sample_entry(w.sheet, i);
    w.old_rows.push_back(e);
    e.values[w.sheet.headers[1].id] = CellValue::text("rewritten " + std::to_string(i));
    e.revision = 2;
    w.new_rows.push_back(e);
    w.ids.push_back(e.id);
  }
  return w;
}

// A sheet that fits in one batch record is rewritten in one step: a log write failing anywhere in
// that record leaves every entry record and the old index, in memory and after a reopen; the
// next run writes one batch record, index last.
TEST_F(ServiceWriteBack, SheetInOneBatchIsRewrittenWholeOrNotAtAll) {
  uint64_t n = 120;
  for (uint64_t room : {uint64_t{0}, uint64_t{8}, uint64_t{300}}) {  // bytes of the record that fit
    SCOPED_TRACE(room);
    Rewrite w = rewrite_of(++n, 5);
    const Entry gone = sample_entry(w.sheet, 9);
    put_rowmajor(w.sheet, {w.old_rows[0], w.old_rows[1], w.old_rows[2], gone});
    w.old_index = *get_raw(entry_index_key(w.sheet.id));
    install(w.sheet, w.new_rows);

    const uint64_t log_size = store_.wal_size_bytes();
    std::expected<uint64_t, SheetError> written;
    WriteBackProgress progress{7, 7, true};  // overwritten by the call
    {
      FileSizeCap capped(log_size + room);
      written = svc_->rebuild_rowmajor_from_columnar(w.sheet.id, &progress);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), SheetError::Kind::Store);
    EXPECT_THAT(written.error().message(), HasSubstr("io error at"));
    EXPECT_EQ(progress.entries_total, 5u);
    EXPECT_EQ(progress.entries_written, 0u);
    EXPECT_FALSE(progress.index_written);
    EXPECT_EQ(store_.wal_size_bytes(), log_size);

    auto check = [&](const SheetService& svc) {
      for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        auto got = svc.try_get_entry(w.sheet.id, w.ids[i]).value();
        EXPECT_EQ(got, i < 3 ? std::optional(w.old_rows[i]) : std::nullopt);
      }
      EXPECT_EQ(svc.store().get(entry_index_key(w.sheet.id)).value(), w.old_index);
    };
    check(*svc_);
    svc_.reset();
    store_ = open_store();
    svc_.emplace(SheetService::with_columnar_wal(store_, clock(), wal_).value());
    check(*svc_);

    install(w.sheet, w.new_rows);
    const size_t records_before = log_records(data_dir()).size();
    EXPECT_EQ(svc_->rebuild_rowmajor_from_columnar(w.sheet.id, &progress).value(), 5u);
    EXPECT_EQ(progress.entries_written, 5u);
    EXPECT_TRUE(progress.index_written);
    EXPECT_GT(store_.wal_size_bytes(), log_size + 300);  // every cap above fell inside the record
    EXPECT_EQ(svc_->list_all_entries_rowmajor_raw(w.sheet.id).value(), w.new_rows);
    auto records = log_records(data_dir());
    ASSERT_EQ(records.size(), records_before + 1);
    const auto* batch = std::get_if<store::WalBatch>(&records.back());
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->ops.size(), 6u);
    EXPECT_EQ(std::get<store::BatchPut>(batch->ops.back()).key, entry_index_key(w.sheet.id));
  }
}

// A sheet larger than one batch record goes out batch by batch with the index in the last: a
// failure in a later batch keeps the earlier batches' records and the old index, and says how
// far it got; the next run rewrites everything.
TEST_F(ServiceWriteBack, LargerSheetStopsBetweenBatchesAndSaysHowFar) {
  const Sheet sheet = sample_sheet(id_of<SheetId>(140), kWs);
  std::vector<Entry> old_rows, new_rows;
  std::vector<EntryId> ids;
  for (uint64_t i = 1; i <= 3; ++i) {
    Entry e = sample_entry(sheet, i);
    old_rows.push_back(e);
    // 3 × 30 MiB: each batch record takes two of them at most.
    e.values[sheet.headers[1].id] = CellValue::text(std::string(size_t{30} << 20, 'a' + i));
    new_rows.push_back(e);
    ids.push_back(e.id);
  }
  put_rowmajor(sheet, old_rows);
  put_raw(entry_index_key(sheet.id), stored_entry_ids({ids[2]}));
  install(sheet, new_rows);

  WriteBackProgress progress;
  std::expected<uint64_t, SheetError> written;
  {
    FileSizeCap capped(store_.wal_size_bytes() + (uint64_t{70} << 20));
    written = svc_->rebuild_rowmajor_from_columnar(sheet.id, &progress);
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), SheetError::Kind::Store);
  EXPECT_EQ(progress.entries_total, 3u);
  EXPECT_EQ(progress.entries_written, 2u);
  EXPECT_FALSE(progress.index_written);
  auto check = [&](const SheetService& svc) {
    EXPECT_EQ(svc.try_get_entry(sheet.id, ids[0]).value(), new_rows[0]);
    EXPECT_EQ(svc.try_get_entry(sheet.id, ids[1]).value(), new_rows[1]);
    EXPECT_EQ(svc.try_get_entry(sheet.id, ids[2]).value(), old_rows[2]);
    EXPECT_EQ(svc.store().get(entry_index_key(sheet.id)).value(), stored_entry_ids({ids[2]}));
  };
  check(*svc_);
  svc_.reset();
  store_ = open_store();
  svc_.emplace(SheetService::with_columnar_wal(store_, clock(), wal_).value());
  check(*svc_);

  install(sheet, new_rows);
  EXPECT_EQ(svc_->rebuild_rowmajor_from_columnar(sheet.id, &progress).value(), 3u);
  EXPECT_EQ(progress.entries_written, 3u);
  EXPECT_TRUE(progress.index_written);
  EXPECT_EQ(svc_->list_all_entries_rowmajor_raw(sheet.id).value(), new_rows);
}

// Puts gather until the next would pass the bound; one larger than the bound goes alone. Written
// inline or overlapped, the batches are the same, in the same order.
TEST_F(ServiceWriteBack, BatchedWritesSplitAtTheBound) {
  for (auto mode : {BatchedWrites::Mode::kInline, BatchedWrites::Mode::kOverlapped}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto key = [mode](uint64_t n) {
      return store::StoreKey::metadata("n", fmt::format("{}-{}", static_cast<int>(mode), n));
    };
    const Bytes small(100, 's'), large(1000, 'l');
    const uint64_t bound = 2 * batch_put_bytes(key(0), small);
    const size_t records_before = log_records(data_dir()).size();
    BatchedWrites writes(store_, bound, mode);
    // [0 1] [2] [3 4] [5]: the large put cannot join the gathered one nor be joined.
    const std::vector<Bytes> values = {small, small, large, small, small, small};
    for (uint64_t i = 0; i < values.size(); ++i) ASSERT_TRUE(writes.put(key(i), values[i]));
    ASSERT_TRUE(writes.settle());  // the counters never wait for a batch in flight
    EXPECT_EQ(writes.puts_written(), 5u);
    ASSERT_TRUE(writes.finish());
    ASSERT_TRUE(writes.finish());  // nothing left: nothing written
    EXPECT_EQ(writes.puts_written(), 6u);
    EXPECT_EQ(writes.batches_written(), 4u);

    auto records = log_records(data_dir());
    ASSERT_EQ(records.size(), records_before + 4);
    std::vector<size_t> sizes;
    for (size_t i = records_before; i < records.size(); ++i) {
      sizes.push_back(std::get<store::WalBatch>(records[i]).ops.size());
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 2, 1}));
    for (uint64_t i = 0; i < values.size(); ++i) EXPECT_EQ(get_raw(key(i)), values[i]);
  }
}

// Overlapped, a batch that fails while the next is gathered fails the put that would send the
// next one out; that one is never written, and only the batches before count as written.
TEST_F(ServiceWriteBack, OverlappedBatchFailureStopsTheNextBatch) {
  auto key = [](uint64_t n) { return store::StoreKey::metadata("o", std::to_string(n)); };
  const Bytes value(4000, 'v');
  const uint64_t bound = batch_put_bytes(key(0), value);  // one put a batch
  const uint64_t log_size = store_.wal_size_bytes();
  BatchedWrites writes(store_, bound, BatchedWrites::Mode::kOverlapped);
  store::StoreResult<void> third;
  {
    FileSizeCap capped(log_size + 6000);  // the first batch fits, the second does not
    ASSERT_TRUE(writes.put(key(0), value));
    ASSERT_TRUE(writes.put(key(1), value));  // sends [0] out
    ASSERT_TRUE(writes.put(key(2), value));  // [0] written; sends [1] out, which fails
    third = writes.put(key(3), value);       // waits for [1]: [2] is not sent
    EXPECT_EQ(writes.puts_written(), 1u);
  }
  ASSERT_FALSE(third);
  EXPECT_THAT(third.error().message(), HasSubstr("io error at"));
  EXPECT_EQ(get_raw(key(0)), value);
  for (uint64_t i = 1; i <= 3; ++i) EXPECT_EQ(store_.get(key(i)).value(), std::nullopt) << i;
  EXPECT_LT(store_.wal_size_bytes(), log_size + 6000);
}

// The first failure sticks, inline or overlapped: every later put (one that would only gather,
// too), finish and settle returns it, nothing more is written, and the counters, which never
// wait, keep the batches written before it.
TEST_F(ServiceWriteBack, BatchedWritesKeepTheirFirstFailure) {
  for (auto mode : {BatchedWrites::Mode::kInline, BatchedWrites::Mode::kOverlapped}) {
    SCOPED_TRACE(static_cast<int>(mode));
    auto key = [mode](uint64_t n) {
      return store::StoreKey::metadata("s", fmt::format("{}-{}", static_cast<int>(mode), n));
    };
    const Bytes value(4000, 'v');
    const uint64_t bound = batch_put_bytes(key(0), value);  // one put a batch
    BatchedWrites writes(store_, bound, mode);
    ASSERT_TRUE(writes.put(key(0), value));
    ASSERT_TRUE(writes.put(key(1), value));  // sends [0] out
    ASSERT_TRUE(writes.settle());
    store::StoreResult<void> first;
    {
      FileSizeCap capped(store_.wal_size_bytes() + 100);
      first = writes.put(key(2), value);  // sends [1] out, which fails (inline: here)
      if (first) first = writes.settle();
    }
    ASSERT_FALSE(first);
    const std::string failure = first.error().message();
    EXPECT_THAT(failure, HasSubstr("io error at"));
    const uint64_t log_size = store_.wal_size_bytes();
    for (int again = 0; again < 2; ++again) {
      EXPECT_EQ(writes.settle().error().message(), failure);
      EXPECT_EQ(writes.put(key(10 + again), Bytes(1, 'x')).error().message(), failure);
      EXPECT_EQ(writes.finish().error().message(), failure);
    }
    EXPECT_EQ(writes.puts_written(), 1u);
    EXPECT_EQ(writes.batches_written(), 1u);
    EXPECT_EQ(store_.wal_size_bytes(), log_size);
    for (uint64_t i = 1; i <= 11; ++i) EXPECT_EQ(store_.get(key(i)).value(), std::nullopt) << i;
  }
}

// A batch whose flush fails is cut back off the log, so the records it rewrote are left as they
// were, in memory and after a reopen, and the store is not in doubt; a batch whose cut fails too
// leaves the store in doubt (the next open may apply it).
TEST_F(ServiceWriteBack, AFailedFlushOfTheLastBatchIsUndone) {
  uint64_t n = 150;
  for (bool cut_fails : {false, true}) {
    SCOPED_TRACE(cut_fails);
    Rewrite w = rewrite_of(++n, 4);
    put_rowmajor(w.sheet, w.old_rows);
    w.old_index = *get_raw(entry_index_key(w.sheet.id));
    install(w.sheet, w.new_rows);
    const std::string log_before = ::quorvex::testing::read_file(data_dir() / "wal" / "wal.bin");

    WriteBackProgress progress;
    std::expected<uint64_t, SheetError> written;
    {
      platform::fs::sync_fault_for_test = [calls = 0]() mutable { return calls++ == 0 ? EIO : 0; };
      if (cut_fails) platform::fs::truncate_fault_for_test = [] { return EIO; };
      written = svc_->rebuild_rowmajor_from_columnar(w.sheet.id, &progress);
      platform::fs::sync_fault_for_test = nullptr;
      platform::fs::truncate_fault_for_test = nullptr;
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(progress.entries_written, 0u);
    EXPECT_FALSE(progress.index_written);
    EXPECT_EQ(store_.wal_in_doubt(), cut_fails);
    if (cut_fails) {
      EXPECT_THAT(written.error().message(), HasSubstr("may or may not be in the log"));
    } else {
      EXPECT_THAT(written.error().message(), HasSubstr("were cut off"));
      EXPECT_EQ(::quorvex::testing::read_file(data_dir() / "wal" / "wal.bin"), log_before);
    }
    svc_.reset();
    store_ = open_store();
    svc_.emplace(SheetService::with_columnar_wal(store_, clock(), wal_).value());
    if (!cut_fails) {
      for (size_t i = 0; i < w.ids.size(); ++i) {
        EXPECT_EQ(svc_->try_get_entry(w.sheet.id, w.ids[i]).value(), w.old_rows[i]) << i;
      }
      EXPECT_EQ(svc_->store().get(entry_index_key(w.sheet.id)).value(), w.old_index);
    }
  }
}

TEST_F(ServiceWriteBack, PersistOperations) {
  // An empty id list is the envelope and an empty array; a list keeps its order.
  const store::StoreKey key = dead_letter_index_key(id_of<SheetId>(130));
  ASSERT_TRUE(svc_->persist_entry_ids(key, "ingest.dead_letter_index", {}));
  EXPECT_EQ(get_raw(key), hex("F1 D0 01 80"));
  const std::vector<EntryId> ids = {id_of<EntryId>(2), id_of<EntryId>(1), id_of<EntryId>(2)};
  ASSERT_TRUE(svc_->persist_entry_ids(key, "ingest.dead_letter_index", ids));
  EXPECT_EQ(get_raw(key), cat({hex("F1 D0 01 83"), txt(ids[0].to_string()), txt(ids[1].to_string()),
                               txt(ids[2].to_string())}));
  EXPECT_EQ(svc_->read_entry_index(key).value(), ids);

  // A sheet round-trips under its key; one that would not read back is refused unwritten.
  Sheet sheet = wide_sheet(id_of<SheetId>(131));
  ASSERT_TRUE(svc_->persist_sheet(sheet_key(sheet.id), sheet));
  EXPECT_EQ(svc_->try_get_sheet(sheet.id).value(), sheet);
  Sheet bad = sheet;
  bad.name = "\xFF";
  auto refused = svc_->persist_sheet(sheet_key(sheet.id), bad);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), SheetError::Kind::Codec);
  EXPECT_THAT(refused.error().message(),
              ::testing::StartsWith("codec error during sheet.widen: CBOR encode failed: "));
  EXPECT_EQ(svc_->try_get_sheet(sheet.id).value(), sheet);

  // A failing store is carried unchanged.
  store_.shut_down();
  auto down = svc_->persist_entry_ids(key, "ingest.dead_letter_index", ids);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().message(), "store has been shut down");
  EXPECT_EQ(svc_->persist_sheet(sheet_key(sheet.id), sheet).error().kind(),
            SheetError::Kind::Store);
}

}  // namespace
}  // namespace quorvex::sheet
