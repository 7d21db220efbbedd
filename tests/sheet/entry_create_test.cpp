// Entry creation: the batch written whole, its fan-out, and the formula result type check.
#include "sheet/entry_create.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula_incr/scheduler.hpp"
#include "platform/log.hpp"
#include "sheet/columnar_entry_store.hpp"
#include "sheet/ingest_fixture.hpp"
#include "sheet/service_keys.hpp"
#include "types/id_codec.hpp"

namespace quorvex::sheet {
namespace {

using formula_incr::ChangeNotice;
using formula_incr::ColumnKey;
using testing::entry_of;
using ::testing::HasSubstr;
using testing::header;
using testing::hid;
using testing::num;
using testing::sid;
using types::CellValue;

// Fixture for the tests that need a running service. The tests reach the service, its store and
// the event receiver rx through IngestFixture. GoogleTest builds a new fixture object for each
// test, so a test may change sheet without affecting the next one.
class EntryCreateTest : public ::testing::Test, public testing::IngestFixture {
 protected:
  // The log level is set again before each fixture test because the stand-alone test at the end of
  // this file turns logging off, and RejectedRowsFailTheBatchWithOneMessage needs a line to reach
  // stderr. The sheet is stored here so that entries can be created in it.
  void SetUp() override {
    platform::log::set_filter("warn");
    put_sheet(sheet);
  }

  // Reads the counter kept for one column of the sheet. It looks the key up with find, so asking
  // about a column doesn't add it to the map, and a column with no record counts as version 0.
  uint64_t write_version(const types::HeaderId& h) {
    return service->state().column_write_versions.with([&](auto& m) {
      auto it = m.find({sheet.id, h});
      return it == m.end() ? uint64_t{0} : it->second;
    });
  }

  // Column 1 holds text and column 2 holds numbers. The member isn't const because the
  // ordered-column test appends a third header and stores the sheet again.
  Sheet sheet =
      testing::sheet_with(1, {header(1, testing::text_meta()), header(2, testing::number_meta(0))});
};

// An empty batch is a success, not an error. It must leave no trace: no event is sent and the
// sheet isn't loaded into the columnar store.
TEST_F(EntryCreateTest, EmptyBatchDoesNothing) {
  ASSERT_TRUE(create_entries(*service, sheet, {}).has_value());
  EXPECT_TRUE(testing::drain(rx).empty());
  EXPECT_FALSE(service->columnar().is_resident(sheet.id));
}

TEST_F(EntryCreateTest, EntriesKeepTheirIdsStampsAndRevisionAndAreAnnouncedShared) {
  std::vector<Entry> batch = {entry_of(sheet, 1, {{hid(1), CellValue::text("a")}}),
                              entry_of(sheet, 2, {{hid(2), num("4")}})};
  // The second entry gets its own revision, time and user, so a create path that stamped rows
  // afresh would fail the comparison with the stored row below.
  batch[1].revision = 3;
  batch[1].updated_at = testing::micros(1'800'000'000'000'000);
  batch[1].updated_by = testing::uid(9);
  ASSERT_TRUE(create_entries(*service, sheet, batch).has_value());

  auto stored = service->columnar().list_entries(sheet);
  ASSERT_TRUE(stored.has_value());
  ASSERT_EQ(stored->size(), 2u);
  // Compares by position, so the store must also list the rows in batch order.
  for (size_t i = 0; i < 2; ++i) {
    Entry expected = batch[i];
    EXPECT_EQ((*stored)[i], expected);
  }
  // There is one event per entry, in batch order, so events[1] belongs to batch[1]. The event
  // holds the entry behind a pointer, hence the extra dereference.
  auto events = testing::drain(rx);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(*std::get<ChangeEvent::EntryCreated>(events[1].value).entry, batch[1]);
}

TEST_F(EntryCreateTest, EachWrittenColumnGainsOneVersionPerBatch) {
  // Builds four rows with ids first to first + 3. Three of them fill column 1, so counting per row
  // would give version 3 where the test wants 1. The fourth puts an empty cell in column 2.
  auto batch = [&](uint64_t first) {
    return std::vector<Entry>{entry_of(sheet, first, {{hid(1), CellValue::text("a")}}),
                              entry_of(sheet, first + 1, {{hid(1), CellValue::text("b")}}),
                              entry_of(sheet, first + 2, {{hid(1), CellValue::text("c")}}),
                              entry_of(sheet, first + 3, {{hid(2), CellValue::empty()}})};
  };
  ASSERT_TRUE(create_entries(*service, sheet, batch(1)).has_value());
  EXPECT_EQ(write_version(hid(1)), 1u);
  EXPECT_EQ(write_version(hid(2)), 0u);  // only an empty cell was written there
  // The second batch starts at id 10, clear of ids 1 to 4 from the first. Column 1 goes from
  // version 1 to 2.
  ASSERT_TRUE(create_entries(*service, sheet, batch(10)).has_value());
  EXPECT_EQ(write_version(hid(1)), 2u);
  // The receiver is drained once, after both batches, so the count is 4 + 4 = 8 creation events.
  EXPECT_EQ(testing::count_of<ChangeEvent::EntryCreated>(testing::drain(rx)), 8u);
}

TEST_F(EntryCreateTest, WrittenCellsNotifyTheSchedulerAndInvalidateOtherSheetsOncePerEntry) {
  // This sheet is never stored. Its id alone is enough to stand as the target of graph edges.
  const Sheet other = testing::sheet_with(2, {});
  {
    // The inner block ends the life of the graph guard before create_entries runs, since that call
    // notifies the same scheduler. In each edge the first key is the column read and the second is
    // the column that depends on it.
    auto graph = service->scheduler().lock_graph();
    graph->add_depender({sheet.id, hid(1)}, {other.id, hid(7)});
    graph->add_depender({sheet.id, hid(2)}, {other.id, hid(8)});
    graph->add_depender({sheet.id, hid(2)}, {sheet.id, hid(3)});  // own sheet: no event
  }
  std::vector<Entry> batch;
  for (uint64_t n = 1; n <= 3; ++n) {
    batch.push_back(entry_of(sheet, n, {{hid(1), CellValue::text("a")}, {hid(2), num("1")}}));
  }
  ASSERT_TRUE(create_entries(*service, sheet, batch).has_value());

  auto events = testing::drain(rx);
  // Each of the three entries writes both source columns, and both feed the other sheet. One event
  // per entry gives 3; one per written column would give 6.
  ASSERT_EQ(testing::count_of<ChangeEvent::DependentSheetInvalidated>(events), 3u);
  for (const auto& ev : events) {
    if (auto* d = std::get_if<ChangeEvent::DependentSheetInvalidated>(&ev.value)) {
      EXPECT_EQ(d->sheet_id, other.id);
      EXPECT_EQ(d->workspace_id, sheet.workspace_id);
    }
  }
  // Three columns are stale, each queued once, in notice order.
  std::vector<ColumnKey> tasks;
  while (auto t = service->scheduler().pop_task()) tasks.push_back({t->sheet_id, t->header_id});
  // Three rows times three edges touch a dependent nine times, yet the queue holds three tasks:
  // columns 7 and 8 of the other sheet and column 3 of this one. Column 7 comes first because it
  // hangs on column 1.
  ASSERT_EQ(tasks.size(), 3u);
  EXPECT_EQ(tasks[0], (ColumnKey{other.id, hid(7)}));
}

TEST_F(EntryCreateTest, OrderedColumnsAndDerivedDependentsAreMarked) {
  // SetUp has already stored the sheet without this header, so it has to be stored again after the
  // change.
  Header ordered = header(3, testing::number_meta(0));
  ordered.ordered = OrderedSpec{};
  sheet.headers.push_back(ordered);
  put_sheet(sheet);

  // A live derived sheet reading this one, a deleted one, and one reading another sheet.
  auto derived = [&](uint64_t n, const types::SheetId& source, bool deleted) {
    // Stores a derived sheet that removes duplicates from the given source. It shares the
    // workspace of the source sheet, so that the workspace alone can't decide which ones are
    // marked.
    Sheet d = testing::sheet_with(n, {});
    d.workspace_id = sheet.workspace_id;
    d.kind.value = DerivedSpec{DerivedTransform{transforms::Dedupe{source, {}, {}}}, hid(1), {}};
    if (deleted) d.deleted_at = testing::micros(1);
    put_sheet(d);
    return d.id;
  };
  const auto live = derived(10, sheet.id, false);
  derived(11, sheet.id, true);
  derived(12, sid(99), false);
  // The index value starts with the same three bytes that the entry record test expects in front
  // of an entry's map. The id list is then written behind them.
  std::vector<uint8_t> index = {0xF1, 0xD0, 0x01};
  platform::cbor::CborWriter w(index);
  // The index names all four sheets, including the deleted one and the one with another source.
  // Leaving those two out must therefore come from looking at the sheets themselves.
  types::cbor_write_id_list(w, std::vector{sheet.id, live, sid(11), sid(12)});
  ASSERT_TRUE(store.put(sheet_workspace_index_key(sheet.workspace_id), index).has_value());
  // Starts the live sheet as fresh, so the test can see it leave this set as well as enter the
  // stale one.
  service->state().fresh_derived_sheets.with([&](auto& s) { s.insert(live); });

  // The entry has no cells at all. A new row by itself is enough to make derived sheets stale and
  // to ask for ordered columns to be recomputed.
  ASSERT_TRUE(create_entries(*service, sheet, std::vector{entry_of(sheet, 1, {})}).has_value());
  // Compares the whole set, so marking sheet 11 or 12 would fail too.
  EXPECT_EQ(service->state().stale_derived_sheets.with([](auto& s) { return s; }),
            std::set<types::SheetId>{live});
  EXPECT_TRUE(service->state().fresh_derived_sheets.with([](auto& s) { return s.empty(); }));
  EXPECT_TRUE(service->state().ordered_recompute_sheets.with(
      [&](auto& s) { return s.contains(sheet.id); }));
}

TEST_F(EntryCreateTest, RejectedRowsFailTheBatchWithOneMessage) {
  ::testing::internal::CaptureStderr();
  auto none = ensure_no_rejected_rows(sheet.id, "create_entries", {});
  auto two = ensure_no_rejected_rows(sheet.id, "recompute_formula_columns",
                                     std::vector{testing::eid(4), testing::eid(5)});
  // Capture ends before the first ASSERT. An early return with capture still running would make
  // the next capture in this process abort.
  auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(none.has_value());
  ASSERT_FALSE(two.has_value());
  // The message gives the number of rejected rows, 2, but names just the first id, 4.
  EXPECT_EQ(two.error().message(),
            "columnar source-of-truth operation failed: recompute_formula_columns: the columnar "
            "store rejected 2 of the batch's rows (first: " +
                testing::eid(4).to_string() + ") \u2014 a cell does not fit its column's type");
  EXPECT_THAT(err, HasSubstr("columnar store rejected rows in an all-or-nothing batch write"));
}

// Needs no fixture, because the function works on a sheet definition and a cell map alone.
TEST(StampFormulaTypeMismatches, OnlyFormulaCellsThatDoNotFitBecomeTypeErrors) {
  platform::log::set_filter("off");
  // Makes a column with a formula. The inferred flag marks a column whose cells are left alone
  // even when they don't fit: column 4 is a number column and keeps its text.
  auto formula = [](uint64_t n, HeaderMeta meta, bool inferred = false) {
    Header h = header(n, std::move(meta));
    h.formula = "=1";
    h.inferred = inferred;
    return h;
  };
  auto computed = [](HeaderMeta ret) {
    return HeaderMeta{ComputedMeta{Box<HeaderMeta>(std::move(ret))}};
  };
  // Column 3 has no formula, so its misfit text stays. Column 9 has a formula but no cell in the
  // input, and the result must not gain one.
  Sheet s = testing::sheet_with(
      1, {formula(1, computed(testing::number_meta(0))), formula(2, HeaderMeta{SingleSelectMeta{}}),
          header(3, testing::number_meta(0)), formula(4, testing::number_meta(0), true),
          formula(5, testing::auto_meta()), formula(6, computed(testing::auto_meta())),
          formula(7, testing::text_meta()), formula(8, testing::bool_meta()),
          formula(9, testing::date_meta())});
  const auto select = CellValue::select(types::SelectOptionId(types::Ulid(5)));
  const auto error = CellValue::error(types::FormulaError::na());
  // Column 2 holds a value that fits. Columns 7 and 8 hold an error and an empty cell, which pass
  // whatever the column type is.
  types::CellMap in = {
      {hid(1), CellValue::text("x")},
      {hid(2), select},
      {hid(3), CellValue::text("x")},
      {hid(4), CellValue::text("x")},
      {hid(5), CellValue::text("x")},
      {hid(6), num("1")},
      {hid(7), error},
      {hid(8), CellValue::empty()},
  };
  auto out = stamp_formula_type_mismatches(s, in);
  auto type_error = [](std::string expected, std::string got) {
    return CellValue::error(types::FormulaError::type(std::move(expected), std::move(got)));
  };
  // Starts from the input and changes two cells, so the comparison also proves that the other six
  // are untouched.
  types::CellMap expected = in;
  // For a computed column the error names the return type, "number", not the computed wrapper.
  expected[hid(1)] = type_error("number", "text");
  // A plain auto column accepts text, as column 5 shows, while auto as the return type of a
  // computed column reports a mismatch even for a number.
  expected[hid(6)] = type_error("auto", "number");
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace quorvex::sheet
