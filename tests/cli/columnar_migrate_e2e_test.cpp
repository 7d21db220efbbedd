// `quorvex columnar migrate` through the built binary: snapshots appended to the column log, the
// manifest and its reruns, refusals, and the round trip back through reverse-export.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/columnar_e2e.hpp"
#include "columnar/chunked.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using R = columnar::ColumnWalRecord;
namespace fs = std::filesystem;

std::string id(const types::SheetId& s) { return s.to_string(); }

std::string manifest_text(const std::vector<std::string>& keys) {
  std::string out = "{\n  \"version\": 1,\n  \"completed\": [";
  for (size_t i = 0; i < keys.size(); ++i) out += (i ? ",\n    \"" : "\n    \"") + keys[i] + "\"";
  return out + "\n  ]\n}";
}

class MigrateE2eTest : public ColumnarE2eTest {
 protected:
  // Workspace `ws` lists s2 (no rows), s1 (three rows, one deleted) and a sheet without record.
  MigrateE2eTest() : sheet1(dd::sample_sheet(s1, ws)), sheet2(dd::sample_sheet(s2, ws)) {
    rows = {dd::sample_entry(sheet1, 1), dd::sample_entry(sheet1, 2, true),
            dd::sample_entry(sheet1, 3)};
    dd::RecordStore store(data_);
    store.put_sheet(sheet1);
    store.put_sheet(sheet2);
    store.put_entries(s1, rows);
    store.put_workspace_index(ws, {s2, s1, dd::sheet_id(9)});
  }

  const types::WorkspaceId ws = dd::workspace_id(1);
  const types::SheetId s1 = dd::sheet_id(1), s2 = dd::sheet_id(2);
  sheet::Sheet sheet1, sheet2;
  std::vector<sheet::Entry> rows;
};

std::string done_line(int sheets, int entries, int skipped) {
  return fmt::format(
      "done: {} sheet(s) baselined into the ColumnDelta WAL ({} entrie(s)); {} already done "
      "(skipped).\n{}",
      sheets, entries, skipped, kMigrateAdvice);
}

TEST_F(MigrateE2eTest, RefusesBadArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"--data-dir", "nowhere", "--workspace", "ws_1"},
       "Error: data directory `nowhere` does not exist\n"},
      {{"--data-dir", "data", "--workspace", "ws1"},
       "Error: invalid workspace id `ws1`\n\nCaused by:\n    missing `_` separator in id string "
       "`ws1`\n"},
      {{"--data-dir", "data", "--workspace", ws.to_string(), "--sheet", "sheet"},
       "Error: invalid sheet id `sheet`\n\nCaused by:\n    missing `_` separator in id string "
       "`sheet`\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"columnar", "migrate"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(coldelta()));
}

TEST_F(MigrateE2eTest, SnapshotsEachSheetAndSkipsDoneOnesOnRerun) {
  auto r = migrate(ws);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, fmt::format("  ✓ {}: 0 entrie(s) baselined\n  ✓ {}: 3 entrie(s) baselined\n{}",
                               id(s2), id(s1), done_line(2, 3, 0)));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(dd::read_file(manifest()), manifest_text({id(s1), id(s2)}));
  EXPECT_FALSE(fs::exists(data_ / "columnar-migrate-manifest.json.tmp"));

  auto records = log_records();
  ASSERT_EQ(records.size(), 2u);
  const auto& snap = std::get<R::WriteChunkSnapshot>(records[1].body);
  EXPECT_EQ(snap.sheet_id, s1);
  EXPECT_EQ(snap.chunk_id, 0u);
  auto store = columnar::ChunkedColumnStore::from_arrow_bytes(s1, snap.arrow_ipc_bytes);
  ASSERT_TRUE(store.has_value());
  EXPECT_EQ(store->all_entry_ids(),
            (std::vector<types::EntryId>{rows[0].id, rows[1].id, rows[2].id}));
  EXPECT_EQ(store->live_entry_ids(), (std::vector<types::EntryId>{rows[0].id, rows[2].id}));
  EXPECT_EQ(store->row_meta(rows[1].id)->revision, rows[1].revision);
  EXPECT_EQ(std::get<R::WriteChunkSnapshot>(records[0].body).sheet_id, s2);

  const std::string log = dd::read_file(coldelta());
  const auto manifest_time = fs::last_write_time(manifest());
  auto again = migrate(ws);
  EXPECT_EQ(again.status, 0) << again;
  EXPECT_EQ(again.out, done_line(0, 0, 2));
  EXPECT_EQ(dd::read_file(coldelta()), log);
  EXPECT_EQ(fs::last_write_time(manifest()), manifest_time);

  auto forced = migrate(ws, {"--force"});
  EXPECT_EQ(forced.status, 0) << forced;
  EXPECT_EQ(forced.out,
            fmt::format("  ✓ {}: 0 entrie(s) baselined\n  ✓ {}: 3 entrie(s) baselined\n{}", id(s2),
                        id(s1), done_line(2, 3, 0)));
  EXPECT_EQ(log_records().size(), 4u);
  EXPECT_EQ(dd::read_file(manifest()), manifest_text({id(s1), id(s2)}));
}

TEST_F(MigrateE2eTest, DryRunWritesNothingAndLeavesTheLogAlone) {
  const std::string torn = dd::frame_of(R{R::SoftDelete{s1, rows[0].id, 1}});
  dd::write_file(coldelta(), torn.substr(0, torn.size() - 2));
  auto r = migrate(ws, {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, fmt::format("dry-run: would migrate sheet {}\ndry-run: would migrate sheet {}\n"
                               "dry-run: 2 sheet(s) would be migrated, 0 already done (skipped)\n",
                               id(s2), id(s1)));
  EXPECT_EQ(dd::read_file(coldelta()), torn.substr(0, torn.size() - 2));
  EXPECT_FALSE(fs::exists(manifest()));

  // A real run cuts the torn tail and appends after the last whole frame.
  auto real = migrate(ws, {"--sheet", id(s2)});
  EXPECT_EQ(real.status, 0) << real;
  EXPECT_EQ(log_records().size(), 1u);
}

TEST_F(MigrateE2eTest, ManifestFormsAndKeys) {
  std::string lower = id(s1);
  for (size_t i = 4; i < lower.size(); ++i) lower[i] = static_cast<char>(std::tolower(lower[i]));
  dd::write_file(manifest(), fmt::format(R"( {{"other": [1], "version": 7, "completed": ["{}",
      "not-a-sheet", "{}"]}} )",
                                         lower, id(s2)));
  auto r = migrate(ws);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, fmt::format("  ✓ {}: 3 entrie(s) baselined\n{}", id(s1), done_line(1, 3, 1)));
  EXPECT_EQ(dd::read_file(manifest()), manifest_text({"not-a-sheet", id(s1), id(s2), lower}));

  // The two-element array form reads the same way.
  dd::write_file(manifest(), fmt::format(R"([3, ["{}", "{}"]])", id(s1), id(s2)));
  auto arr = migrate(ws);
  EXPECT_EQ(arr.status, 0) << arr;
  EXPECT_EQ(arr.out, done_line(0, 0, 2));

  struct Bad {
    std::string text;
    std::string cause;
  };
  const Bad bad[] = {
      {R"({"completed": []})", "missing field `version`"},
      {R"({"version": 1})", "missing field `completed`"},
      {R"({"version": 1, "version": 1, "completed": []})", "duplicate field `version`"},
      {R"({"version": -1, "completed": []})", "invalid value: integer `-1`, expected u32"},
      {R"({"version": 1, "completed": [2]})", "invalid type: integer `2`, expected a string"},
      {R"("x")", "invalid type: string \"x\", expected struct MigrateManifest"},
      {R"([1])", "invalid length 1, expected struct MigrateManifest with 2 elements"},
      {R"({"version": 1, "completed": []} x)", "trailing characters"},
  };
  for (const Bad& b : bad) {
    dd::write_file(manifest(), b.text);
    for (bool dry : {false, true}) {
      auto f = dry ? migrate(ws, {"--dry-run"}) : migrate(ws);
      EXPECT_EQ(f.status, 1) << f;
      EXPECT_EQ(f.out, "");
      EXPECT_THAT(f.err, HasSubstr("Error: parse manifest data/columnar-migrate-manifest.json\n\n"
                                   "Caused by:\n    " +
                                   b.cause))
          << b.text;
    }
  }
}

TEST_F(MigrateE2eTest, SheetWithRefusedRowsIsNotSnapshotted) {
  auto bad = dd::sample_entry(sheet1, 4);
  bad.values.insert_or_assign(dd::number_col(), types::CellValue::text("not a number"));
  {
    dd::RecordStore store(data_);
    auto all = rows;
    all.push_back(bad);
    store.put_entries(s1, all);
  }
  auto r = migrate(ws);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, fmt::format("  ✓ {}: 0 entrie(s) baselined\n{}", id(s2), done_line(1, 0, 0)));
  EXPECT_THAT(r.err, HasSubstr(fmt::format(
                         "  ✗ {}: 1 of 4 entrie(s) refused by the columnar conversion; not "
                         "migrated\nError: 1 sheet(s) not migrated: the columnar conversion "
                         "refused some of their rows\n",
                         id(s1))));
  auto records = log_records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sheet_id(), s2);
  EXPECT_EQ(dd::read_file(manifest()), manifest_text({id(s2)}));
}

TEST_F(MigrateE2eTest, MissingSheetIsReportedAndSkipped) {
  const auto ghost = dd::sheet_id(7);
  auto r = migrate(ws, {"--sheet", id(ghost)});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, done_line(0, 0, 0));
  EXPECT_EQ(r.err, fmt::format("  ✗ {}: sheet {} not found\n", id(ghost), id(ghost)));
  EXPECT_FALSE(fs::exists(manifest()));
  EXPECT_TRUE(log_records().empty());
}

// Migrate, lose the row-major rows, reverse-export: every row comes back byte for byte.
TEST_F(MigrateE2eTest, RoundTripGivesEveryRowBack) {
  auto r = migrate(ws);
  ASSERT_EQ(r.status, 0) << r;
  {
    dd::RecordStore store(data_);
    for (auto stale : rows) {
      stale.values.insert_or_assign(dd::text_col(), types::CellValue::text("lost"));
      store.put(dd::entry_record_key(s1, stale.id), dd::entry_value(stale));
    }
    store.put(dd::entry_index_key(s1), dd::entry_ids_value({rows[0].id}));
  }
  auto back = reverse_export({"--all"});
  EXPECT_EQ(back.status, 0) << back;
  EXPECT_EQ(back.out,
            fmt::format("  ✓ {}: 3 entrie(s) → row-major\n  ✓ {}: 0 entrie(s) → row-major\n"
                        "done: 2 sheet(s), 3 entrie(s) written back to row-major.\n{}",
                        id(s1), id(s2), kReverseAdvice));
  dd::RecordStore store(data_);
  std::vector<types::EntryId> ids;
  for (const auto& e : rows) {
    EXPECT_EQ(store.get(dd::entry_record_key(s1, e.id)), dd::entry_value(e)) << e.id;
    ids.push_back(e.id);
  }
  EXPECT_EQ(store.get(dd::entry_index_key(s1)), dd::entry_ids_value(ids));
  EXPECT_EQ(store.get(dd::entry_index_key(s2)), dd::entry_ids_value({}));
}

}  // namespace
}  // namespace quorvex::testing
