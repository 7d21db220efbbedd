// `quorvex columnar migrate` when another program appends to the column log while a snapshot frame
// is being written in pieces: the run stops with exit 1, the manifest does not name the sheet, the
// log keeps the other program's record (nothing cut), and every later command refuses the log as
// damaged at the snapshot's frame, a dry run too, rather than cut that record with a torn tail.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "cli/columnar_e2e.hpp"
#include "platform/fs.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
namespace fs = std::filesystem;

class SplitFrameE2eTest : public ColumnarE2eTest {
 protected:
  SplitFrameE2eTest() {
    const sheet::Sheet sheet1 = dd::sample_sheet(s1, ws);
    const sheet::Sheet sheet2 = dd::sample_sheet(s2, ws);
    dd::RecordStore store(data_);
    store.put_sheet(sheet1);
    store.put_sheet(sheet2);
    // A row of 3 MiB of letters: its snapshot goes out as a head and several pieces, so that the
    // frame is unfinished when the other program's record is found inside it.
    auto big = dd::sample_entry(sheet1, 2);
    std::string letters(size_t{3} << 20, 'a');
    uint32_t x = 1;
    for (char& c : letters) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>('a' + (x >> 16) % 26);
    }
    big.values.insert_or_assign(dd::text_col(), types::CellValue::text(std::move(letters)));
    store.put_entries(s1, {dd::sample_entry(sheet1, 1), big});
    store.put_workspace_index(ws, {s2, s1});
  }

  const types::WorkspaceId ws = dd::workspace_id(1);
  const types::SheetId s1 = dd::sheet_id(1), s2 = dd::sheet_id(2);
};

TEST_F(SplitFrameE2eTest, AnotherProgramsAppendInsideTheSnapshotStopsTheRun) {
  ASSERT_EQ(migrate(ws, {"--sheet", s2.to_string()}).status, 0);
  const std::string before = dd::read_file(coldelta());
  const std::string manifest_before = dd::read_file(manifest());
  // Another program's whole record (a server left running, say): once it is in the
  // log, no later open may cut it as part of a torn tail.
  const std::string theirs = dd::frame_of(
      columnar::ColumnWalRecord{columnar::ColumnWalRecord::SoftDelete{s1, dd::entry_id(1), 5}});

  const fs::path fifo = cwd() / "between-pieces";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_env("QUORVEX_TEST_SNAPSHOT_PIECE_FIFO", fifo.string());
  RunResult run;
  std::thread runner([&] {
    run = migrate(ws, {"--sheet", s1.to_string()});
    // A run that ended before its first piece must not leave the test waiting at the FIFO.
    platform::fs::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  });
  {
    // Returns once the run waits after the frame's head; it goes on when this closes.
    platform::fs::UniqueFd paused(::open(fifo.c_str(), O_WRONLY));
    EXPECT_GE(paused.get(), 0);
    platform::fs::UniqueFd log(::open(coldelta().c_str(), O_WRONLY | O_APPEND));
    ASSERT_GE(log.get(), 0);
    ASSERT_EQ(::write(log.get(), theirs.data(), theirs.size()),
              static_cast<ssize_t>(theirs.size()));
  }
  runner.join();
  unset_env("QUORVEX_TEST_SNAPSHOT_PIECE_FIFO");

  EXPECT_EQ(run.status, 1) << run;
  EXPECT_EQ(run.out, "");
  EXPECT_THAT(run.err, HasSubstr(fmt::format(
                           "Error: append baseline for {}: columnar wal io at {}: another "
                           "program wrote to this log while this process was writing the "
                           "frame at offset {}",
                           s1.to_string(), (fs::path(rel_) / "coldelta").string(), before.size())));
  EXPECT_THAT(run.err, HasSubstr("nothing was cut"));
  EXPECT_THAT(run.err, HasSubstr(fmt::format(
                           "the frame's head at offset {} now states an empty frame that fails "
                           "its checksum",
                           before.size())));
  EXPECT_EQ(dd::read_file(manifest()), manifest_before);
  // The frame's head, marked, then the other program's record, then the snapshot's next piece.
  const std::string after = dd::read_file(coldelta());
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_EQ(after.substr(before.size(), 8), std::string("\x00\x00\x00\x00\xff\xff\xff\xff", 8));
  const size_t at = after.find(theirs, before.size());
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(after.size(), at + theirs.size());

  // Every later command finds a whole frame failing its checksum: damage, refused, with nothing
  // cut or appended behind it; a dry run that lists the log as well.
  const std::string damage = fmt::format(
      "columnar wal corruption at {}: crc mismatch at offset {}: expected ffffffff, "
      "got 00000000",
      (fs::path(rel_) / "coldelta").string(), before.size());
  auto listing = reverse_export({"--all", "--dry-run"});
  EXPECT_EQ(listing.status, 1) << listing;
  EXPECT_EQ(listing.out, "");
  EXPECT_THAT(listing.err, HasSubstr("replay ColumnDelta WAL to enumerate sheets"));
  EXPECT_THAT(listing.err, HasSubstr(damage));
  EXPECT_EQ(dd::read_file(coldelta()), after);
  auto rerun = migrate(ws);
  EXPECT_EQ(rerun.status, 1) << rerun;
  EXPECT_THAT(rerun.err, HasSubstr("open ColumnDelta WAL"));
  EXPECT_THAT(rerun.err, HasSubstr(damage));
  EXPECT_EQ(dd::read_file(coldelta()), after);
  EXPECT_EQ(dd::read_file(manifest()), manifest_before);
}

}  // namespace
}  // namespace quorvex::testing
