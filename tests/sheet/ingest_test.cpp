// The ingest pass driven step by step: batch apply, widening, create-if-absent, dead letters and
// the all-or-nothing rule under a failing column log.
#include "sheet/ingest.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "columnar/wal.hpp"
#include "formula_incr/scheduler.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/dead_letter.hpp"
#include "sheet/ingest_fixture.hpp"
#include "sheet/service_keys.hpp"

namespace quorvex::sheet {
namespace {

using testing::auto_meta;
using testing::eid;
using ::testing::ElementsAre;
using testing::entry_of;
using ::testing::HasSubstr;
using testing::header;
using testing::hid;
using testing::num;
using testing::number_meta;
using testing::text_meta;
using types::CellValue;
using types::EntryId;

PendingIngestRow row(const Entry& e, uint64_t seq, bool create_if_absent = false) {
  return PendingIngestRow{e, seq, create_if_absent};
}

// The default options give a synchronous service without a column log, so a pass runs on the
// test's own thread and only when called, and `state` is set. Tests that need a log build a second
// IngestFixture of their own.
class IngestTest : public ::testing::Test, public testing::IngestFixture {
 protected:
  explicit IngestTest(testing::IngestOptions options = {}) : IngestFixture(options) {}
  // Warnings have to pass the filter, since some tests look for the dead-letter warning in the
  // captured stderr.
  void SetUp() override { platform::log::set_filter("warn"); }

  // h1 text, h2 number (scale 2).
  Sheet sheet = testing::sheet_with(1, {header(1, text_meta()), header(2, number_meta(2))});

  // Builds the entry against the current `sheet` member, so a test that replaces `sheet` has to do
  // so before it calls this.
  Entry entry(uint64_t n, types::CellMap values) { return entry_of(sheet, n, std::move(values)); }

  // A listing that fails comes back as an empty list and not as a test failure.
  std::vector<Entry> resident_rows() {
    auto listed = service->columnar().list_entries(sheet);
    return listed ? *listed : std::vector<Entry>{};
  }
  std::vector<EntryId> dead_letter_index() {
    auto ids = service->read_entry_index(dead_letter_index_key(sheet.id));
    EXPECT_TRUE(ids.has_value());
    return ids ? *ids : std::vector<EntryId>{};
  }
  // No value means that nothing was recorded as applied for the sheet, which is kept apart from a
  // recorded sequence of 0.
  std::optional<uint64_t> applied_seq() {
    return service->state().applied_seqs.with([&](auto& m) -> std::optional<uint64_t> {
      auto it = m.find(sheet.id);
      return it == m.end() ? std::nullopt : std::optional(it->second);
    });
  }
  // The reasons of the dead-letter events collected, in order.
  static std::vector<std::string> reasons(const std::vector<ChangeEvent>& events) {
    std::vector<std::string> out;
    for (const auto& ev : events) {
      if (auto* d = std::get_if<ChangeEvent::IngestDeadLettered>(&ev.value))
        out.push_back(d->reason);
    }
    return out;
  }
};

TEST_F(IngestTest, BatchIsCreatedWithItsOwnIdsAndStampsAndLeavesTheQueue) {
  put_sheet(sheet);
  Entry a = entry(1, {{hid(1), CellValue::text("x")}, {hid(2), num("1.5")}});
  Entry b = entry(2, {{hid(2), num("-3")}});
  b.revision = 7;
  b.created_at = testing::micros(-5);  // before the epoch, kept as given
  b.created_by.reset();
  // The sequences 7, 9, 8 are out of order, so the 9 expected below is the highest of the batch
  // and not that of its last row.
  queue_rows(sheet.id, {row(a, 7), row(b, 9), row(entry(3, {}), 8)});

  EXPECT_TRUE(apply_next_ingest_batch(*service));
  // The result tells whether a batch was handled: the first call took all three rows, so the
  // second finds nothing.
  EXPECT_FALSE(apply_next_ingest_batch(*service));

  auto rows = resident_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, a.id);
  EXPECT_EQ(rows[0].values, a.values);
  EXPECT_EQ(rows[0].created_at, a.created_at);
  EXPECT_EQ(rows[0].created_by, a.created_by);
  EXPECT_EQ(rows[1].id, b.id);
  EXPECT_EQ(rows[1].revision, 7u);
  EXPECT_EQ(rows[1].created_at, b.created_at);
  EXPECT_FALSE(rows[1].created_by.has_value());
  EXPECT_EQ(queued(sheet.id), 0u);
  EXPECT_EQ(applied_seq(), 9u);

  auto events = testing::drain(rx);
  ASSERT_EQ(testing::count_of<ChangeEvent::EntryCreated>(events), 3u);
  // Events come in queue order, so index 1 is `b`. Comparing the whole entry shows that its
  // revision 7, early stamp and missing creator also reach listeners unchanged.
  EXPECT_EQ(*std::get<ChangeEvent::EntryCreated>(events[1].value).entry, b);
}

TEST_F(IngestTest, SheetThatIsGoneOrSoftDeletedDeadLettersTheWholeBatch) {
  struct Case {
    bool stored;
    bool deleted;
    std::string reason;
  };
  // The case without a stored sheet has to come first: both cases use one store and one sheet id,
  // and the second case leaves the sheet there.
  const Case cases[] = {{false, false, "sheet not found at async apply"},
                        {true, true, "sheet soft-deleted before async apply"}};
  // Runs on across the cases, so the four entries have different ids and the index tells them
  // apart.
  uint64_t n = 0;
  for (const auto& c : cases) {
    Sheet s = sheet;
    if (c.deleted) s.deleted_at = testing::micros(1);
    if (c.stored) put_sheet(s);
    Entry a = entry(++n, {}), b = entry(++n, {});
    queue_rows(sheet.id, {row(a, 1), row(b, 2)});
    // A batch that is dead-lettered counts as handled, so the result is true here as well.
    EXPECT_TRUE(apply_next_ingest_batch(*service));
    EXPECT_EQ(queued(sheet.id), 0u);
    EXPECT_EQ(reasons(testing::drain(rx)), (std::vector<std::string>{c.reason, c.reason}));
    auto index = dead_letter_index();
    ASSERT_GE(index.size(), 2u);
    // The index grows from case to case, to four ids after the second, so only its last two are
    // compared.
    EXPECT_THAT(std::vector(index.end() - 2, index.end()), ElementsAre(a.id, b.id));
    // Dead-lettering does not move the applied sequence, although the rows have left the queue.
    EXPECT_FALSE(applied_seq().has_value());
  }
}

TEST_F(IngestTest, RowThatDoesNotFitRefusesTheBatchBeforeAnythingIsLogged) {
  // A text value in a declared number column is no widening case: the batch is refused whole.
  put_sheet(sheet);
  Entry good = entry(1, {{hid(2), num("2")}});
  Entry bad = entry(2, {{hid(2), CellValue::text("not a number")}});
  queue_rows(sheet.id, {row(good, 1), row(bad, 2)});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(apply_next_ingest_batch(*service));
  auto err = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(resident_rows().empty());
  auto expected =
      "durable apply failed: columnar source-of-truth operation failed: "
      "create_entries: the columnar store rejected 1 of the batch's rows (first: " +
      bad.id.to_string() + ") \u2014 a cell does not fit its column's type";
  // The reason belongs to the batch: both rows carry the same text, which names the id of the
  // second. The row that would have fitted gets no reason of its own.
  EXPECT_EQ(reasons(testing::drain(rx)), (std::vector<std::string>{expected, expected}));
  EXPECT_THAT(dead_letter_index(), ElementsAre(good.id, bad.id));
  EXPECT_THAT(err, HasSubstr("ingest batch dead-lettered (durable apply failed)"));
  EXPECT_FALSE(applied_seq().has_value());
}

TEST_F(IngestTest, AutoColumnWidensOncePerTypeChangeAndIsStored) {
  // The value 5 turns the auto column into a number column in both rounds. If the header is
  // inferred, "five" then turns it into text, which makes two updates; if not, the number type
  // stands after one update and the text is a misfit.
  for (bool inferred : {false, true}) {
    Header h = header(3, auto_meta());
    h.inferred = inferred;
    // Each round has its own sheet id, so the second does not meet the header stored by the first.
    sheet = testing::sheet_with(inferred ? 2 : 3, {h});
    put_sheet(sheet);
    // Moved away from the fixture's start time, so that `updated_at` can show the sheet was
    // stamped during this pass.
    clock->set(testing::at_unix(1'800'000'000));
    queue_rows(sheet.id, {row(entry(1, {{hid(3), num("5")}}), 1),
                          row(entry(2, {{hid(3), CellValue::text("five")}}), 2)});
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(apply_next_ingest_batch(*service));
    ::testing::internal::GetCapturedStderr();

    auto stored = service->try_get_sheet(sheet.id);
    ASSERT_TRUE(stored && *stored);
    const HeaderMeta& meta = (*stored)->headers[0].meta;
    auto events = testing::drain(rx);
    if (inferred) {
      EXPECT_EQ(meta, HeaderMeta{TextMeta{}});
      EXPECT_EQ(testing::count_of<ChangeEvent::HeaderUpdated>(events), 2u);
    } else {
      EXPECT_EQ(meta, (HeaderMeta{NumberMeta{2, {}, {}, {}}}));
      EXPECT_EQ(testing::count_of<ChangeEvent::HeaderUpdated>(events), 1u);
    }
    // The widened header is stored and stays so even though both rows of the batch are then
    // dead-lettered.
    EXPECT_EQ((*stored)->updated_at, testing::at_unix(1'800'000'000));
    // Rows are created under the final types: the text no longer fits the number column, or the
    // first row's number no longer fits the text column; either way the batch is refused whole.
    EXPECT_EQ(testing::count_of<ChangeEvent::EntryCreated>(events), 0u);
    EXPECT_EQ(testing::count_of<ChangeEvent::IngestDeadLettered>(events), 2u);
  }
}

// The widening comes in a later batch than the rows it changes: those rows are resident by then
// and are carried over, with a column log or without.
TEST_F(IngestTest, InferredColumnWidensInALaterBatch) {
  for (bool with_wal : {false, true}) {
    SCOPED_TRACE(with_wal);
    // A fresh fixture for each round, with its own directory, store and bus; the inherited service
    // plays no part here.
    testing::IngestFixture f({.synchronous = true, .with_wal = with_wal});
    Header h = header(3, number_meta(0));
    h.inferred = true;
    const Sheet s = testing::sheet_with(5, {h});
    f.put_sheet(s);
    const Entry five = entry_of(s, 1, {{hid(3), num("5")}});
    const Entry word = entry_of(s, 2, {{hid(3), CellValue::text("five")}});
    ::testing::internal::CaptureStderr();
    // 5 fits the number column as it is, so this pass creates the row without a header update.
    f.queue_rows(s.id, {row(five, 1)});
    EXPECT_TRUE(apply_next_ingest_batch(*f.service));
    // "five" makes the inferred column text, which is the one header update expected, and the row
    // already resident has to follow.
    f.queue_rows(s.id, {row(word, 2)});
    EXPECT_TRUE(apply_next_ingest_batch(*f.service));
    const std::string err = ::testing::internal::GetCapturedStderr();

    auto events = testing::drain(f.rx);
    EXPECT_EQ(testing::count_of<ChangeEvent::EntryCreated>(events), 2u) << err;
    EXPECT_EQ(testing::count_of<ChangeEvent::HeaderUpdated>(events), 1u);
    EXPECT_EQ(testing::count_of<ChangeEvent::IngestDeadLettered>(events), 0u);
    auto stored = f.service->try_get_sheet(s.id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->headers[0].meta, HeaderMeta{TextMeta{}});
    // Listed under the stored sheet, whose column is text by now; `s` still describes a number
    // column.
    auto rows = f.service->columnar().list_entries(**stored);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    // The resident number 5 has become the text "5", so the change of type keeps the value instead
    // of dropping it.
    EXPECT_EQ(rows->at(0).values.at(hid(3)), CellValue::text("5"));
    EXPECT_EQ(rows->at(1).values.at(hid(3)), CellValue::text("five"));
  }
}

TEST_F(IngestTest, ValuesThatChangeNoTypeWidenNothing) {
  Header inferred_number = header(3, number_meta(2));
  inferred_number.inferred = true;
  sheet = testing::sheet_with(4, {inferred_number});
  put_sheet(sheet);
  // Neither value moves the type: 4 is a number already, and a date does not turn an inferred
  // number column into something else. Only the header is checked, not what becomes of the rows.
  queue_rows(sheet.id, {row(entry(1, {{hid(3), testing::date("2024-01-02T00:00:00Z")}}), 1),
                        row(entry(2, {{hid(3), num("4")}}), 2)});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(apply_next_ingest_batch(*service));
  ::testing::internal::GetCapturedStderr();
  auto events = testing::drain(rx);
  EXPECT_EQ(testing::count_of<ChangeEvent::HeaderUpdated>(events), 0u);
  EXPECT_EQ((*service->try_get_sheet(sheet.id))->headers[0].meta, inferred_number.meta);
}

TEST_F(IngestTest, RowNamingAnUnknownHeaderIsStillCreated) {
  put_sheet(sheet);
  // Header 99 is not in the sheet. A value under an unknown header is no misfit, so it does not
  // refuse the batch as a text in a number column does.
  Entry e = entry(1, {{hid(1), CellValue::text("kept")}, {hid(99), CellValue::text("ignored")}});
  queue_rows(sheet.id, {row(e, 1)});
  EXPECT_TRUE(apply_next_ingest_batch(*service));
  auto rows = resident_rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, e.id);
}

TEST_F(IngestTest, CreateIfAbsentSkipsRepeatsAndExistingEntries) {
  put_sheet(sheet);
  queue_rows(sheet.id, {row(entry(1, {{hid(1), CellValue::text("first")}}), 1)});
  ASSERT_TRUE(apply_next_ingest_batch(*service));
  // Discards the first batch's event, so that the count below covers the second batch alone.
  testing::drain(rx);

  // Entry 1 exists from the first batch, so sequences 2 and 3 are skipped. Entry 2 is new at
  // sequence 4, and sequence 5 repeats it within the same batch, before a look at stored entries
  // alone could find it. One row is created.
  queue_rows(sheet.id, {row(entry(1, {{hid(1), CellValue::text("again")}}), 2, true),
                        row(entry(1, {{hid(1), CellValue::text("and again")}}), 3, true),
                        row(entry(2, {{hid(1), CellValue::text("new")}}), 4, true),
                        row(entry(2, {{hid(1), CellValue::text("repeat")}}), 5, true)});
  ASSERT_TRUE(apply_next_ingest_batch(*service));
  auto events = testing::drain(rx);
  ASSERT_EQ(testing::count_of<ChangeEvent::EntryCreated>(events), 1u);
  // Within a batch the first row for an id wins: the value is "new" and not "repeat".
  EXPECT_EQ(std::get<ChangeEvent::EntryCreated>(events[0].value).entry->values.at(hid(1)),
            CellValue::text("new"));
  EXPECT_EQ(applied_seq(), 5u);  // skipped rows count too
}

// Rows queued while a sheet's batch is applied stay queued for the next batch.
class QueueingHook final : public EntryHook {
 public:
  QueueingHook(SheetService service, Entry late) : service_(service), late_(std::move(late)) {}
  void entry_created(const Sheet& sheet, const Entry&) const override {
    // Without this guard both rows of the first batch would queue `late_`, and creating `late_`
    // would queue it again, so the queue would never run empty. The flag is mutable because the
    // hook method is const.
    if (done_) return;
    done_ = true;
    service_.state().ingest_queue.with([&](auto& queue) {
      queue[sheet.id].push_back(PendingIngestRow{late_, 100, false});
    });
  }

 private:
  SheetService service_;
  Entry late_;
  mutable bool done_ = false;
};

TEST_F(IngestTest, RowQueuedDuringItsSheetsBatchFormsTheNextBatch) {
  put_sheet(sheet);
  Entry late = entry(9, {});
  // The hook lives in the state it points to: its handle must not own it.
  SheetService unowned = SheetService::from_state(
      std::shared_ptr<ServiceState>(std::shared_ptr<ServiceState>(), state.get()));
  // The handle in `unowned` has no owner behind it, so it is valid only as long as the fixture's
  // `state` lives, which covers both passes.
  ASSERT_TRUE(service->state().entry_hook.set(std::make_shared<QueueingHook>(unowned, late)));
  queue_rows(sheet.id, {row(entry(1, {}), 1), row(entry(2, {}), 2)});

  ASSERT_TRUE(apply_next_ingest_batch(*service));
  // The late row arrives while rows 1 and 2 are being applied. Finishing the batch must therefore
  // remove just the rows it took; clearing the sheet's whole queue would lose this one.
  EXPECT_EQ(queued(sheet.id), 1u);
  ASSERT_TRUE(apply_next_ingest_batch(*service));
  EXPECT_EQ(queued(sheet.id), 0u);
  EXPECT_EQ(resident_rows().size(), 3u);
  // The second pass applied the late row, which the hook queued with sequence 100.
  EXPECT_EQ(applied_seq(), 100u);
}

TEST_F(IngestTest, PassDrainsTheRecomputeQueueOnlyAfterHandlingABatch) {
  put_sheet(sheet);
  const formula_incr::ColumnKey src{testing::sid(50), hid(1)}, dst{testing::sid(51), hid(2)};
  // Makes `dst` depend on `src`, so that a change notice for `src` leaves a recompute task to look
  // for.
  service->scheduler().lock_graph()->add_depender(src, dst);
  service->scheduler().notify(formula_incr::ChangeNotice::CellChange{src.sheet_id, hid(1), eid(1)});

  service->apply_ingest_batch();  // nothing queued: no drain
  // Finding the task shows that the empty pass left it alone. Popping also takes it out, which is
  // why the change is notified a second time below.
  auto waiting = service->scheduler().pop_task();
  ASSERT_TRUE(waiting.has_value());

  service->scheduler().notify(formula_incr::ChangeNotice::CellChange{src.sheet_id, hid(1), eid(1)});
  queue_rows(sheet.id, {row(entry(1, {}), 1)});
  service->apply_ingest_batch();
  // The same notice was given before this pass, so an empty scheduler means that the pass itself
  // worked the task off.
  EXPECT_FALSE(service->scheduler().pop_task().has_value());
}

// The column log refuses every write (its disk is full), while the record store still writes: a
// batch that fits is still applied all or nothing.
TEST(IngestFailingLog, DurableWriteFailureDeadLettersTheCreateListAndChangesNothing) {
  platform::log::set_filter("warn");
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "cold");
  // The fault hooks are global to the process. The destructor clears them on every way out of the
  // test, including an early return from a failed ASSERT, so later tests can write again.
  struct FullDisk {
    FullDisk() {
      platform::fs::write_fault_on_fd_for_test = [](int fd) {
        std::error_code ec;
        // Linux resolves /proc/self/fd/N to the path of the open file. Only files named `coldelta`
        // get ENOSPC; 0 means no fault, which lets the record store write on. If the lookup fails,
        // the path is empty and the write goes through.
        auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        return path.filename() == "coldelta" ? ENOSPC : 0;
      };
      // Unlike the write fault this one does not look at the file: each truncation that asks the
      // hook fails while it is set.
      platform::fs::truncate_fault_for_test = [] { return EIO; };
    }
    ~FullDisk() {
      platform::fs::write_fault_on_fd_for_test = nullptr;
      platform::fs::truncate_fault_for_test = nullptr;
    }
  };
  auto store = testing::open_store(dir);
  auto clock = std::make_shared<testing::TestClock>(testing::at_unix(1'700'000'000));
  auto wal = testing::open_wal(dir / "cold");
  ASSERT_NE(wal, nullptr);
  auto built = SheetService::with_columnar_wal(store, clock, wal);
  ASSERT_TRUE(built.has_value());
  SheetService service = *built;
  auto rx = service.event_bus().subscribe();

  Sheet sheet = testing::sheet_with(1, {header(1, text_meta())});
  ASSERT_TRUE(service.persist_sheet(sheet_key(sheet.id), sheet).has_value());
  // Set only now, because opening the log and storing the sheet have to succeed first.
  const FullDisk full_disk;
  // A create-if-absent repeat is skipped, not dead-lettered.
  Entry a = entry_of(sheet, 1, {{hid(1), CellValue::text("a")}});
  Entry b = entry_of(sheet, 2, {{hid(1), CellValue::text("b")}});
  Entry c = entry_of(sheet, 3, {});
  // Four rows but three to create: `b` comes twice with create-if-absent, so its second row is
  // dropped before the write is tried. That gives the three dead letters expected below.
  service.state().ingest_queue.with([&](auto& q) {
    q[sheet.id] = {row(a, 1), row(b, 2, true), row(b, 3, true), row(c, 4)};
  });

  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(apply_next_ingest_batch(service));
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("ingest batch dead-lettered (durable apply failed)"));

  auto listed = service.columnar().list_entries(sheet);
  // A listing error and an empty listing are both accepted; what matters is that no row of the
  // failed batch can be seen.
  EXPECT_TRUE(!listed || listed->empty());
  auto events = testing::drain(rx);
  EXPECT_EQ(testing::count_of<ChangeEvent::EntryCreated>(events), 0u);
  ASSERT_EQ(testing::count_of<ChangeEvent::IngestDeadLettered>(events), 3u);
  const auto& first = std::get<ChangeEvent::IngestDeadLettered>(events[0].value);
  EXPECT_THAT(first.reason, HasSubstr("durable apply failed: columnar source-of-truth operation "
                                      "failed: "));
  auto index = service.read_entry_index(dead_letter_index_key(sheet.id));
  ASSERT_TRUE(index.has_value());
  // The index is kept in the record store, so it can still be written while the column log
  // refuses. The ids are in queue order, with `b` once.
  EXPECT_THAT(*index, ElementsAre(a.id, b.id, c.id));
  EXPECT_EQ(service.state().applied_seqs.with([](auto& m) { return m.size(); }), 0u);
  // The map's size is checked, not a queue's length: the sheet's own entry has to be gone once its
  // queue is empty.
  EXPECT_EQ(service.state().ingest_queue.with([](auto& m) { return m.size(); }), 0u);
}

TEST_F(IngestTest, RefusedBatchLeavesNoRecordInTheColumnLogForAReplay) {
  // A second service, this time with a log. `sheet` and entry() still come from the test class,
  // whose own service is not used.
  testing::IngestFixture logged({.synchronous = true, .with_wal = true});
  logged.put_sheet(sheet);
  // Taken after the sheet is stored, so a difference later could come only from the batch.
  const uint64_t before = logged.wal->end_offset();
  logged.queue_rows(sheet.id, {row(entry(1, {{hid(2), num("1")}}), 1),
                               row(entry(2, {{hid(2), CellValue::text("x")}}), 2)});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(apply_next_ingest_batch(*logged.service));
  ::testing::internal::GetCapturedStderr();
  // An unchanged end shows that the fit check comes before the first append. If row 1 had been
  // logged before row 2 was refused, a replay would bring back a row that was dead-lettered.
  EXPECT_EQ(logged.wal->end_offset(), before);
  auto replayed = logged.wal->replay_sheet(sheet.id);
  ASSERT_TRUE(replayed.has_value());
  EXPECT_TRUE(replayed->empty());

  // A batch that fits goes to the log whole, one record per row.
  logged.queue_rows(
      sheet.id, {row(entry(3, {{hid(2), num("1")}}), 3), row(entry(4, {{hid(2), num("2")}}), 4)});
  EXPECT_TRUE(apply_next_ingest_batch(*logged.service));
  replayed = logged.wal->replay_sheet(sheet.id);
  ASSERT_TRUE(replayed.has_value());
  // The refused batch left nothing behind, so the two records are exactly those of entries 3 and
  // 4.
  EXPECT_EQ(replayed->size(), 2u);
}

}  // namespace
}  // namespace quorvex::sheet
