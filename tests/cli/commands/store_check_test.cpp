#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands/columnar.hpp"
#include "cli/commands/store.hpp"
#include "columnar/wal.hpp"
#include "platform/frame.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "support/datadir_fixture.hpp"
#include "support/read_only.hpp"
#include "support/run_cli.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::cli::commands {
namespace {

namespace fx = testing::store_fixture;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct Run {
  platform::Result<void> result;
  std::string out;
  std::string err;
};

Run check(const fs::path& data_dir) {
  char* buf = nullptr;
  size_t len = 0;
  std::FILE* out = open_memstream(&buf, &len);
  platform::log::set_filter("warn");
  ::testing::internal::CaptureStderr();
  auto result = run_store_check(data_dir, out);
  std::string err = ::testing::internal::GetCapturedStderr();
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return {std::move(result), std::move(text), std::move(err)};
}

std::string report(const fs::path& dir, uint64_t keys, uint64_t bytes) {
  return fmt::format(
      "ok: store opens cleanly\n  data_dir  = {}\n  num_keys  = {}\n  wal_bytes = {}\n",
      dir.string(), keys, bytes);
}

class StoreCheckTest : public ::testing::Test {
 protected:
  void SetUp() override { data_.root = dir_ / "data"; }
  testing::TempDir dir_;
  fx::DataDir data_;
};

TEST_F(StoreCheckTest, MissingDirectoryFailsAndCreatesNothing) {
  auto run = check(data_.root);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().chain(),
            std::vector<std::string>{
                fmt::format("data directory `{}` does not exist", data_.root.string())});
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists(data_.root));
}

TEST_F(StoreCheckTest, EmptyDirectoryReportsZeroAndLaysOutTheStore) {
  fs::create_directories(data_.root);
  auto run = check(data_.root);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out, report(data_.root, 0, 0));
  EXPECT_TRUE(fs::is_directory(data_.oss()));
  EXPECT_TRUE(fs::is_regular_file(data_.wal_file()));
  EXPECT_EQ(fs::file_size(data_.wal_file()), 0u);
}

TEST_F(StoreCheckTest, RelativePathIsPrintedUnchanged) {
  fs::create_directories(data_.root);
  auto cwd = fs::current_path();
  fs::current_path(dir_.path());
  auto run = check("data");
  fs::current_path(cwd);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.out, report("data", 0, 0));
}

TEST_F(StoreCheckTest, CountsSnapshotAndLogKeysAndAgainTheSame) {
  std::string data =
      fx::zstd(fx::sheet_blob(fx::kSheetA, {{"entries", "e1", "a"}, {"entries", "e2", "b"}}));
  data_.write_object("snap/s1.zst", data);
  data_.write_object(
      "manifest-0001.json",
      fx::manifest_json(
          "s1", {fx::file_entry_json("snap/s1.zst", data, fx::sheet_kind_json(fx::kSheetA))}));
  std::string log = fx::frame(fx::put_record(fx::metadata_key("sheets", "x"), "v")) +
                    fx::frame(fx::delete_record(fx::sheet_key(fx::kSheetA, "entries", "e1")));
  data_.write_wal(log);
  auto first = check(data_.root);
  ASSERT_TRUE(first.result) << first.result.error().message();
  EXPECT_EQ(first.out, report(data_.root, 2, log.size()));
  EXPECT_EQ(check(data_.root).out, first.out);
}

TEST_F(StoreCheckTest, TornPayloadWarnsAndReportsTheCutLength) {
  std::string good = fx::frame(fx::put_record(fx::metadata_key("n", "k"), "v"));
  std::string next = fx::frame(fx::checkpoint_record("c"));
  data_.write_wal(good + next.substr(0, next.size() - 1));
  auto run = check(data_.root);
  ASSERT_TRUE(run.result);
  EXPECT_THAT(run.err, HasSubstr("WAL has torn tail; truncating"));
  EXPECT_EQ(run.out, report(data_.root, 1, good.size()));

  data_.write_wal(good + next.substr(0, 5));
  run = check(data_.root);
  ASSERT_TRUE(run.result);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, report(data_.root, 1, good.size()));
}

// A data directory on a file system that locks nothing (ENOLCK) is not locked: one warning says
// so, and the check goes on.
TEST_F(StoreCheckTest, ADirectoryThatCannotBeLockedWarnsOnceAndIsChecked) {
  fs::create_directories(data_.root);
  platform::fs::lock_fault_for_test = [] { return ENOLCK; };
  auto run = check(data_.root);
  platform::fs::lock_fault_for_test = nullptr;
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.out, report(data_.root, 0, 0));
  EXPECT_EQ(run.err, fmt::format("warning: data directory `{}` is not locked: its file system "
                                 "refused the lock (No locks available (os error 37)); another "
                                 "quorvex command could work on it at the same time\n",
                                 data_.root.string()));
}

// A log that another program (a server left running) appends to while the check reads it stops
// the check: nothing is cut or appended, only the other program's bytes are added.
TEST_F(StoreCheckTest, ALogThatGrowsWhileReadStopsTheCheck) {
  const std::string good = fx::frame(fx::put_record(fx::metadata_key("n", "k"), "v"));
  const std::string next = fx::frame(fx::checkpoint_record("c"));
  const std::string read = good + next.substr(0, next.size() - 1);
  const std::string more = next.substr(next.size() - 1) + good;
  data_.write_wal(read);
  platform::frame::before_tail_cut_for_test = [&] {
    int fd = ::open(data_.wal_file().c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
  };
  auto run = check(data_.root);
  platform::frame::before_tail_cut_for_test = nullptr;
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().chain(),
            (std::vector<std::string>{
                "open memory store",
                fmt::format("io error at {}: the log changed while it was read: another program "
                            "(a running server, say) may be writing it; nothing was cut or "
                            "appended",
                            data_.wal_file().string()),
                "the log changed while it was read: another program (a running server, say) may "
                "be writing it; nothing was cut or appended"}));
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(testing::read_file(data_.wal_file()), read + more);
}

TEST_F(StoreCheckTest, RegularFileFailsToOpenTheBackend) {
  testing::write_file(data_.root, "not a directory");
  auto run = check(data_.root);
  ASSERT_FALSE(run.result);
  const auto& chain = run.result.error().chain();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], "open local backend");
  EXPECT_EQ(chain[1], fmt::format("io error at {}: {}", data_.oss().string(), chain[2]));
  EXPECT_EQ(run.out, "");
}

TEST_F(StoreCheckTest, CorruptLogFailsToOpenTheStore) {
  std::string a = fx::frame(fx::checkpoint_record("a"));
  std::string b = fx::frame(fx::checkpoint_record("b"));
  uint32_t stored = fx::crc(b.substr(8));
  b[10] = 'c';
  data_.write_wal(a + b);
  auto run = check(data_.root);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(
      run.result.error().chain(),
      (std::vector<std::string>{
          "open memory store",
          fmt::format("corrupt wal at {}: crc mismatch at offset {}: expected {:08x}, got {:08x}",
                      data_.wal_file().string(), a.size(), stored, fx::crc(b.substr(8)))}));
  EXPECT_EQ(run.out, "");
}

TEST_F(StoreCheckTest, MissingSnapshotFileFailsToOpenTheStore) {
  data_.write_object(
      "manifest-1",
      fx::manifest_json("s", {fx::file_entry_json("gone.zst", "", fx::metadata_kind_json())}));
  auto run = check(data_.root);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(
      run.result.error().chain(),
      (std::vector<std::string>{
          "open memory store",
          "snapshot inconsistent: manifest references gone.zst but it's missing from backend"}));
}

// An operator command on a data directory whose `flock` needs a descriptor open for writing (NFS):
// the command holds the directory through its lock file, without a warning, and a second command
// meanwhile is refused as busy before it reads or changes anything.
class DataDirLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_.root = dir_ / "data";
    fs::create_directories(data_.root);
    platform::fs::lock_fault_for_test = [] { return EBADF; };
  }
  void TearDown() override { platform::fs::lock_fault_for_test = nullptr; }

  testing::TempDir dir_;
  fx::DataDir data_;
};

TEST_F(DataDirLockTest, ACommandHoldsTheDirectoryThroughItsLockFile) {
  auto run = check(data_.root);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, ::testing::StartsWith("ok: store opens cleanly\n"));
  EXPECT_TRUE(fs::is_regular_file(data_.root / std::string(platform::fs::kDirectoryLockFile)));
  // Released at its end: the next command holds it in turn.
  auto next = check(data_.root);
  ASSERT_TRUE(next.result) << next.result.error().message();
  EXPECT_EQ(next.err, "");
}

TEST_F(DataDirLockTest, ASecondCommandIsRefusedWhileTheFirstHoldsTheLockFile) {
  auto first = platform::fs::lock_directory(data_.root);
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(first->held);
  auto second = check(data_.root);
  ASSERT_FALSE(second.result);
  EXPECT_EQ(second.result.error().message(),
            fmt::format("data directory `{}` is busy: another quorvex command is working on it; "
                        "run this one once that one has finished",
                        data_.root.string()));
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  // Refused before the store was opened: nothing was made in the directory.
  EXPECT_FALSE(fs::exists(data_.wal_dir()));
  EXPECT_FALSE(fs::exists(data_.oss()));
}

// A lock file that another user made, on a file system where the lock goes through it (NFS): the
// commands are run as an unprivileged user in a child process. A command that only reads runs as
// it runs where the directory itself can be locked, with one warning naming the lock file and its
// owner, and changes nothing: a torn tail in either log is left as it is, and said to be what a
// command that writes would cut. A command that writes is refused before it reads or changes
// anything, with a message naming the lock file, its owner and what to do next.
class LockFileOfAnotherUserTest : public ::testing::Test {
 protected:
  static constexpr uid_t kUser = 65534;
  static constexpr gid_t kGroup = 65534;

  struct Ran {
    int status = -1;      // 0: the command succeeded, 1: it failed, 77: the user could not be taken
    std::string message;  // the failure's message
    std::string out;
    std::string err;
  };

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::permissions(dir_.path(), fs::perms(0755));
    data_ = dir_ / "data";
    fs::create_directories(data_);
  }
  void TearDown() override { platform::fs::lock_fault_for_test = nullptr; }

  // Runs `command` as `kUser` in a child process, the directory's `flock` failing with EBADF
  // when `through_lock_file`.
  Ran run_as_user(const std::function<platform::Result<void>()>& command, bool through_lock_file) {
    platform::fs::lock_fault_for_test = [through_lock_file] {
      return through_lock_file ? EBADF : 0;
    };
    int out[2], err[2], result[2];
    EXPECT_EQ(::pipe(out), 0);
    EXPECT_EQ(::pipe(err), 0);
    EXPECT_EQ(::pipe(result), 0);
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = ::fork();
    if (child == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (::setgroups(0, nullptr) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) {
        _exit(77);
      }
      platform::log::set_filter("warn");
      auto r = command();
      std::fflush(stdout);
      std::fflush(stderr);
      const std::string message = r ? "" : r.error().message();
      (void)!::write(result[1], message.data(), message.size());
      _exit(r ? 0 : 1);
    }
    ::close(out[1]);
    ::close(err[1]);
    ::close(result[1]);
    Ran ran;
    auto drain = [](int fd) {
      std::string text;
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, n);
      ::close(fd);
      return text;
    };
    ran.out = drain(out[0]);
    ran.err = drain(err[0]);
    ran.message = drain(result[0]);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    platform::fs::lock_fault_for_test = nullptr;
    return ran;
  }

  // `text` with the time stamp that begins each log line taken out, for comparing two runs' logs.
  static std::string untimed(const std::string& text) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      end = end == std::string::npos ? text.size() : end + 1;
      std::string line = text.substr(at, end - at);
      if (size_t warn = line.find(" WARN ");
          warn != std::string::npos && line[0] >= '0' && line[0] <= '9') {
        line.erase(0, warn);
      }
      out += line;
      at = end;
    }
    return out;
  }

  // The lock file, made by root with `mode`.
  fs::path make_lock_file(mode_t mode) {
    const fs::path lock = data_ / std::string(platform::fs::kDirectoryLockFile);
    testing::write_file(lock, "");
    EXPECT_EQ(::chmod(lock.c_str(), mode), 0);
    return lock;
  }

  testing::TempDir dir_;
  fs::path data_;
};

TEST_F(LockFileOfAnotherUserTest, ACommandThatReadsRunsWithAWarningOneThatWritesIsRefused) {
  namespace g = grammar::columnar;
  namespace dd = testing::datadir;
  const types::SheetId sheet = dd::sheet_id(1);
  struct Setup {
    const char* name;
    mode_t lock_mode;  // 0: no lock file
    bool dir_is_users;
    std::string warning;  // after "warning: data directory `{data}` "
    std::string refusal;  // after "data directory `{data}` cannot be locked: "
  };
  const std::string lock = (data_ / std::string(platform::fs::kDirectoryLockFile)).string();
  const std::string denied = "Permission denied (os error 13)";
  const std::string theirs = fmt::format(
      "its lock file `{}` belongs to user `root` and this user cannot open it for writing ({})",
      lock, denied);
  const std::string writes = "This command writes to the directory and needs its lock; next: ";
  const std::string ask_owner = fmt::format(
      "have user `root` (or an administrator) let the users who write the directory write to "
      "`{}`, or remove it while no quorvex command works on the directory (the next command "
      "makes it anew for them)",
      lock);
  const Setup setups[] = {
      {"a lock file this user may read", 0644, true,
       fmt::format("is locked for reading only: {}; this command only reads, so it goes on, and "
                   "commands that write are kept out until it ends\n",
                   theirs),
       fmt::format("{}. {}{}", theirs, writes, ask_owner)},
      {"a lock file this user may not read", 0600, true,
       fmt::format("is not locked: {}; this command only reads, so it goes on, but another "
                   "quorvex command could change the directory meanwhile\n",
                   theirs),
       fmt::format("{}. {}{}", theirs, writes, ask_owner)},
      {"no lock file, in a directory this user may only read", 0, false,
       fmt::format("is not locked: its lock file `{}` does not exist and this user cannot make "
                   "it ({}) in the directory, which belongs to user `root`; this command only "
                   "reads, so it goes on, but another quorvex command could change the "
                   "directory meanwhile\n",
                   lock, denied),
       fmt::format("its lock file `{}` does not exist and this user cannot make it ({}) in the "
                   "directory, which belongs to user `root`. {}run it as a user who may write "
                   "the directory",
                   lock, denied, writes)},
  };
  struct Command {
    const char* name;
    bool reads;
    std::function<platform::Result<void>()> run;
  };
  const fs::path data = data_;
  const Command commands[] = {
      {"reverse-export --all --dry-run", true,
       [data] {
         return columnar::reverse_export(g::ReverseExportArgs{data, std::nullopt, true, true});
       }},
      {"migrate --dry-run", true,
       [data] {
         return columnar::migrate(
             g::MigrateArgs{data, dd::workspace_id(1).to_string(), std::nullopt, false, true});
       }},
      {"store check", false,
       [data] {
         std::FILE* out = ::fdopen(::dup(1), "w");
         auto r = run_store_check(data, out);
         std::fclose(out);
         return r;
       }},
      {"reverse-export --all", false,
       [data] {
         return columnar::reverse_export(g::ReverseExportArgs{data, std::nullopt, true, false});
       }},
  };
  const std::string log = dd::frame_of(quorvex::columnar::ColumnWalRecord{
      quorvex::columnar::ColumnWalRecord::SoftDelete{sheet, dd::entry_id(1), 1}});
  // Each log with a torn tail: a frame whose payload is cut short (another command's frame in
  // flight, say). Any open that cut it would change the file.
  const std::string torn_coldelta = log + log.substr(0, log.size() - 2);
  const std::string record = fx::frame(fx::put_record(fx::metadata_key("ns", "k"), "v"));
  const std::string torn_wal = record + record.substr(0, record.size() - 1);
  const fs::path wal_bin = data_ / "wal" / "wal.bin";
  // What a command that only reads says of each torn tail, as it ends its line.
  const std::string coldelta_left = fmt::format(
      "quorvex_columnar::wal: ColumnDelta WAL has torn tail; not truncating: this command only "
      "reads, and a command that writes would truncate it path={} good_offset={} len={}\n",
      (data_ / "coldelta").string(), log.size(), torn_coldelta.size());
  const std::string wal_left = fmt::format(
      "quorvex_store::wal: WAL has torn tail; not truncating: this command only reads, and a "
      "command that writes would truncate it path={} good_offset={} len={}\n",
      wal_bin.string(), record.size(), torn_wal.size());
  for (const Setup& setup : setups) {
    for (const Command& command : commands) {
      SCOPED_TRACE(::testing::Message() << setup.name << ": " << command.name);
      fs::remove_all(data_);
      fs::create_directories(data_);
      testing::write_file(data_ / "coldelta", torn_coldelta);
      fs::create_directories(wal_bin.parent_path());
      testing::write_file(wal_bin, torn_wal);
      testing::make_writable(data_);
      if (setup.dir_is_users) {
        ASSERT_EQ(::chown(data_.c_str(), kUser, kGroup), 0);
        ASSERT_EQ(::chown((data_ / "coldelta").c_str(), kUser, kGroup), 0);
      }
      if (setup.lock_mode != 0) make_lock_file(setup.lock_mode);
      const auto before = testing::names_in(data_);
      const auto logs_before = testing::tree_state(data_);
      Ran ran = run_as_user(command.run, true);
      if (ran.status == 77) GTEST_SKIP() << "cannot act as user " << kUser;
      if (!command.reads) {
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.message, fmt::format("data directory `{}` cannot be locked: {}",
                                           data_.string(), setup.refusal));
        EXPECT_EQ(ran.out, "");
        EXPECT_EQ(ran.err, "");
        // Refused before anything was read or made.
        EXPECT_EQ(testing::names_in(data_), before);
        EXPECT_EQ(testing::tree_state(data_), logs_before);
        continue;
      }
      // As where the directory itself is locked, with the warning first, and nothing changed.
      EXPECT_EQ(testing::tree_state(data_), logs_before);
      Ran local = run_as_user(command.run, false);
      EXPECT_EQ(testing::tree_state(data_), logs_before);
      EXPECT_EQ(ran.status, local.status) << ran.message;
      EXPECT_EQ(ran.message, local.message);
      EXPECT_EQ(ran.out, local.out);
      EXPECT_EQ(untimed(ran.err),
                fmt::format("warning: data directory `{}` {}", data_.string(), setup.warning) +
                    untimed(local.err));
      // Each log the command opens has its torn tail judged and left, said once.
      EXPECT_THAT(ran.err, HasSubstr(coldelta_left));
      if (std::string_view(command.name).starts_with("migrate")) {
        EXPECT_THAT(ran.err, HasSubstr(wal_left));
      } else {
        EXPECT_THAT(ran.err, Not(HasSubstr(wal_left)));
      }
    }
  }
  // Where this user may write the directory, the listing names the sheet, and a command that
  // writes cuts both torn tails.
  fs::remove_all(data_);
  fs::create_directories(data_);
  testing::write_file(data_ / "coldelta", log);
  ASSERT_EQ(::chown(data_.c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chown((data_ / "coldelta").c_str(), kUser, kGroup), 0);
  make_lock_file(0644);
  Ran ran = run_as_user(commands[0].run, true);
  EXPECT_EQ(ran.status, 0) << ran.message;
  EXPECT_EQ(ran.out, fmt::format("dry-run: would reverse-export sheet {}\n"
                                 "dry-run: 1 sheet(s) would be reverse-exported (no row-major "
                                 "written)\n",
                                 sheet.to_string()));
  testing::write_file(data_ / "coldelta", torn_coldelta);
  fs::create_directories(wal_bin.parent_path());
  testing::write_file(wal_bin, torn_wal);
  ASSERT_EQ(::chown((data_ / "coldelta").c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chown(wal_bin.parent_path().c_str(), kUser, kGroup), 0);
  ASSERT_EQ(::chown(wal_bin.c_str(), kUser, kGroup), 0);
  ran = run_as_user(commands[2].run, false);  // store check
  EXPECT_EQ(ran.status, 0) << ran.message;
  EXPECT_EQ(testing::read_file(wal_bin), record);
  EXPECT_EQ(testing::read_file(data_ / "coldelta"), torn_coldelta);
  ran = run_as_user(commands[3].run, false);  // reverse-export --all
  EXPECT_EQ(testing::read_file(data_ / "coldelta"), log);
}

// The case that a command's name could not guard: a dry run beside a command that writes the
// directory. Root's `columnar migrate` holds the data directory and is paused in the middle of its
// snapshot's frame (its head written, its payload not), while a record of another writer is in
// flight at the end of the record log. The other user's dry runs cannot lock the directory (root's
// lock file, mode 0600), so they go on with their warning: they read both logs up to the frames in
// flight, say that a command that writes would cut them there, and leave both logs as they were.
// Resumed, the holder finishes its frame and its run.
TEST_F(LockFileOfAnotherUserTest, DryRunsBesideAHolderPausedMidFrameLeaveBothLogsAsTheyWere) {
  namespace g = grammar::columnar;
  namespace dd = testing::datadir;
  const types::WorkspaceId ws = dd::workspace_id(1);
  const types::SheetId s1 = dd::sheet_id(1), s2 = dd::sheet_id(2);
  {
    dd::RecordStore store(data_);
    const sheet::Sheet sheet1 = dd::sample_sheet(s1, ws), sheet2 = dd::sample_sheet(s2, ws);
    store.put_sheet(sheet1);
    store.put_sheet(sheet2);
    store.put_entries(s1, {dd::sample_entry(sheet1, 1), dd::sample_entry(sheet1, 2)});
    store.put_workspace_index(ws, {s2, s1});
  }
  auto quorvex = [&](const std::vector<std::string>& args,
                     std::map<std::string, std::optional<std::string>> env = {}) {
    testing::RunOptions options;
    options.cwd = dir_.path();
    options.env = std::move(env);
    return testing::run_binary(args, options);
  };
  const std::vector<std::string> migrate = {"columnar", "migrate",     "--data-dir",
                                            "data",     "--workspace", ws.to_string()};
  std::vector<std::string> first = migrate;
  first.insert(first.end(), {"--sheet", s2.to_string()});
  ASSERT_EQ(quorvex(first).status, 0);
  const fs::path coldelta = data_ / "coldelta";
  const fs::path wal_bin = data_ / "wal" / "wal.bin";
  const std::string whole_coldelta = testing::read_file(coldelta);
  const std::string whole_wal = testing::read_file(wal_bin);
  testing::make_writable(data_);
  make_lock_file(0600);

  const fs::path fifo = dir_ / "between-pieces";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  testing::RunResult holder;
  std::thread runner([&] {
    holder = quorvex(migrate, {{"QUORVEX_TEST_SNAPSHOT_PIECE_FIFO", fifo.string()}});
    // A run that ended before its first piece must not leave the test waiting at the FIFO.
    platform::fs::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  });
  Ran listing, plan;
  std::map<std::string, testing::FileState> before, after;
  {
    // Returns once the holder waits after its frame's head; it goes on when this closes.
    platform::fs::UniqueFd paused(::open(fifo.c_str(), O_WRONLY));
    EXPECT_GE(paused.get(), 0);
    // Another writer's record in flight at the end of the record log.
    const std::string record = fx::frame(fx::put_record(fx::metadata_key("ns", "k"), "v"));
    dd::append_file(wal_bin, record.substr(0, record.size() - 1));
    before = testing::tree_state(data_);
    const fs::path data = data_;
    listing = run_as_user(
        [data] {
          return columnar::reverse_export(g::ReverseExportArgs{data, std::nullopt, true, true});
        },
        true);
    plan = run_as_user(
        [data, ws] {
          return columnar::migrate(g::MigrateArgs{data, ws.to_string(), std::nullopt, false, true});
        },
        true);
    after = testing::tree_state(data_);
  }
  runner.join();
  if (listing.status == 77) GTEST_SKIP() << "cannot act as user " << kUser;

  EXPECT_EQ(after, before);
  const std::string head = before.at("coldelta").bytes.substr(whole_coldelta.size());
  ASSERT_GE(head.size(), platform::frame::kHeaderSize);
  const std::string unlocked = fmt::format(
      "warning: data directory `{0}` is not locked: its lock file `{0}/.quorvex-lock` belongs to "
      "user `root` and this user cannot open it for writing (Permission denied (os error 13)); "
      "this command only reads, so it goes on, but another quorvex command could change the "
      "directory meanwhile\n",
      data_.string());
  const std::string coldelta_left = fmt::format(
      " WARN quorvex_columnar::wal: ColumnDelta WAL has torn tail; not truncating: this command "
      "only reads, and a command that writes would truncate it path={} good_offset={} len={}\n",
      coldelta.string(), whole_coldelta.size(), whole_coldelta.size() + head.size());
  const std::string wal_left = fmt::format(
      " WARN quorvex_store::wal: WAL has torn tail; not truncating: this command only reads, and a "
      "command that writes would truncate it path={} good_offset={} len={}\n",
      wal_bin.string(), whole_wal.size(), before.at("wal/wal.bin").size);

  EXPECT_EQ(listing.status, 0) << listing.message;
  EXPECT_EQ(listing.out, fmt::format("dry-run: would reverse-export sheet {}\n"
                                     "dry-run: 1 sheet(s) would be reverse-exported (no row-major "
                                     "written)\n",
                                     s2.to_string()));
  EXPECT_EQ(untimed(listing.err), unlocked + coldelta_left);

  EXPECT_EQ(plan.status, 0) << plan.message;
  EXPECT_EQ(plan.out, fmt::format("dry-run: would migrate sheet {}\n"
                                  "dry-run: 1 sheet(s) would be migrated, 1 already done "
                                  "(skipped)\n",
                                  s1.to_string()));
  EXPECT_EQ(untimed(plan.err), unlocked + wal_left + coldelta_left);

  EXPECT_EQ(holder.status, 0) << holder;
  EXPECT_THAT(holder.out, HasSubstr("done: 1 sheet(s) baselined into the ColumnDelta WAL"));
  auto records = quorvex::columnar::wal::replay(coldelta);
  ASSERT_TRUE(records) << records.error().message();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[1].sheet_id(), s1);
}

}  // namespace
}  // namespace quorvex::cli::commands
