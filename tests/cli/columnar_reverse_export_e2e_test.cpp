// `quorvex columnar reverse-export` through the built binary, on data directories whose record
// store and column log the tests lay out.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/columnar_e2e.hpp"
#include "columnar/chunked.hpp"
#include "platform/time.hpp"
#include "sheet/columnar_store.hpp"
#include "support/file_size_cap.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using R = columnar::ColumnWalRecord;
using ::quorvex::testing::FileSizeCap;
namespace fs = std::filesystem;

types::DateTime at(int64_t micros) { return *platform::UtcDateTime::from_unix_micros(micros); }

// An entry as a replayed `AppendRow` leaves it: revision 1, updated as created, not deleted.
sheet::Entry as_appended(sheet::Entry e) {
  e.updated_at = e.created_at;
  e.updated_by = e.created_by;
  e.revision = 1;
  e.deleted_at.reset();
  return e;
}

std::string id(const types::SheetId& s) { return s.to_string(); }

TEST_F(ColumnarE2eTest, ReverseExportRefusesBadArgumentsBeforeOpeningAnything) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"columnar", "reverse-export", "--data-dir", "nowhere"},
       "Error: data directory `nowhere` does not exist\n"},
      {{"columnar", "reverse-export", "--data-dir", "data"},
       "Error: specify --sheet <sht_...> or --all\n"},
      {{"columnar", "reverse-export", "--data-dir", "data", "--all", "--sheet",
        id(dd::sheet_id(1))},
       "Error: --sheet and --all are mutually exclusive\n"},
      {{"columnar", "reverse-export", "--data-dir", "data", "--sheet", "abc"},
       "Error: invalid sheet id `abc`\n\nCaused by:\n    missing `_` separator in id string "
       "`abc`\n"},
  };
  for (const Case& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(data_));
}

TEST_F(ColumnarE2eTest, ReverseExportAllWithoutLogDoesNothing) {
  auto dry = reverse_export({"--all", "--dry-run"});
  EXPECT_EQ(dry.status, 0) << dry;
  EXPECT_EQ(dry.out, "dry-run: 0 sheet(s) would be reverse-exported (no row-major written)\n");
  auto r = reverse_export({"--all"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "done: 0 sheet(s), 0 entrie(s) written back to row-major.\n" +
                       std::string(kReverseAdvice));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_empty(data_));
}

// A dry run lists the sheets of a log with a torn tail and leaves the log as it is, saying where a
// command that writes would cut it; the command that writes then cuts it there.
TEST_F(ColumnarE2eTest, ReverseExportDryRunListsSheetsInIdOrderAndLeavesTheTornTail) {
  const auto s1 = dd::sheet_id(1), s2 = dd::sheet_id(2), s3 = dd::sheet_id(3);
  const std::string good = dd::frame_of(R{R::AppendRow{s3, dd::entry_id(1), 5, std::nullopt, {}}}) +
                           dd::frame_of(R{R::TombstonedRow{s1, dd::entry_id(2), {}, {}}}) +
                           dd::frame_of(R{R::WriteChunkSnapshotRef{s2, 0, 1, 10, 20}}) +
                           dd::frame_of(R{R::SoftDelete{s3, dd::entry_id(1), 6}}) +
                           dd::legacy_soft_delete(s1, dd::entry_id(2), 7);
  const std::string torn = dd::frame_of(R{R::SoftDelete{s2, dd::entry_id(3), 8}});
  dd::write_file(coldelta(), good + torn.substr(0, torn.size() - 3));

  auto r = reverse_export({"--all", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, fmt::format("dry-run: would reverse-export sheet {}\n"
                               "dry-run: would reverse-export sheet {}\n"
                               "dry-run: would reverse-export sheet {}\n"
                               "dry-run: 3 sheet(s) would be reverse-exported (no row-major "
                               "written)\n",
                               id(s1), id(s2), id(s3)));
  EXPECT_THAT(
      r.err,
      HasSubstr(fmt::format(
          " WARN quorvex_columnar::wal: ColumnDelta WAL has torn tail; not truncating: "
          "this command only reads, and a command that writes would truncate it path={} "
          "good_offset={} len={}\n",
          (fs::path(rel_) / "coldelta").string(), good.size(), good.size() + torn.size() - 3)));
  EXPECT_THAT(r.err, Not(HasSubstr("truncating path=")));
  EXPECT_EQ(dd::read_file(coldelta()), good + torn.substr(0, torn.size() - 3));
  EXPECT_FALSE(fs::exists(data_ / "oss"));
  EXPECT_FALSE(fs::exists(data_ / "wal"));

  auto written = reverse_export({"--all"});
  EXPECT_THAT(written.err, HasSubstr("ColumnDelta WAL has torn tail; truncating"));
  EXPECT_EQ(dd::read_file(coldelta()), good);
}

// Every record kind of the log, current and legacy, with refused records: the rows come back as
// the log leaves them, byte for byte as the service stores them.
TEST_F(ColumnarE2eTest, ReverseExportRebuildsRowsFromEveryRecordKind) {
  const auto ws = dd::workspace_id(1);
  const auto s = dd::sheet_id(1);
  const sheet::Sheet sheet = dd::sample_sheet(s, ws);
  const auto e1 = dd::sample_entry(sheet, 1), e2 = dd::sample_entry(sheet, 2),
             e3 = dd::sample_entry(sheet, 3), e9 = dd::sample_entry(sheet, 9);
  auto stale = e1;
  stale.values.insert_or_assign(dd::text_col(), types::CellValue::text("stale"));
  {
    dd::RecordStore store(data_);
    store.put_sheet(sheet);
    store.put_workspace_index(ws, {s});
    store.put_entries(s, {stale, e9});
  }
  const auto e4 = dd::entry_id(4), e5 = dd::entry_id(5), e8 = dd::entry_id(8);
  std::string log =
      dd::frame_of(dd::append_of(e1)) + dd::frame_of(dd::append_of(e2)) +
      dd::frame_of(dd::append_of(e3)) +
      dd::frame_of(R{R::UpdateCells{s,
                                    e2.id,
                                    1'800'000'000'000'000,
                                    dd::user_id(4),
                                    1,
                                    7,
                                    {{dd::text_col(), types::CellValue::text("new")}}}}) +
      dd::frame_of(R{R::UpdateCells{s, e8, 1, std::nullopt, 0, 2, {}}}) +
      dd::frame_of(R{R::SoftDelete{s, e3.id, 1'800'000'000'000'001}}) +
      dd::frame_of(
          R{R::SchemaChange{s, {columnar::ColumnSchemaChange::DropColumn{dd::text_col()}}}}) +
      dd::frame_of(R{R::CompactedChunks{s, {0}, 1}}) +
      dd::legacy_append_text(s, e4, 1'750'000'000'000'000, dd::text_col(), "legacy") +
      dd::legacy_soft_delete(s, e4, 1'750'000'000'000'005) +
      dd::frame_of(R{R::AppendRow{
          s, e5, 9, std::nullopt, {{dd::number_col(), types::CellValue::text("x")}}}}) +
      dd::frame_of(R{R::UpdateCells{
          s, e2.id, 9, std::nullopt, 7, 8, {{dd::scalar_col(), types::CellValue::text("x")}}}}) +
      dd::frame_of(R{R::TombstonedRow{s, e1.id, {}, {}}});
  dd::write_file(coldelta(), log);

  auto w2 = as_appended(e2);
  w2.values.insert_or_assign(dd::text_col(), types::CellValue::text("new"));
  w2.updated_at = at(1'800'000'000'000'000);
  w2.updated_by = dd::user_id(4);
  w2.revision = 7;
  auto w3 = as_appended(e3);
  w3.updated_at = at(1'800'000'000'000'001);
  w3.deleted_at = w3.updated_at;
  w3.revision = 2;
  sheet::Entry w4;
  w4.id = e4;
  w4.sheet_id = s;
  w4.workspace_id = ws;
  w4.values.insert_or_assign(dd::text_col(), types::CellValue::text("legacy"));
  w4.created_at = at(1'750'000'000'000'000);
  w4.updated_at = at(1'750'000'000'000'005);
  w4.deleted_at = w4.updated_at;
  w4.revision = 2;
  const std::vector<sheet::Entry> expected = {as_appended(e1), w2, w3, w4};

  for (int pass = 0; pass < 2; ++pass) {  // a rerun writes the same again
    auto r = reverse_export({"--all"});
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, fmt::format("  ✓ {}: 4 entrie(s) → row-major\n"
                                 "done: 1 sheet(s), 4 entrie(s) written back to row-major.\n{}",
                                 id(s), kReverseAdvice));
    EXPECT_THAT(r.err, HasSubstr(fmt::format(
                           "warning: {}: replay dropped 1 append(s) refused by the schema and 1 "
                           "update(s) naming headers outside it or values it refuses\n",
                           id(s))));
    EXPECT_THAT(r.err, HasSubstr("TombstonedRow reached rebuild_store"));

    dd::RecordStore store(data_);
    std::vector<types::EntryId> ids;
    for (const auto& e : expected) {
      EXPECT_EQ(store.get(dd::entry_record_key(s, e.id)), dd::entry_value(e)) << e.id;
      ids.push_back(e.id);
    }
    EXPECT_EQ(store.get(dd::entry_index_key(s)), dd::entry_ids_value(ids));
    // A row the log does not hold keeps its record but leaves the index.
    EXPECT_EQ(store.get(dd::entry_record_key(s, e9.id)), dd::entry_value(e9));
  }
  EXPECT_EQ(dd::read_file(coldelta()), log);
}

// Each way a sheet can fail to come back from the log leaves its row-major records as they were
// and fails the command after the summary.
TEST_F(ColumnarE2eTest, ReverseExportNeverWritesBackFromAFallback) {
  const auto ws = dd::workspace_id(1);
  const auto s = dd::sheet_id(1), other = dd::sheet_id(2);
  const sheet::Sheet sheet = dd::sample_sheet(s, ws);
  const auto e1 = dd::sample_entry(sheet, 1), e2 = dd::sample_entry(sheet, 2);
  const std::string append = dd::frame_of(dd::append_of(e1));
  std::string bad_crc = dd::frame_of(dd::append_of(e2));
  bad_crc[4] = static_cast<char>(bad_crc[4] ^ 0x01);
  // A snapshot whose number column holds text: the service's copy under the sheet's schema has
  // to leave that row out, and marks itself lossy.
  columnar::ChunkedColumnStore drifted(s, {{dd::number_col(), columnar::ColumnKind::text()}}, 0);
  ASSERT_TRUE(drifted.append_row(e1.id, {{dd::number_col(), types::CellValue::text("abc")}}, 1));
  drifted.set_row_meta(e1.id, columnar::RowMeta{1, std::nullopt, 1, std::nullopt, 1, std::nullopt});
  const auto drifted_blob = drifted.to_arrow_bytes(false);
  ASSERT_TRUE(drifted_blob.has_value());

  struct Case {
    std::string name;
    std::string log;
    std::vector<std::string> args;
    std::string sheet;
    std::string reason;
  };
  const Case cases[] = {
      {"no_records",
       dd::frame_of(R{R::SoftDelete{other, e1.id, 1}}),
       {"--sheet", id(s)},
       id(s),
       "no records in the ColumnDelta WAL"},
      {"snapshot_ref",
       append + dd::frame_of(R{R::WriteChunkSnapshotRef{s, 0, 3, 10, 20}}),
       {"--all"},
       id(s),
       "columnar restore failed: columnar baseline corruption at : WAL holds a "
       "WriteChunkSnapshotRef but no baseline store is attached"},
      {"empty_copy",
       dd::frame_of(R{R::TombstonedRow{s, e1.id, {}, {}}}),
       {"--all"},
       id(s),
       "columnar copy holds no rows but the row-major index lists 2 entrie(s)"},
      {"lossy",
       dd::frame_of(R{R::WriteChunkSnapshot{s, 0, *drifted_blob}}),
       {"--all"},
       id(s),
       "columnar copy is lossy (skipped rows)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_dir("data_" + c.name);
    {
      dd::RecordStore store(data_);
      store.put_sheet(sheet);
      store.put_entries(s, {e1, e2});
    }
    dd::write_file(coldelta(), c.log);
    const std::string before = dd::read_file(wal_bin());

    auto r = reverse_export(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "done: 0 sheet(s), 0 entrie(s) written back to row-major.\n" +
                         std::string(kReverseAdvice));
    EXPECT_THAT(r.err, HasSubstr(fmt::format("  ✗ {}: {}", c.sheet, c.reason)));
    EXPECT_THAT(r.err, HasSubstr("Error: 1 sheet(s) not written back; their row-major records "
                                 "were left as they were\n"));
    EXPECT_EQ(dd::read_file(wal_bin()), before);
  }

  // A whole last frame that fails its checksum is damage, not a torn tail: the open refuses it,
  // before anything is written back, and cuts nothing.
  use_data_dir("data_crc");
  {
    dd::RecordStore store(data_);
    store.put_sheet(sheet);
    store.put_entries(s, {e1, e2});
  }
  dd::write_file(coldelta(), append + bad_crc);
  const std::string before = dd::read_file(wal_bin());
  auto r = reverse_export({"--sheet", id(s)});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err,
              HasSubstr(fmt::format("Error: open ColumnDelta WAL\n\nCaused by:\n    columnar "
                                    "wal corruption at data_crc/coldelta: crc mismatch at "
                                    "offset {}: expected ",
                                    append.size())));
  EXPECT_EQ(dd::read_file(wal_bin()), before);
  EXPECT_EQ(dd::read_file(coldelta()), append + bad_crc);
}

TEST_F(ColumnarE2eTest, ReverseExportAllStopsOnADamagedLog) {
  const auto s = dd::sheet_id(1);
  std::string frame = dd::frame_of(R{R::SoftDelete{s, dd::entry_id(1), 1}});
  std::string bad = frame;
  bad[4] = static_cast<char>(bad[4] ^ 0x01);
  dd::write_file(coldelta(), frame + bad + frame);
  auto r = reverse_export({"--all"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Error: replay ColumnDelta WAL to enumerate sheets\n\nCaused by:\n"
                               "    columnar wal corruption at data/coldelta: crc mismatch at "
                               "offset "));
  EXPECT_FALSE(fs::exists(data_ / "wal"));
}

// Beside a record store that is already there, the listing and the restore share one pass over
// the log: damage anywhere in it still fails as the listing does, before anything is written.
TEST_F(ColumnarE2eTest, ReverseExportAllStopsOnADamagedLogBesideAStore) {
  const auto ws = dd::workspace_id(1);
  const auto s = dd::sheet_id(1);
  const sheet::Sheet sheet = dd::sample_sheet(s, ws);
  const auto e1 = dd::sample_entry(sheet, 1);
  const std::string append = dd::frame_of(dd::append_of(e1));
  std::string bad_crc = append;
  bad_crc[4] = static_cast<char>(bad_crc[4] ^ 0x01);
  std::string long_length = append;
  long_length[3] = static_cast<char>(0x7F);  // states far more than the file holds
  struct Case {
    std::string name;
    std::string log;
    std::string cause;
  };
  const Case cases[] = {
      {"crc", append + bad_crc + append, fmt::format("crc mismatch at offset {}", append.size())},
      {"undecodable", append + append + dd::raw_frame("\xF1\xD0\x01\xA0"),
       fmt::format("decode failed at offset {}: ", 2 * append.size())},
      {"length", append + long_length + append,
       fmt::format("length at offset {} states {} bytes, past the end of the file, but valid "
                   "frames follow from offset {}: the log is damaged, not torn",
                   append.size(), (append.size() - 8) | 0x7F00'0000, 2 * append.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_dir("data_" + c.name);
    {
      dd::RecordStore store(data_);
      store.put_sheet(sheet);
    }
    dd::write_file(coldelta(), c.log);
    const std::string before = dd::read_file(wal_bin());
    auto r = reverse_export({"--all"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(fmt::format("Error: replay ColumnDelta WAL to enumerate sheets\n\n"
                                             "Caused by:\n    columnar wal corruption at data_{}/"
                                             "coldelta: {}",
                                             c.name, c.cause)));
    EXPECT_EQ(dd::read_file(wal_bin()), before);
    EXPECT_EQ(dd::read_file(coldelta()), c.log);
  }
}

// The record store beside the log is opened while the log is listed: a store that does not open
// fails the command as if it had been opened first, whether the log is whole or damaged.
TEST_F(ColumnarE2eTest, ReverseExportAllReportsAStoreThatDoesNotOpenFirst) {
  const auto s = dd::sheet_id(1);
  const sheet::Sheet sheet = dd::sample_sheet(s, dd::workspace_id(1));
  const std::string append = dd::frame_of(dd::append_of(dd::sample_entry(sheet, 1)));
  std::string bad_crc = append;
  bad_crc[4] = static_cast<char>(bad_crc[4] ^ 0x01);
  for (const std::string& log : {append + append, append + bad_crc + append}) {
    SCOPED_TRACE(log.size() == 2 * append.size() ? "whole log" : "damaged log");
    use_data_dir(log.size() == 2 * append.size() ? "data_whole" : "data_damaged");
    {
      dd::RecordStore store(data_);
      store.put_sheet(sheet);
    }
    // A frame that fails its checksum before one that verifies: the store's log is damaged.
    std::string wal = dd::read_file(wal_bin());
    std::string damaged = wal;
    damaged[8] = static_cast<char>(damaged[8] ^ 0x01);
    dd::write_file(wal_bin(), damaged + wal);
    dd::write_file(coldelta(), log);
    auto r = reverse_export({"--all"});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, ::testing::StartsWith("Error: open memory store\n\nCaused by:\n")) << r;
    EXPECT_EQ(dd::read_file(wal_bin()), damaged + wal);
  }
}

TEST_F(ColumnarE2eTest, ReverseExportMixedOutcomesPrintInOrderAndCountOnlySuccesses) {
  const auto ws = dd::workspace_id(1);
  const auto s = dd::sheet_id(1), ghost = dd::sheet_id(2), emptied = dd::sheet_id(3);
  const sheet::Sheet sheet = dd::sample_sheet(s, ws), emptied_sheet = dd::sample_sheet(emptied, ws);
  const auto e1 = dd::sample_entry(sheet, 1), e2 = dd::sample_entry(emptied_sheet, 2);
  {
    dd::RecordStore store(data_);
    store.put_sheet(sheet);
    store.put_sheet(emptied_sheet);
    store.put_entries(emptied, {e2});
  }
  dd::write_file(coldelta(), dd::frame_of(dd::append_of(e1)) +
                                 dd::frame_of(R{R::SoftDelete{ghost, e1.id, 1}}) +
                                 dd::frame_of(R{R::TombstonedRow{emptied, e2.id, {}, {}}}));
  auto r = reverse_export({"--all"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, fmt::format("  ✓ {}: 1 entrie(s) → row-major\n"
                               "done: 1 sheet(s), 1 entrie(s) written back to row-major.\n{}",
                               id(s), kReverseAdvice));
  EXPECT_THAT(r.err, ::testing::EndsWith(fmt::format(
                         "  ✗ {}: sheet {} not found\n"
                         "  ✗ {}: columnar copy holds no rows but the row-major index lists 1 "
                         "entrie(s)\n"
                         "Error: 1 sheet(s) not written back; their row-major records were "
                         "left as they were\n",
                         id(ghost), id(ghost), id(emptied))));
}

// A sheet whose sheet record is gone (deleted; the log keeps its records) is reported and passed
// over without failing the run, with records in the log or without, under --all and --sheet.
TEST_F(ColumnarE2eTest, ReverseExportPassesOverSheetsWithoutASheetRecord) {
  const auto ws = dd::workspace_id(1);
  const auto s = dd::sheet_id(1), ghost = dd::sheet_id(2), unlogged = dd::sheet_id(3);
  const sheet::Sheet sheet = dd::sample_sheet(s, ws), ghost_sheet = dd::sample_sheet(ghost, ws);
  const auto e1 = dd::sample_entry(sheet, 1), g1 = dd::sample_entry(ghost_sheet, 1);
  {
    dd::RecordStore store(data_);
    store.put_sheet(sheet);
  }
  dd::write_file(coldelta(), dd::frame_of(dd::append_of(g1)) + dd::frame_of(dd::append_of(e1)) +
                                 dd::frame_of(R{R::SoftDelete{ghost, g1.id, 5}}));
  const std::string not_found = "  ✗ {}: sheet {} not found\n";
  auto all = reverse_export({"--all"});
  EXPECT_EQ(all.status, 0) << all;
  EXPECT_EQ(all.out, fmt::format("  ✓ {}: 1 entrie(s) → row-major\n"
                                 "done: 1 sheet(s), 1 entrie(s) written back to row-major.\n{}",
                                 id(s), kReverseAdvice));
  EXPECT_EQ(all.err, fmt::format(fmt::runtime(not_found), id(ghost), id(ghost)));

  for (const auto& missing : {ghost, unlogged}) {
    SCOPED_TRACE(id(missing));
    const std::string log_before = dd::read_file(wal_bin());
    auto one = reverse_export({"--sheet", id(missing)});
    EXPECT_EQ(one.status, 0) << one;
    EXPECT_EQ(one.out, "done: 0 sheet(s), 0 entrie(s) written back to row-major.\n" +
                           std::string(kReverseAdvice));
    EXPECT_EQ(one.err, fmt::format(fmt::runtime(not_found), id(missing), id(missing)));
    EXPECT_EQ(dd::read_file(wal_bin()), log_before);
  }
}

// A snapshot record holds the sheet's baseline: a copy built without it, from the records after
// it alone, is never written back, whichever way the sheet is chosen. A later snapshot that
// loads replaces the lost one and the copy is whole again.
TEST_F(ColumnarE2eTest, ReverseExportRefusesACopyThatSkippedItsSnapshot) {
  const auto ws = dd::workspace_id(1);
  const auto s = dd::sheet_id(1);
  const sheet::Sheet sheet = dd::sample_sheet(s, ws);
  std::vector<sheet::Entry> rows;
  for (uint64_t n = 1; n <= 60; ++n) rows.push_back(dd::sample_entry(sheet, n));
  const auto later = dd::sample_entry(sheet, 61);
  auto base = sheet::build_chunked_from_entries(sheet, std::vector{rows[0]}, 0);
  ASSERT_TRUE(base.has_value());
  auto blob = base->store.to_arrow_bytes(false);
  ASSERT_TRUE(blob.has_value());
  // As a newer writer would leave it: the checksum holds, the snapshot does not load.
  std::vector<uint8_t> unreadable = *blob;
  unreadable.resize(unreadable.size() / 2);
  const std::string lost = dd::frame_of(R{R::WriteChunkSnapshot{s, 0, unreadable}});
  const std::string append = dd::frame_of(dd::append_of(later));

  struct Case {
    std::string name;
    std::string log;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"all", dd::frame_of(dd::append_of(rows[0])) + lost + append, {"--all"}},
      {"sheet", dd::frame_of(dd::append_of(rows[0])) + lost + append, {"--sheet", id(s)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    use_data_dir("data_" + c.name);
    {
      dd::RecordStore store(data_);
      store.put_sheet(sheet);
      store.put_entries(s, rows);
    }
    dd::write_file(coldelta(), c.log);
    const std::string before = dd::read_file(wal_bin());
    const size_t lost_at = dd::frame_of(dd::append_of(rows[0])).size();

    auto r = reverse_export(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "done: 0 sheet(s), 0 entrie(s) written back to row-major.\n" +
                         std::string(kReverseAdvice));
    EXPECT_THAT(r.err, HasSubstr(fmt::format(
                           "warning: {}: snapshot record at offset {} does not decode; skipped\n",
                           id(s), lost_at)));
    EXPECT_THAT(r.err, HasSubstr(fmt::format(
                           "  ✗ {}: columnar copy is lossy (skipped snapshot at offset {})\n",
                           id(s), lost_at)));
    EXPECT_THAT(r.err, HasSubstr("Error: 1 sheet(s) not written back; their row-major records "
                                 "were left as they were\n"));
    EXPECT_EQ(dd::read_file(wal_bin()), before);
    EXPECT_EQ(dd::read_file(coldelta()), c.log);
  }

  // The same log with a snapshot that loads after the lost one: the copy is that snapshot's row
  // and the later append.
  use_data_dir("data_replaced");
  {
    dd::RecordStore store(data_);
    store.put_sheet(sheet);
    store.put_entries(s, rows);
  }
  dd::write_file(coldelta(), lost + dd::frame_of(R{R::WriteChunkSnapshot{s, 0, *blob}}) + append);
  auto r = reverse_export({"--all"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_THAT(r.out,
              ::testing::StartsWith(fmt::format("  ✓ {}: 2 entrie(s) → row-major\n", id(s))));
  dd::RecordStore store(data_);
  EXPECT_EQ(store.get(dd::entry_index_key(s)), dd::entry_ids_value({rows[0].id, later.id}));
}

// A sheet too large for one batch record whose write-back fails part-way (the disk fills up):
// the command says how far it got and that the old index stands; run again once there is room,
// it rewrites the whole sheet. The batch bound is lowered to 64 KiB for the test, so that rows of
// kilobytes show what rows of tens of megabytes would.
TEST_F(ColumnarE2eTest, ReverseExportSaysHowFarAStoppedWriteBackGot) {
  const auto ws = dd::workspace_id(1);
  const auto s = dd::sheet_id(1);
  const sheet::Sheet sheet = dd::sample_sheet(s, ws);
  set_env("QUORVEX_TEST_WRITE_BACK_BATCH_BYTES", std::to_string(uint64_t{64} << 10));
  std::vector<sheet::Entry> old_rows, new_rows;
  std::vector<types::EntryId> ids;
  std::string log;
  for (uint64_t n = 1; n <= 3; ++n) {
    old_rows.push_back(dd::sample_entry(sheet, n));
    // Three rows of 22 KiB: the first two fill one batch record, the third and the index go in a
    // second.
    auto big = dd::sample_entry(sheet, n);
    big.values.insert_or_assign(dd::text_col(),
                                types::CellValue::text(std::string(size_t{22} << 10, 'a' + n)));
    new_rows.push_back(as_appended(big));
    ids.push_back(big.id);
    log += dd::frame_of(dd::append_of(big));
  }
  // The old index also lists a row that the log no longer holds.
  const auto gone = dd::sample_entry(sheet, 9);
  {
    dd::RecordStore store(data_);
    store.put_sheet(sheet);
    auto listed = old_rows;
    listed.push_back(gone);
    store.put_entries(s, listed);
  }
  dd::write_file(coldelta(), log);
  const auto old_index = dd::entry_ids_value({ids[0], ids[1], ids[2], gone.id});

  RunResult r;
  {
    // Room for the first batch record, not for the second.
    FileSizeCap cap(fs::file_size(wal_bin()) + (uint64_t{50} << 10));
    r = reverse_export({"--all"});
  }
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "done: 0 sheet(s), 0 entrie(s) written back to row-major.\n" +
                       std::string(kReverseAdvice));
  EXPECT_THAT(r.err, HasSubstr(fmt::format(
                         "  ✗ {}: write-back stopped after 2 of 3 entry record(s); the entry "
                         "index was not rewritten; run the command again once the cause is "
                         "fixed: ",
                         id(s))));
  EXPECT_THAT(r.err, HasSubstr("File too large"));
  EXPECT_THAT(r.err, ::testing::EndsWith("Error: 1 sheet(s) partly rewritten; their entry index "
                                         "was not rewritten\n"));
  {
    dd::RecordStore store(data_);
    EXPECT_EQ(store.get(dd::entry_record_key(s, ids[0])), dd::entry_value(new_rows[0]));
    EXPECT_EQ(store.get(dd::entry_record_key(s, ids[1])), dd::entry_value(new_rows[1]));
    EXPECT_EQ(store.get(dd::entry_record_key(s, ids[2])), dd::entry_value(old_rows[2]));
    EXPECT_EQ(store.get(dd::entry_index_key(s)), old_index);
  }

  auto again = reverse_export({"--all"});
  EXPECT_EQ(again.status, 0) << again;
  EXPECT_EQ(again.out, fmt::format("  ✓ {}: 3 entrie(s) → row-major\n"
                                   "done: 1 sheet(s), 3 entrie(s) written back to row-major.\n{}",
                                   id(s), kReverseAdvice));
  dd::RecordStore store(data_);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(store.get(dd::entry_record_key(s, ids[i])), dd::entry_value(new_rows[i])) << i;
  }
  EXPECT_EQ(store.get(dd::entry_index_key(s)), dd::entry_ids_value(ids));
}

TEST_F(ColumnarE2eTest, ReverseExportSheetWithoutLogCreatesTheStoreAndLog) {
  const auto s = dd::sheet_id(1);
  auto lower = id(s);
  for (size_t i = 4; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  auto r = reverse_export({"--sheet", lower});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, fmt::format("  ✗ {}: sheet {} not found\n", id(s), id(s)));
  EXPECT_TRUE(fs::is_regular_file(coldelta()));
  EXPECT_EQ(fs::file_size(coldelta()), 0u);
  EXPECT_TRUE(fs::is_directory(data_ / "oss"));
  EXPECT_TRUE(fs::is_regular_file(wal_bin()));
}

TEST_F(ColumnarE2eTest, ReverseExportStoreThatDoesNotOpenPrintsOnlyTheError) {
  dd::write_file(data_ / "wal", "not a directory");
  auto r = reverse_export({"--sheet", id(dd::sheet_id(1))});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::StartsWith("Error: open memory store\n\nCaused by:\n"));
}

}  // namespace
}  // namespace quorvex::testing
