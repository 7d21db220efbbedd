// `quorvex columnar migrate` through the built binary: snapshots appended to the column log, the
// manifest and its reruns, refusals, and the round trip back through reverse-export.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/columnar_e2e.hpp"
#include "columnar/chunked.hpp"
#include "columnar/wal.hpp"
#include "platform/frame.hpp"
#include "sheet/service_keys.hpp"
#include "support/file_size_cap.hpp"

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

// The manifest's temporary has the fixed name beside it: one left by a killed run (here a link
// planted there) is removed by its name, never followed, and the file made anew. What cannot be
// removed (a directory) is refused and left, and the run stops before recording anything.
TEST_F(MigrateE2eTest, AStaleManifestTemporaryIsRemovedByItsName) {
  const fs::path temp = data_ / "columnar-migrate-manifest.json.tmp";
  dd::write_file(data_ / "victim", "kept");
  fs::create_symlink(data_ / "victim", temp);
  auto r = migrate(ws);
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(dd::read_file(manifest()), manifest_text({id(s1), id(s2)}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
  EXPECT_EQ(dd::read_file(data_ / "victim"), "kept");

  fs::create_directory(temp);
  auto refused = migrate(ws, {"--force"});
  EXPECT_EQ(refused.status, 1) << refused;
  EXPECT_THAT(refused.err, HasSubstr("Error: write manifest tmp "
                                     "data/columnar-migrate-manifest.json.tmp\n\nCaused by:\n"
                                     "    data/columnar-migrate-manifest.json.tmp is a directory, "
                                     "which is no temporary; it is left as it is\n"));
  EXPECT_TRUE(fs::is_directory(temp));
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

// A sheet's snapshot is appended while the next sheet is read: a failure of either stops the
// run where a run of one sheet at a time stops, with the sheets before it done and recorded and
// nothing of the sheets after it written or shown.
TEST_F(MigrateE2eTest, FailureStopsTheRunAfterTheSheetsBeforeIt) {
  const std::string ghost_line = fmt::format("  ✗ {}:", id(dd::sheet_id(9)));
  // s2's snapshot alone, to learn its size.
  ASSERT_EQ(migrate(ws, {"--sheet", id(s2)}).status, 0);
  const std::string s2_frame = dd::read_file(coldelta());
  fs::remove(coldelta());
  fs::remove(manifest());

  {
    // The log may hold s2's frame but not s1's: s1's append fails part-way and is cut back.
    FileSizeCap cap(s2_frame.size() + 16);
    auto r = migrate(ws);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, fmt::format("  ✓ {}: 0 entrie(s) baselined\n", id(s2)));
    EXPECT_THAT(r.err, HasSubstr(fmt::format("Error: append baseline for {}: ", id(s1))));
    EXPECT_THAT(r.err, ::testing::Not(HasSubstr(ghost_line)));
  }
  EXPECT_EQ(dd::read_file(coldelta()), s2_frame);
  EXPECT_EQ(dd::read_file(manifest()), manifest_text({id(s2)}));

  // s1's rows cannot be read while s2's snapshot may still be on its way.
  fs::remove(coldelta());
  fs::remove(manifest());
  dd::RecordStore(data_).put(sheet::entry_key(s1, rows[1].id), {0xF1, 0xD0, 0x05});
  auto r = migrate(ws);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, fmt::format("  ✓ {}: 0 entrie(s) baselined\n", id(s2)));
  EXPECT_THAT(r.err, HasSubstr(fmt::format("Error: read row-major entries for {}\n", id(s1))));
  EXPECT_THAT(r.err, ::testing::Not(HasSubstr(ghost_line)));
  EXPECT_EQ(dd::read_file(coldelta()), s2_frame);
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

// Every single-bit flip of every frame's length in a small migrated log: opening the log must not
// take the damage for a torn tail and cut it. Every flip is refused as corruption with the log left
// as it was: a shorter length fails its frame's checksum, and a longer one, even on the last frame,
// leaves the bytes after its header matching it or valid frames after it. Each flip is opened
// through the log's own handle; the commands, which open it the same way, run on the lowest and
// the highest bit of each frame (a program start per flip would make this test the suite's
// slowest by far).
TEST_F(MigrateE2eTest, EveryLengthBitFlipIsDamageNotATornTail) {
  const auto s3 = dd::sheet_id(3);
  {
    dd::RecordStore store(data_);
    const auto sheet3 = dd::sample_sheet(s3, ws);
    store.put_sheet(sheet3);
    store.put_entries(s3, {dd::sample_entry(sheet3, 4), dd::sample_entry(sheet3, 5)});
    store.put_workspace_index(ws, {s2, s1, s3});
  }
  ASSERT_EQ(migrate(ws).status, 0);
  const std::string log = dd::read_file(coldelta());
  std::vector<size_t> offsets;
  for (size_t at = 0; at < log.size();) {
    offsets.push_back(at);
    at += platform::frame::kHeaderSize +
          platform::frame::decode_header(reinterpret_cast<const uint8_t*>(log.data()) + at).length;
  }
  ASSERT_EQ(offsets.size(), 3u);
  const std::string refused =
      "Error: open ColumnDelta WAL\n\nCaused by:\n    columnar wal corruption at data/coldelta: ";
  for (size_t k = 0; k < offsets.size(); ++k) {
    for (int bit = 0; bit < 32; ++bit) {
      SCOPED_TRACE(::testing::Message() << "frame " << k << " bit " << bit);
      std::string damaged = log;
      damaged[offsets[k] + bit / 8] ^= static_cast<char>(1 << (bit % 8));
      dd::write_file(coldelta(), damaged);
      {
        auto opened = columnar::ColumnWal::open(data_);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().kind(), columnar::ColumnError::Kind::WalCorruption)
            << opened.error().message();
        EXPECT_EQ(dd::read_file(coldelta()), damaged);
      }
      if (bit != 0 && bit != 31) continue;
      auto m = migrate(ws);  // every sheet is done: the log is only opened
      EXPECT_EQ(m.status, 1) << m;
      EXPECT_EQ(m.out, "");
      EXPECT_THAT(m.err, HasSubstr(refused));
      EXPECT_EQ(dd::read_file(coldelta()), damaged);
      auto r = reverse_export({"--sheet", id(s3)});
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, "");
      EXPECT_THAT(r.err, HasSubstr(refused));
      EXPECT_EQ(dd::read_file(coldelta()), damaged);
    }
  }
}

// A whole last frame that fails its checksum, or a log of zeros, is damage: migrate refuses it,
// names the offset, and appends nothing behind it (no snapshot every replay would stop short of),
// nor records a sheet in its manifest.
TEST_F(MigrateE2eTest, DamageAtTheEndIsRefusedAndNothingIsAppendedBehindIt) {
  ASSERT_EQ(migrate(ws, {"--sheet", id(s2)}).status, 0);
  const std::string sound = dd::read_file(coldelta());
  const std::string manifest_before = dd::read_file(manifest());
  std::string bad_crc = sound;
  bad_crc.back() ^= 0x01;
  const auto payload =
      std::span(reinterpret_cast<const uint8_t*>(sound.data()) + 8, sound.size() - 8);
  struct Case {
    std::string name, bytes, detail;
  };
  const Case cases[] = {
      {"a whole last frame failing its checksum", bad_crc,
       fmt::format("crc mismatch at offset 0: expected {:08x}, got {:08x}",
                   platform::crc32(payload),
                   platform::crc32(std::span(reinterpret_cast<const uint8_t*>(bad_crc.data()) + 8,
                                             bad_crc.size() - 8)))},
      {"a log of zeros", std::string(64, '\0'), "decode failed at offset 0: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dd::write_file(coldelta(), c.bytes);
    auto r = migrate(ws);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr("columnar wal corruption at data/coldelta: " + c.detail));
    EXPECT_EQ(dd::read_file(coldelta()), c.bytes);
    EXPECT_EQ(dd::read_file(manifest()), manifest_before);
  }
}

// A data directory copied with `cp -al` shares its logs with the original: every command that
// opens a log refuses it, naming the file and the copy that shares it, and changes nothing in
// either copy (a torn tail stays, nothing is appended).
TEST_F(MigrateE2eTest, LogsSharedWithAHardLinkedCopyAreRefused) {
  ASSERT_EQ(migrate(ws, {"--sheet", id(s2)}).status, 0);
  const std::string torn = dd::frame_of(R{R::SoftDelete{s1, rows[0].id, 1}}).substr(0, 12);
  dd::write_file(coldelta(), dd::read_file(coldelta()) + torn);
  const fs::path copy = cwd() / "copy";
  fs::create_directories(copy / "wal");
  fs::create_hard_link(coldelta(), copy / "coldelta");
  fs::create_hard_link(wal_bin(), copy / "wal" / "wal.bin");
  const std::string log = dd::read_file(coldelta()), records = dd::read_file(wal_bin());
  const std::string shared =
      "has 2 hard links: a copy made with `cp -al` shares its files with "
      "the original, and changing it would change the original too (copy "
      "with `cp -a`)";
  struct Case {
    std::vector<std::string> args;
    std::string file;
  };
  const Case cases[] = {
      {{"store", "check", "--data-dir", "data"}, "data/wal/wal.bin"},
      {{"columnar", "reverse-export", "--data-dir", "data", "--all", "--dry-run"}, "data/coldelta"},
      {{"columnar", "migrate", "--data-dir", "data", "--workspace", ws.to_string()}, "data/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    EXPECT_THAT(r.err, HasSubstr(c.file));
    EXPECT_THAT(r.err, HasSubstr(shared));
    EXPECT_EQ(dd::read_file(coldelta()), log);
    EXPECT_EQ(dd::read_file(wal_bin()), records);
  }
}

// A symbolic link planted at either log's name, leading out of the data directory: every command
// that opens that log refuses it, naming the path, and the file it leads to keeps its bytes.
TEST_F(MigrateE2eTest, LinksAtTheLogsAreRefusedAndTheirTargetsKeepTheirBytes) {
  const std::string outside = "bytes of a file outside the data directory, not a frame log\n";
  const fs::path target = cwd() / "outside";
  struct Command {
    std::vector<std::string> args;
    std::string err;  // empty: the command does not open that log and succeeds
  };
  struct Case {
    std::string name;
    fs::path link;
    std::vector<Command> commands;
  };
  const std::string wal_link = "io error at data/wal/wal.bin: is a symbolic link; not followed";
  const std::string log_link = "columnar wal io at data/coldelta: is a symbolic link; not followed";
  const Case cases[] = {
      {"wal.bin",
       wal_bin(),
       {{{"store", "check", "--data-dir", "data"},
         "Error: open memory store\n\nCaused by:\n    0: " + wal_link +
             "\n    1: is a symbolic link; not followed\n"},
        {{"columnar", "migrate", "--data-dir", "data", "--workspace", ws.to_string()},
         "Error: open memory store\n\nCaused by:\n    0: " + wal_link +
             "\n    1: is a symbolic link; not followed\n"},
        {{"columnar", "reverse-export", "--data-dir", "data", "--sheet", id(s1)},
         "Error: open memory store\n\nCaused by:\n    0: " + wal_link +
             "\n    1: is a symbolic link; not followed\n"}}},
      {"coldelta",
       coldelta(),
       {{{"columnar", "reverse-export", "--data-dir", "data", "--all", "--dry-run"},
         "Error: replay ColumnDelta WAL to enumerate sheets\n\nCaused by:\n    0: " + log_link +
             "\n    1: is a symbolic link; not followed\n"},
        {{"columnar", "reverse-export", "--data-dir", "data", "--sheet", id(s1)},
         "Error: open ColumnDelta WAL\n\nCaused by:\n    0: " + log_link +
             "\n    1: is a symbolic link; not followed\n"},
        {{"columnar", "migrate", "--data-dir", "data", "--workspace", ws.to_string()},
         "Error: open ColumnDelta WAL\n\nCaused by:\n    0: " + log_link +
             "\n    1: is a symbolic link; not followed\n"},
        {{"store", "check", "--data-dir", "data"}, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = fs::exists(c.link) ? dd::read_file(c.link) : "";
    fs::remove(c.link);
    dd::write_file(target, outside);
    fs::create_symlink(target, c.link);
    for (const Command& command : c.commands) {
      SCOPED_TRACE(command.args[0] + " " + command.args[1]);
      auto r = run(command.args);
      if (command.err.empty()) {
        EXPECT_EQ(r.status, 0) << r;
      } else {
        EXPECT_EQ(r.status, 1) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, command.err);
      }
      EXPECT_TRUE(fs::is_symlink(c.link));
      EXPECT_EQ(dd::read_file(target), outside);
    }
    fs::remove(c.link);
    if (!before.empty()) dd::write_file(c.link, before);
  }
  EXPECT_FALSE(fs::exists(manifest()));
}

}  // namespace
}  // namespace quorvex::testing
