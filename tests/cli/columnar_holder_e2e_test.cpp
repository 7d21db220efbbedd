// The operator commands on a data directory and their hold on it: a second command started while
// one works on the directory fails at once and touches nothing, unless both only read; migrate
// records each sheet in its manifest as soon as the sheet's snapshot is synced; the first command
// holds the directory for its whole run; reverse-export changes nothing before its listing
// succeeds; a manifest shared through a hard link is refused.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "cli/columnar_e2e.hpp"
#include "platform/fs.hpp"

namespace quorvex::testing {
namespace {

using ::testing::HasSubstr;
using R = columnar::ColumnWalRecord;
namespace fs = std::filesystem;

class HolderE2eTest : public ColumnarE2eTest {
 protected:
  HolderE2eTest() : sheet1(dd::sample_sheet(s1, ws)), sheet2(dd::sample_sheet(s2, ws)) {
    rows = {dd::sample_entry(sheet1, 1), dd::sample_entry(sheet1, 2)};
    dd::RecordStore store(data_);
    store.put_sheet(sheet1);
    store.put_sheet(sheet2);
    store.put_entries(s1, rows);
    store.put_workspace_index(ws, {s2, s1});
  }

  // Every file under the data directory with its content.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(data_)) {
      if (e.is_regular_file())
        out[fs::relative(e.path(), data_).string()] = dd::read_file(e.path());
    }
    return out;
  }

  // A torn tail in each log: any command that opened one to write would cut it.
  void lay_torn_tails() {
    const std::string first = dd::frame_of(R{R::SoftDelete{s1, rows[0].id, 1}});
    const std::string torn = dd::frame_of(R{R::SoftDelete{s1, rows[1].id, 2}});
    dd::write_file(coldelta(), first + torn.substr(0, torn.size() - 3));
    dd::append_file(wal_bin(), "\x05\x00\x00");
  }

  // What a command refused beside a holder prints.
  std::string busy_message() const {
    return fmt::format(
        "Error: data directory `{}` is busy: another quorvex command is working on it; run this "
        "one once that one has finished\n",
        rel_);
  }

  const types::WorkspaceId ws = dd::workspace_id(1);
  const types::SheetId s1 = dd::sheet_id(1), s2 = dd::sheet_id(2);
  sheet::Sheet sheet1, sheet2;
  std::vector<sheet::Entry> rows;
};

// While another command holds the data directory (here the test itself, through its own open
// description of the directory, as a second process would), every operator command that opens
// its logs fails at once, names the directory, reads and changes nothing; dry runs included, which
// take the directory's lock too where they can. Once the holder lets go, the same command runs.
TEST_F(HolderE2eTest, ASecondCommandFailsAtOnceAndTouchesNothing) {
  lay_torn_tails();
  const auto before = contents();
  const std::string busy = busy_message();
  const std::vector<std::vector<std::string>> commands = {
      {"store", "check", "--data-dir", rel_},
      {"columnar", "migrate", "--data-dir", rel_, "--workspace", ws.to_string()},
      {"columnar", "migrate", "--data-dir", rel_, "--workspace", ws.to_string(), "--dry-run"},
      {"columnar", "reverse-export", "--data-dir", rel_, "--all"},
      {"columnar", "reverse-export", "--data-dir", rel_, "--all", "--dry-run"},
      {"columnar", "reverse-export", "--data-dir", rel_, "--sheet", s1.to_string()},
  };
  {
    platform::fs::UniqueFd holder(::open(data_.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
    for (const auto& args : commands) {
      SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
      auto r = run(args);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, busy);
      EXPECT_EQ(contents(), before);
    }
  }
  auto r = run({"store", "check", "--data-dir", rel_});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_NE(contents(), before);  // the torn tail of the record log is cut now
}

// A command that only reads holds the directory shared: beside another reader (here the test's own
// shared lock, as a second dry run would hold it) both dry runs run, and change nothing; every
// command that writes is refused as busy until the reader lets go.
TEST_F(HolderE2eTest, ReadersRunSideBySideAndKeepWritersOut) {
  lay_torn_tails();
  const auto before = contents();
  const std::string busy = busy_message();
  struct Case {
    std::vector<std::string> args;
    bool reads;
  };
  const Case cases[] = {
      {{"columnar", "migrate", "--data-dir", rel_, "--workspace", ws.to_string(), "--dry-run"},
       true},
      {{"columnar", "reverse-export", "--data-dir", rel_, "--all", "--dry-run"}, true},
      {{"store", "check", "--data-dir", rel_}, false},
      {{"columnar", "migrate", "--data-dir", rel_, "--workspace", ws.to_string()}, false},
      {{"columnar", "reverse-export", "--data-dir", rel_, "--all"}, false},
  };
  platform::fs::UniqueFd reader(::open(data_.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_EQ(::flock(reader.get(), LOCK_SH | LOCK_NB), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(c.args, " ")));
    auto r = run(c.args);
    if (c.reads) {
      EXPECT_EQ(r.status, 0) << r;
      EXPECT_THAT(r.err, ::testing::Not(HasSubstr("busy")));
    } else {
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, busy);
    }
    EXPECT_EQ(contents(), before);
  }
}

// The first command holds the data directory for its whole run, not only while it opens the logs:
// with `columnar migrate` held inside its run (at the pause between its sheets, its first snapshot
// in flight), every second command is refused at once; released, the first one completes.
TEST_F(HolderE2eTest, TheFirstCommandHoldsTheDirectoryForItsWholeRun) {
  const fs::path fifo = cwd() / "pause";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_env("QUORVEX_TEST_MIGRATE_PAUSE_FIFO", fifo.string());
  RunResult first;
  std::thread runner([&] {
    first = migrate(ws);
    // A run that ended without reaching the pause must not leave the test waiting for it: this
    // open lets the test's open of the FIFO return.
    platform::fs::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  });
  {
    // Returns once the run has opened the FIFO at its pause; the run waits there until closed.
    platform::fs::UniqueFd paused(::open(fifo.c_str(), O_WRONLY));
    EXPECT_GE(paused.get(), 0);
    const std::string busy = busy_message();
    const std::vector<std::vector<std::string>> seconds = {
        {"store", "check", "--data-dir", rel_},
        {"columnar", "reverse-export", "--data-dir", rel_, "--all", "--dry-run"},
        {"columnar", "migrate", "--data-dir", rel_, "--workspace", ws.to_string()},
    };
    for (const auto& args : seconds) {
      SCOPED_TRACE(fmt::format("{}", fmt::join(args, " ")));
      auto r = run(args);
      EXPECT_EQ(r.status, 1) << r;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, busy);
    }
  }
  runner.join();
  unset_env("QUORVEX_TEST_MIGRATE_PAUSE_FIFO");
  EXPECT_EQ(first.status, 0) << first;
  EXPECT_THAT(first.out, HasSubstr("done: 2 sheet(s) baselined into the ColumnDelta WAL"));
  std::vector<types::SheetId> snapshots;
  for (const auto& rec : log_records()) snapshots.push_back(rec.sheet_id());
  EXPECT_EQ(snapshots, (std::vector<types::SheetId>{s2, s1}));
}

// A sheet's manifest entry is written as soon as its snapshot is synced, not once the next sheet
// has been encoded: a run stopped while it encodes the next sheet has the finished one recorded,
// and the rerun does not append it again.
TEST_F(HolderE2eTest, ARunStoppedInTheNextSheetsEncodeKeepsTheFinishedSheet) {
  const fs::path fifo = cwd() / "pause";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_env("QUORVEX_TEST_MIGRATE_PAUSE_FIFO", fifo.string());
  platform::fs::UniqueFd paused;
  const std::string recorded = fmt::format("\"{}\"", s2.to_string());
  auto stopped = run_interrupted(
      {"columnar", "migrate", "--data-dir", rel_, "--workspace", ws.to_string()}, SIGKILL, [&] {
        // The run waits at the pause once it has opened the FIFO, and stays there while it is
        // held open; then wait for the first sheet's manifest entry.
        if (paused.get() < 0)
          paused = platform::fs::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
        if (paused.get() < 0) return false;
        return fs::exists(manifest()) &&
               dd::read_file(manifest()).find(recorded) != std::string::npos;
      });
  EXPECT_EQ(stopped.status, 128 + SIGKILL) << stopped;
  paused = platform::fs::UniqueFd();
  unset_env("QUORVEX_TEST_MIGRATE_PAUSE_FIFO");

  auto rerun = migrate(ws);
  EXPECT_EQ(rerun.status, 0) << rerun;
  EXPECT_EQ(rerun.out,
            fmt::format("  ✓ {}: 2 entrie(s) baselined\ndone: 1 sheet(s) baselined into the "
                        "ColumnDelta WAL (2 entrie(s)); 1 already done (skipped).\n{}",
                        s1.to_string(), kMigrateAdvice));
  std::vector<types::SheetId> snapshots;
  for (const auto& rec : log_records()) snapshots.push_back(rec.sheet_id());
  EXPECT_EQ(snapshots, (std::vector<types::SheetId>{s2, s1}));
  // No temporary file of the manifest is left behind.
  for (const auto& e : fs::directory_iterator(data_)) {
    EXPECT_THAT(e.path().filename().string(), ::testing::Not(HasSubstr(".tmp"))) << e.path();
  }
}

// With --all the record store may be opened while the column log is listed, but a listing that
// fails must leave the record log as it was: its torn tail is not cut.
TEST_F(HolderE2eTest, AFailedListingLeavesTheRecordLogsTornTail) {
  const std::string first = dd::frame_of(R{R::SoftDelete{s1, rows[0].id, 1}});
  std::string damaged = dd::frame_of(R{R::SoftDelete{s1, rows[1].id, 2}});
  damaged[5] ^= 0x01;  // a whole frame whose checksum fails
  dd::write_file(coldelta(), first + damaged + first);
  dd::append_file(wal_bin(), "\x40\x00\x00\x00\x00\x00\x00\x00partial");
  const auto before = contents();
  auto r = reverse_export({"--all"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("replay ColumnDelta WAL to enumerate sheets"));
  EXPECT_EQ(contents(), before);
}

// A manifest that is a second name of a file elsewhere (a copy made with `cp -al`) is refused
// before anything is appended: the copy's runs would otherwise change the original's files.
TEST_F(HolderE2eTest, AHardLinkedManifestIsRefused) {
  const fs::path elsewhere = cwd() / "original-manifest.json";
  dd::write_file(elsewhere, "{\"version\": 1, \"completed\": []}");
  fs::create_hard_link(elsewhere, manifest());
  auto r = migrate(ws);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err,
              HasSubstr(fmt::format("read manifest {}/columnar-migrate-manifest.json", rel_)));
  EXPECT_THAT(r.err, HasSubstr("`cp -al`"));
  EXPECT_THAT(r.err, HasSubstr("`cp -a`"));
  EXPECT_FALSE(fs::exists(coldelta()));
  EXPECT_EQ(dd::read_file(elsewhere), "{\"version\": 1, \"completed\": []}");
}

}  // namespace
}  // namespace quorvex::testing
