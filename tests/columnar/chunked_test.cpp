// The chunked column store: appends across chunk boundaries, updates, soft deletion, the change
// ring, size estimates and index upkeep (with a randomised check against the live rows).
#include <gtest/gtest.h>

#include <random>

#include "chunked_fixture.hpp"

namespace quorvex::columnar {
namespace {

using namespace test;
using types::CellMap;
using types::CellPair;

// Drives ChunkedColumnStore through appends, updates, deletes and restores, and checks that the
// chunks, row positions, change ring, counters and indexes agree after them. Most tests start from
// a sample row whose values repeat in short cycles, such as seven texts, so rows share index keys
// and a full chunk suits dictionary encoding. Index checks go through expect_indexes_current,
// which works out the keys anew from the live rows' stored cells and skips columns whose index is
// not built. A column must therefore be built before that check says anything about it.
CellMap row_of_every_kind(uint64_t i) {
  return {{hdr(0), CellValue::boolean(i % 2 == 0)},
          {hdr(1), num(std::to_string(i % 50) + ".25")},
          {hdr(2), at(static_cast<int64_t>(i) * 1000)},
          {hdr(3), txt("t" + std::to_string(i % 7))},
          {hdr(4), CellValue::select(types::SelectOptionId(Ulid(i % 3 + 1)))}};
}

TEST(ChunkedStore, AppendsAcrossTheChunkBoundary) {
  ChunkedColumnStore store(sheet(), every_kind(), 5);
  // A chunk holds 4096 rows, so this stops one short of full, with every row still in chunk 0.
  for (uint64_t i = 0; i < 4095; ++i) {
    auto at_ = store.append_row(ent(i + 1), row_of_every_kind(i), static_cast<int64_t>(i));
    ASSERT_TRUE(at_);
    EXPECT_EQ(*at_, (RowPosition{0, i}));
  }
  EXPECT_FALSE(store.chunks()[0].sealed);
  // An open chunk keeps texts as plain bytes; the switch to a dictionary comes with sealing.
  EXPECT_EQ(store.chunks()[0].columns.at(hdr(3)).encoding(), Column::Encoding::Bytes);
  // The append that fills the chunk also seals it, without waiting for a next row. The sealing
  // time is that append's own 999, and the generation has risen by one for each of the 4096
  // appends.
  ASSERT_TRUE(store.append_row(ent(4096), row_of_every_kind(4095), 999));
  const Chunk& first = store.chunks()[0];
  EXPECT_TRUE(first.sealed);
  EXPECT_EQ(first.sealed_at, 999);
  EXPECT_EQ(first.generation, 4096u);
  EXPECT_EQ(first.columns.at(hdr(3)).encoding(), Column::Encoding::Dict);  // seven texts
  auto next = store.append_row(ent(4097), row_of_every_kind(4096), 1000);
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, (RowPosition{1, 0}));
  EXPECT_EQ(store.chunks().size(), 2u);
  EXPECT_EQ(store.mutation_count(), 4097u);
  // Appends count as mutations but not as row changes, and the change ring follows row changes
  // only.
  EXPECT_EQ(store.row_change_count(), 0u);

  // Rows on both sides of the boundary update, delete and restore alike.
  for (uint64_t id : {4095u, 4096u, 4097u}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(store.update_cells(ent(id), std::vector<CellPair>{{hdr(3), txt("changed")}}));
    EXPECT_EQ(store.get_cell(ent(id), hdr(3)), txt("changed"));
    EXPECT_TRUE(store.soft_delete(ent(id)));
    EXPECT_EQ(store.get_cell(ent(id), hdr(3)), txt("changed"));
    EXPECT_TRUE(store.restore(ent(id)));
  }
  EXPECT_EQ(store.changes().back().row, 4096u);  // global row of the first row of chunk 1
  EXPECT_EQ(store.all_entry_ids().size(), 4097u);
  expect_indexes_current(store);
}

TEST(ChunkedStore, ARefusedCellLeavesTheStoreUnchanged) {
  ChunkedColumnStore store(sheet(), every_kind(), 0);
  ASSERT_TRUE(store.append_row(ent(1), row_of_every_kind(1), 0));
  const uint64_t bytes = store.bytes_estimate();
  struct Case {
    CellMap cells;
    const char* message;
  };
  // The last case puts a valid boolean beside a decimal that overflows once it is scaled by 100.
  // It shows that all cells are checked before any is written.
  for (const Case& c : {
           Case{{{hdr(3), num("1")}}, "type mismatch: column expects text, got number"},
           Case{{{hdr(0), txt("x")}}, "type mismatch: column expects bool, got text"},
           Case{{{hdr(2), CellValue::boolean(true)}},
                "type mismatch: column expects timestamp, got bool"},
           Case{{{hdr(1), txt("1")}}, "type mismatch: column expects decimal, got text"},
           Case{
               {{hdr(0), CellValue::boolean(true)}, {hdr(1), num("79228162514264337593543950335")}},
               "arrow: decimal 79228162514264337593543950335 cannot be rescaled to scale 2 "
               "without overflow"},
       }) {
    SCOPED_TRACE(c.message);
    auto r = store.append_row(ent(2), c.cells, 0);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    // The same cells go through the update path, which must refuse them with the same message as
    // the append.
    auto u = store.update_cells(ent(1), std::vector<CellPair>(c.cells.begin(), c.cells.end()));
    ASSERT_FALSE(u);
    EXPECT_EQ(u.error().message(), c.message);
  }
  EXPECT_EQ(store.chunks()[0].row_count(), 1u);
  // Columns are matched by row number, so a refused append that left one column longer would shift
  // every later row in it.
  for (const auto& [h, col] : store.chunks()[0].columns) EXPECT_EQ(col.len(), 1u);
  EXPECT_EQ(store.bytes_estimate(), bytes);
  EXPECT_EQ(store.mutation_count(), 1u);
  EXPECT_FALSE(store.row_of(ent(2)));
  // Row 1 was made from the odd number 1 and holds false; the refused update carried true.
  EXPECT_EQ(store.get_cell(ent(1), hdr(0)), CellValue::boolean(false));
}

TEST(ChunkedStore, MissingAndForeignCellsAndTheirKinds) {
  ChunkedColumnStore store(sheet(), every_kind(), 0);
  // An error value is not a type mismatch: the boolean column takes it and gives it back
  // unchanged.
  const CellValue err = CellValue::error(types::FormulaError::ref(types::RefKind::Header, "x"));
  ASSERT_TRUE(store.append_row(
      ent(1), {{hdr(0), err}, {hdr(4), CellValue::json({{"a", 1}})}, {hdr(99), txt("gone")}}, 0));
  EXPECT_EQ(store.get_cell(ent(1), hdr(0)), err);
  EXPECT_EQ(store.get_cell(ent(1), hdr(1)), CellValue::empty());
  EXPECT_EQ(store.get_cell(ent(1), hdr(4)), CellValue::json({{"a", 1}}));
  // Nothing at all is returned for an unknown header or row, whereas a known column without a
  // value gives an empty cell. The append accepted the unknown header and dropped its cell; an
  // update refuses one.
  EXPECT_FALSE(store.get_cell(ent(1), hdr(99)));
  EXPECT_FALSE(store.get_cell(ent(2), hdr(0)));
}

TEST(ChunkedStore, UpdatesCheckEverythingFirst) {
  ChunkedColumnStore store(sheet(), every_kind(), 0);
  ASSERT_TRUE(store.append_row(ent(1), row_of_every_kind(1), 0));
  // An unknown row gives the same error as an unknown column, so callers cannot tell the two apart
  // by the message.
  auto unknown = store.update_cells(ent(9), std::vector<CellPair>{{hdr(3), txt("x")}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "column not found");
  // The first change is valid and comes first, yet the old text t1 must survive because the second
  // one is refused.
  auto foreign =
      store.update_cells(ent(1), std::vector<CellPair>{{hdr(3), txt("x")}, {hdr(99), txt("y")}});
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind(), ColumnError::Kind::ColumnNotFound);
  EXPECT_EQ(store.get_cell(ent(1), hdr(3)), txt("t1"));

  // No changes at all still counts as a change of the row.
  const uint64_t gen = store.chunks()[0].generation;
  ASSERT_TRUE(store.update_cells(ent(1), {}));
  EXPECT_EQ(store.chunks()[0].generation, gen + 1);
  EXPECT_EQ(store.row_change_count(), 1u);
  EXPECT_EQ(store.mutation_count(), 2u);
  ASSERT_EQ(store.changes().size(), 1u);
  EXPECT_EQ(store.changes()[0].seq, 0u);
  EXPECT_EQ(store.changes()[0].before, store.changes()[0].after);
  // A change record holds the whole row, one cell for each of the five columns, not just the cells
  // that changed.
  EXPECT_EQ(store.changes()[0].before->size(), 5u);
}

TEST(ChunkedStore, IndexKeysComeFromTheStoredForm) {
  ChunkedColumnStore store(sheet(), every_kind(), 0);
  // 1.005 is held as 1.01; a date keeps whole microseconds only.
  const auto fine = *types::DateTime::from_unix(10, 123'456'789);
  ASSERT_TRUE(
      store.append_row(ent(1), {{hdr(1), num("1.005")}, {hdr(2), CellValue::date(fine)}}, 0));
  EXPECT_EQ(store.get_cell(ent(1), hdr(1))->get_if<Decimal>()->to_string(), "1.01");
  // The expected keys are read back from the store, so an index filed under the incoming 1.005
  // instead of the stored 1.01 would fail here.
  expect_indexes_current(store);
  // The update has to remove the old key in its stored form. Looking for 1.005 would miss it and
  // leave a stale entry beside the new one.
  ASSERT_TRUE(
      store.update_cells(ent(1), std::vector<CellPair>{{hdr(1), num("2")}, {hdr(2), at(5)}}));
  expect_indexes_current(store);
  // A header named twice ends with its last value, and its index follows change by change.
  ASSERT_TRUE(store.update_cells(
      ent(1), std::vector<CellPair>{{hdr(3), txt("a")}, {hdr(3), txt("b")}, {hdr(1), num("3")}}));
  EXPECT_EQ(store.get_cell(ent(1), hdr(3)), txt("b"));
  expect_indexes_current(store);
  // Only b remains: the key a was filed by the first change and removed again by the second.
  EXPECT_EQ(slot_key_count(*store.index_slot(hdr(3))), 1u);
}

TEST(ChunkedStore, SoftDeleteAndRestore) {
  ChunkedColumnStore store(sheet(), every_kind(), 0);
  for (uint64_t i = 1; i <= 3; ++i) ASSERT_TRUE(store.append_row(ent(i), row_of_every_kind(i), 0));
  EXPECT_FALSE(store.restore(ent(2)));
  EXPECT_FALSE(store.soft_delete(ent(9)));
  EXPECT_TRUE(store.soft_delete(ent(2)));
  EXPECT_FALSE(store.soft_delete(ent(2)));
  EXPECT_EQ(store.live_entry_ids(), (std::vector<EntryId>{ent(1), ent(3)}));
  EXPECT_EQ(store.all_entry_ids(), (std::vector<EntryId>{ent(1), ent(2), ent(3)}));
  EXPECT_EQ(store.get_cell(ent(2), hdr(3)), txt("t2"));
  expect_indexes_current(store);
  // A deleted row that is updated stays out of the indexes; restoring files its current cells.
  ASSERT_TRUE(store.update_cells(ent(2), std::vector<CellPair>{{hdr(3), txt("late")}}));
  // For a deleted row both sides of the change record are absent, since to a reader of live rows
  // nothing changed. A restore has only the new side.
  EXPECT_FALSE(store.changes().back().before);
  EXPECT_FALSE(store.changes().back().after);
  expect_indexes_current(store);
  EXPECT_TRUE(store.restore(ent(2)));
  EXPECT_FALSE(store.changes().back().before);
  EXPECT_TRUE(store.changes().back().after);
  expect_indexes_current(store);
  // The delete, the update and the restore count; the calls that returned false do not.
  EXPECT_EQ(store.row_change_count(), 3u);
}

TEST(ChunkedStore, ADuplicateAppendAnswersFromTheNewRow) {
  ChunkedColumnStore store(sheet(), every_kind(), 0);
  ASSERT_TRUE(store.append_row(ent(1), {{hdr(3), txt("old")}}, 0));
  ASSERT_TRUE(store.append_row(ent(1), {{hdr(3), txt("new")}}, 0));
  // The id now leads to the second row, but the first one is not removed, which is why the list of
  // all ids still has two entries.
  EXPECT_EQ(store.row_of(ent(1)), (RowPosition{0, 1}));
  EXPECT_EQ(store.get_cell(ent(1), hdr(3)), txt("new"));
  EXPECT_EQ(store.all_entry_ids().size(), 2u);
}

TEST(ChunkedStore, TheChangeRingKeepsTheLast4096) {
  ChunkedColumnStore store(sheet(), {{hdr(0), ColumnKind::boolean()}}, 0);
  ASSERT_TRUE(store.append_row(ent(1), {}, 0));
  // These updates get the numbers 0 to 4096, one more than the ring holds, so number 0 falls out
  // and the next one will be 4097.
  for (int i = 0; i < 4097; ++i) ASSERT_TRUE(store.update_cells(ent(1), {}));
  EXPECT_EQ(store.changes().size(), 4096u);
  EXPECT_EQ(store.oldest_change_seq(), 1u);
  EXPECT_EQ(store.next_change_seq(), 4097u);
}

TEST(ChunkedStore, BytesEstimate) {
  ChunkedColumnStore store(sheet(),
                           {{hdr(0), ColumnKind::decimal(0)}, {hdr(1), ColumnKind::text()}}, 0);
  EXPECT_EQ(store.bytes_estimate(), 0u);
  ASSERT_TRUE(store.append_row(ent(1), {{hdr(0), num("7")}, {hdr(1), txt("abc")}}, 0));
  // id 16, position 32, decimal 1 + 16, text 1 + 3 + 12, two keys 96.
  EXPECT_EQ(store.bytes_estimate(), 16u + 32 + 17 + 16 + 96);
  store.set_row_meta(ent(1), RowMeta{});
  EXPECT_EQ(store.bytes_estimate(), 16u + 32 + 17 + 16 + 96 + 128);
  const uint64_t before = store.bytes_estimate();
  ASSERT_TRUE(store.soft_delete(ent(1)));
  // A delete gives back only the two index keys at 48 bytes each; the row's cells, id and metadata
  // stay in the estimate.
  EXPECT_EQ(store.bytes_estimate(), before - 96);
}

TEST(ChunkedStore, IndexesBuiltOnDemand) {
  ChunkedColumnStore store(sheet(), every_kind(), 0);
  ASSERT_TRUE(store.append_row(ent(1), row_of_every_kind(1), 0));
  const std::vector<HeaderId> keep = {hdr(3)};
  // Columns not named here keep their old slots but are no longer maintained, so a slot may only
  // be trusted while is_built says so.
  store.invalidate_indexes_except(keep);
  EXPECT_FALSE(store.is_built(hdr(1)));
  ASSERT_TRUE(store.append_row(ent(2), row_of_every_kind(2), 0));
  EXPECT_EQ(slot_key_count(*store.index_slot(hdr(3))), 2u);
  EXPECT_EQ(slot_key_count(*store.index_slot(hdr(1))), 1u);  // frozen
  // Building rereads the live rows, which brings in the key 2.25 that the frozen index missed
  // beside 1.25. For an unknown header the call does nothing.
  store.ensure_column_built(hdr(1));
  EXPECT_EQ(slot_key_count(*store.index_slot(hdr(1))), 2u);
  store.ensure_column_built(hdr(99));
  EXPECT_FALSE(store.is_built(hdr(99)));
  EXPECT_EQ(slot_key_count(*store.index_slot(hdr(4))), 0u);  // Encoded: no index
  expect_indexes_current(store);
}

// Random appends, updates (a header sometimes twice), deletes, restores and index
// invalidations; after every step each built index holds exactly the live rows' keys.
TEST(ChunkedStore, IndexesStayInStepUnderRandomOperations) {
  // The fixed seed lets a failing sequence be repeated.
  std::mt19937_64 rng(1234);
  ChunkedColumnStore store(sheet(), every_kind(), 0);
  // The values come from small sets so that many rows share a key, and removing one row must leave
  // the others filed under it. Decimals may have three places and are rounded when stored, and
  // empty cells and errors turn up in every column.
  auto cell_for = [&](size_t col) -> CellValue {
    if (rng() % 6 == 0) return CellValue::empty();
    if (rng() % 9 == 0) return CellValue::error(types::FormulaError::na());
    switch (col) {
      case 0:
        return CellValue::boolean(rng() % 2 == 0);
      case 1:
        return num(std::to_string(rng() % 5) + "." + std::to_string(rng() % 1000));
      case 2:
        return at(static_cast<int64_t>(rng() % 5) * 1000);
      case 3:
        return txt(std::string(1, static_cast<char>('a' + rng() % 4)));
      default:
        return CellValue::select(types::SelectOptionId(Ulid(rng() % 3)));
    }
  };
  uint64_t next_id = 1;
  for (int step = 0; step < 3000; ++step) {
    const uint64_t op = rng() % 10;
    // The range runs from 1 to next_id, and next_id has not been appended yet, so some operations
    // hit an unknown row. While it is still 1 there are no rows, and the branch below forces an
    // append.
    const EntryId target = ent(1 + rng() % next_id);
    if (op < 4 || next_id == 1) {
      CellMap cells;
      for (size_t c = 0; c < 5; ++c) cells[hdr(c)] = cell_for(c);
      ASSERT_TRUE(store.append_row(ent(next_id++), cells, step));
    } else if (op < 7) {
      // There are zero to three changes. The result is ignored because an update of an unknown row
      // is refused.
      std::vector<CellPair> changes;
      for (uint64_t k = rng() % 4; k > 0; --k) {
        const size_t c = rng() % 5;
        changes.emplace_back(hdr(c), cell_for(c));
      }
      (void)store.update_cells(target, changes);
    } else if (op == 7) {
      store.soft_delete(target);
    } else if (op == 8) {
      store.restore(target);
    } else {
      std::vector<HeaderId> keep = {hdr(rng() % 5)};
      store.invalidate_indexes_except(keep);
      // About half the columns are built again at once; the others may stay unbuilt while rows
      // change, so a later build has to catch up.
      for (size_t c = 0; c < 5; ++c) {
        if (rng() % 2) store.ensure_column_built(hdr(c));
      }
    }
    // The check rereads the live rows for every built column, and runs on each fiftieth step,
    // starting with step 0.
    if (step % 50 == 0) expect_indexes_current(store);
  }
  // Building everything first makes sure that no column is passed over by the last checks. The
  // full rebuild must then give the same contents as the indexes kept up step by step.
  for (size_t c = 0; c < 5; ++c) store.ensure_column_built(hdr(c));
  expect_indexes_current(store);
  store.rebuild_indexes();
  expect_indexes_current(store);
}

}  // namespace
}  // namespace quorvex::columnar
