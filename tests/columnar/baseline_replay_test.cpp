// Baseline files (length and CRC-32 checks, reference resolution) and the replay of every
// column-delta record kind into a store.
#include <gtest/gtest.h>

#include <fstream>

#include "chunked_fixture.hpp"
#include "columnar/baseline.hpp"
#include "columnar/chunked_replay.hpp"
#include "platform/frame.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::columnar {
namespace {

using namespace test;
using R = ColumnWalRecord;
using Bytes = std::vector<uint8_t>;

// Covers the way from stored bytes back to a column store. BaselineStore::load returns a file's
// bytes only when length and CRC match, resolve_baseline_refs swaps snapshot references for
// snapshots that hold those bytes, and wal::apply_record and wal::rebuild_store replay records in
// order into a ChunkedColumnStore. References must be resolved before the replay, which refuses
// them. The replay tests check outcomes and drop counts beside the cells and metadata, because a
// record that changes nothing may or may not be a loss of data.
void write_file(const std::filesystem::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST(Baseline, LoadChecksLengthThenCrc) {
  testing::TempDir tmp;
  const BaselineStore store(tmp.path());
  const Bytes content = {'V', 'R', 'Q', 'D', 2, 1, 2, 3};
  const uint32_t crc = platform::crc32(content);
  write_file(store.path_of(sheet(), 7), content);
  EXPECT_EQ(store.path_of(sheet(), 7).filename(), sheet().to_string() + "-7.arrow");

  auto ok = store.load(sheet(), 7, content.size(), crc);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, content);

  // A file that cannot be opened is an I/O error with its cause attached, a different case from
  // the corruption errors below.
  auto missing = store.load(sheet(), 8, 0, 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ColumnError::Kind::BaselineIo);
  EXPECT_NE(missing.error().message().find("-8.arrow: "), std::string::npos);
  EXPECT_EQ(missing.error().causes().size(), 1u);

  // The CRC passed here is a plain 0, not the one computed from the content, yet the error names
  // the length: 8 bytes in the file against 7 expected. This pins the order of the two checks.
  auto longer = store.load(sheet(), 7, content.size() - 1, 0);
  ASSERT_FALSE(longer);
  EXPECT_EQ(longer.error().message(), "columnar baseline corruption at " +
                                          store.path_of(sheet(), 7).string() +
                                          ": length 8 != expected 7");
  auto bad_crc = store.load(sheet(), 7, content.size(), 0xABCD);
  ASSERT_FALSE(bad_crc);
  // The width of ten in the format includes the 0x prefix, so 0xABCD prints with eight digits as
  // 0x0000abcd.
  EXPECT_EQ(bad_crc.error().detail(), fmt::format("crc {:#010x} != expected 0x0000abcd", crc));

  write_file(store.path_of(sheet(), 9), {});
  // An empty file is valid: the CRC-32 of no bytes is 0, so length 0 and CRC 0 both match.
  auto empty = store.load(sheet(), 9, 0, 0);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  // A hostile length names more than the file holds: refused from the file's size, unread.
  auto huge = store.load(sheet(), 7, uint64_t{1} << 62, crc);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().detail(), fmt::format("length 8 != expected {}", uint64_t{1} << 62));
}

TEST(Baseline, ResolvingReferences) {
  testing::TempDir tmp;
  const BaselineStore store(tmp.path());
  const Bytes content = {1, 2, 3};
  write_file(store.path_of(sheet(), 1), content);
  const uint32_t crc = platform::crc32(content);
  const std::vector<R> plain = {R{R::SoftDelete{sheet(), ent(1), 5}}};
  // Without references no store is needed, so null is accepted and the records come back equal.
  auto unchanged = resolve_baseline_refs(nullptr, plain);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(*unchanged, plain);

  // The 4 is carried over into the resolved snapshot, the 1 selects the file ending in -1.arrow,
  // and the 3 is its expected length.
  const std::vector<R> refs = {R{R::WriteChunkSnapshotRef{sheet(), 4, 1, 3, crc}},
                               R{R::SoftDelete{sheet(), ent(1), 5}}};
  auto detached = resolve_baseline_refs(nullptr, refs);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().message(),
            "columnar baseline corruption at : WAL holds a WriteChunkSnapshotRef but no baseline "
            "store is attached");
  auto resolved = resolve_baseline_refs(&store, refs);
  ASSERT_TRUE(resolved);
  EXPECT_EQ((*resolved)[0], (R{R::WriteChunkSnapshot{sheet(), 4, content}}));
  EXPECT_EQ((*resolved)[1], refs[1]);

  // The first reference still resolves, but the added one points to a file that was never written.
  // One failure fails the whole call, so a caller never gets a list that is partly resolved.
  std::vector<R> second_bad = refs;
  second_bad.push_back(R{R::WriteChunkSnapshotRef{sheet(), 0, 2, 3, crc}});
  auto failed = resolve_baseline_refs(&store, second_bad);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("-2.arrow"), std::string::npos);
}

TEST(Replay, EveryRecordKind) {
  const ColumnSchema schema = {{hdr(0), ColumnKind::text()}, {hdr(1), ColumnKind::decimal(0)}};
  const types::UserId u1(Ulid(1)), u2(Ulid(2));
  ChunkedColumnStore snap(sheet(), schema, 0);
  ASSERT_TRUE(snap.append_row(ent(50), {{hdr(0), txt("from snapshot")}}, 3));
  // Revision 9 is a marker: finding it after the replay shows that metadata travels inside the
  // snapshot.
  snap.set_row_meta(ent(50), RowMeta{3, u1, 3, u1, 9, std::nullopt});
  const Bytes blob = *snap.to_arrow_bytes(false);
  const types::SheetId other(Ulid(78));

  const std::vector<R> records = {
      R{R::AppendRow{sheet(), ent(1), 10, u1, {{hdr(0), txt("a")}, {hdr(0), txt("b")}}}},
      R{R::AppendRow{sheet(), ent(2), 11, std::nullopt, {{hdr(0), num("1")}}}},  // refused
      R{R::AppendRow{other, ent(3), 12, u1, {}}},                                // other sheet
      R{R::UpdateCells{sheet(), ent(1), 20, u2, 1, 5, {{hdr(1), num("4")}}}},
      R{R::UpdateCells{sheet(), ent(9), 21, u2, 1, 5, {{hdr(1), num("4")}}}},  // no row
      R{R::SoftDelete{sheet(), ent(1), 30}},
      R{R::SoftDelete{sheet(), ent(1), 31}},  // nothing to do
      R{R::Restore{sheet(), ent(1), 40}},
      R{R::SchemaChange{sheet(), ColumnSchemaChange{ColumnSchemaChange::DropColumn{hdr(0)}}}},
      R{R::CompactedChunks{sheet(), {1, 2}, 3}},
      R{R::WriteChunkSnapshotRef{sheet(), 0, 4, 1, 2}},
      R{R::TombstonedRow{sheet(), ent(1), RowMeta{}, {}}},
  };
  // Matched to the records by index. Each outcome depends on the state left by the records before
  // it: the second SoftDelete is skipped because the first one already deleted the row, and the
  // Restore applies for the same reason. A reference that reaches the replay unresolved is
  // refused.
  const ReplayOutcome expected[] = {
      ReplayOutcome::Applied, ReplayOutcome::Skipped, ReplayOutcome::Ignored,
      ReplayOutcome::Applied, ReplayOutcome::Skipped, ReplayOutcome::Applied,
      ReplayOutcome::Skipped, ReplayOutcome::Applied, ReplayOutcome::Ignored,
      ReplayOutcome::Ignored, ReplayOutcome::Refused, ReplayOutcome::Refused};
  ChunkedColumnStore store(sheet(), schema, 100);
  ReplayDrops drops;
  for (size_t i = 0; i < records.size(); ++i) {
    EXPECT_EQ(wal::apply_record(store, records[i], &drops), expected[i]) << i;
  }
  // Only the refused append is a drop: the update without a row had nothing to do.
  EXPECT_EQ(drops, (ReplayDrops{1, 0, 0}));
  // The column still answers after the DropColumn record, because the replay ignores schema
  // changes; the schema passed to the store decides.
  EXPECT_EQ(store.get_cell(ent(1), hdr(0)), txt("b"));  // the later of two cells
  EXPECT_EQ(store.get_cell(ent(1), hdr(1)), num("4"));
  // The update sets revision 5, the delete makes it 6 and the restore 7; the skipped second delete
  // adds nothing. Time 40 is the restore's, while u2 stays from the update because delete and
  // restore records name no user.
  EXPECT_EQ(store.row_meta(ent(1)), (RowMeta{10, u1, 40, u2, 7, std::nullopt}));
  EXPECT_EQ(store.all_entry_ids(), std::vector<EntryId>{ent(1)});

  // Deleting after an update: revision counts on from the update's.
  auto del =
      wal::rebuild_store(sheet(), schema, std::vector<R>{records[0], records[3], records[5]}, 100);
  // The delete's time 30 appears twice, as the last change and as the deletion mark, which the
  // restore in the run above had cleared.
  EXPECT_EQ(del.row_meta(ent(1)), (RowMeta{10, u1, 30, u2, 6, 30}));
  EXPECT_TRUE(del.live_entry_ids().empty());

  // A snapshot replaces what came before; later records apply on top; a bad one is skipped.
  const std::vector<R> with_snapshot = {records[0], R{R::WriteChunkSnapshot{sheet(), 0, blob}},
                                        R{R::WriteChunkSnapshot{sheet(), 0, {1, 2, 3}}},
                                        R{R::AppendRow{sheet(), ent(2), 60, u2, {}}}};
  auto replaced = wal::rebuild_store(sheet(), schema, with_snapshot, 100);
  // The same records are applied again one by one to get at the drop counts.
  ChunkedColumnStore counted(sheet(), schema, 100);
  ReplayDrops snapshot_drops;
  for (const R& r : with_snapshot) wal::apply_record(counted, r, &snapshot_drops);
  EXPECT_EQ(snapshot_drops, (ReplayDrops{0, 0, 1}));
  // The row exists but the header is unknown, so the cell is lost and the second counter rises.
  // The earlier update of a missing row counted nothing.
  EXPECT_EQ(
      wal::apply_record(
          counted,
          R{R::UpdateCells{sheet(), ent(2), 61, u2, 1, 2, {{types::HeaderId(Ulid(99)), txt("x")}}}},
          &snapshot_drops),
      ReplayOutcome::Skipped);
  EXPECT_EQ(snapshot_drops, (ReplayDrops{0, 1, 1}));
  // Row 1 was appended before the snapshot and is gone. Row 50 survives the unreadable snapshot
  // that follows, so a refused snapshot leaves the store as it was.
  EXPECT_EQ(replaced.all_entry_ids(), (std::vector<EntryId>{ent(50), ent(2)}));
  EXPECT_EQ(replaced.row_meta(ent(50))->revision, 9u);
  // The build time comes from the snapshot, not from the 100 passed to rebuild_store.
  EXPECT_EQ(replaced.built_at_micros(), 0);
  // An update of a row without metadata gets it from the record.
  ChunkedColumnStore bare(sheet(), schema, 0);
  ASSERT_TRUE(bare.append_row(ent(5), {}, 0));
  EXPECT_EQ(wal::apply_record(bare, R{R::UpdateCells{sheet(), ent(5), 70, u2, 0, 3, {}}}),
            ReplayOutcome::Applied);
  // Creation and last change both take the record's time 70 and user u2, and the revision is the
  // record's 3.
  EXPECT_EQ(bare.row_meta(ent(5)), (RowMeta{70, u2, 70, u2, 3, std::nullopt}));
}

// The report names the rows a rebuild could not carry over; a snapshot that loads supersedes
// everything before it, one that does not load is itself a loss.
TEST(Replay, ReportListsWhatTheRebuildLeftOut) {
  const ColumnSchema schema = {{hdr(0), ColumnKind::text()}};
  ChunkedColumnStore snap(sheet(), schema, 0);
  ASSERT_TRUE(snap.append_row(ent(50), {}, 0));
  const auto blob = *snap.to_arrow_bytes(false);
  using Records = std::vector<R>;
  const R refused{R::AppendRow{sheet(), ent(1), 10, std::nullopt, {{hdr(0), num("1")}}}};
  const R fine{R::AppendRow{sheet(), ent(2), 11, std::nullopt, {{hdr(0), txt("ok")}}}};
  // This row holds a number for a text column as well, but it belongs to another sheet, so it must
  // not be reported.
  const R foreign{R::AppendRow{SheetId(Ulid(78)), ent(3), 12, std::nullopt, {{hdr(0), num("1")}}}};
  const R good_snapshot{R::WriteChunkSnapshot{sheet(), 0, blob}};
  const R bad_snapshot{R::WriteChunkSnapshot{sheet(), 0, {1, 2, 3}}};
  const R no_row_update{R::UpdateCells{sheet(), ent(9), 1, std::nullopt, 0, 1, {}}};

  struct Case {
    Records records;
    std::vector<EntryId> skipped;
    uint64_t refused_snapshots;
  };
  // A row refused twice is listed twice. A snapshot that loads clears both the skipped rows and
  // the count of refused snapshots gathered so far, and rows refused after it are listed again.
  const std::vector<Case> cases = {
      {{fine, foreign, no_row_update}, {}, 0}, {{refused, fine, refused}, {ent(1), ent(1)}, 0},
      {{refused, good_snapshot, fine}, {}, 0}, {{good_snapshot, refused}, {ent(1)}, 0},
      {{fine, bad_snapshot}, {}, 1},           {{bad_snapshot, good_snapshot}, {}, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    wal::RebuildReport report;
    wal::rebuild_store(sheet(), schema, cases[i].records, 0, &report);
    EXPECT_EQ(report.skipped_rows, cases[i].skipped) << i;
    EXPECT_EQ(report.refused_snapshots, cases[i].refused_snapshots) << i;
    EXPECT_EQ(report.complete(), cases[i].skipped.empty() && cases[i].refused_snapshots == 0);
  }
}

}  // namespace
}  // namespace quorvex::columnar
