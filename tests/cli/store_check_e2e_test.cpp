// `quorvex store check` through the built binary, on data directories laid out by hand.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/run_cli.hpp"
#include "support/store_fixture.hpp"

namespace quorvex::testing {
namespace {

namespace fx = store_fixture;

// The store lives in `data` under the directory the binary runs in, so tests can name it by
// absolute path or simply as `data`.
class StoreCheckE2eTest : public CliTest {
 protected:
  StoreCheckE2eTest() { data_.root = cwd() / "data"; }
  fx::DataDir data_;
};

TEST_F(StoreCheckE2eTest, ReportsKeysAndLogSizeFromFlagOrEnvironment) {
  // Two puts and a delete of the first key leave one live key, while wal_bytes counts all three
  // frames.
  std::string wal = fx::frame(fx::put_record(fx::metadata_key("ns", "a"), "v1")) +
                    fx::frame(fx::put_record(fx::metadata_key("ns", "b"), "v2")) +
                    fx::frame(fx::delete_record(fx::metadata_key("ns", "a")));
  data_.write_wal(wal);
  std::string expected =
      fmt::format("ok: store opens cleanly\n  data_dir  = {}\n  num_keys  = 1\n  wal_bytes = {}\n",
                  data_.root.string(), wal.size());

  auto by_flag = run({"store", "check", "--data-dir", data_.root.string()});
  EXPECT_EQ(by_flag.status, 0) << by_flag;
  EXPECT_EQ(by_flag.out, expected);
  EXPECT_EQ(by_flag.err, "");

  set_env("QUORVEX_DATA_DIR", data_.root.string());
  auto by_env = run({"store", "check"});
  EXPECT_EQ(by_env.status, 0) << by_env;
  EXPECT_EQ(by_env.out, expected);

  // The variable now names a directory that does not exist, so success shows that the flag takes
  // precedence.
  set_env("QUORVEX_DATA_DIR", "nowhere");
  auto flag_wins = run({"store", "check", "--data-dir", data_.root.string()});
  EXPECT_EQ(flag_wins.status, 0) << flag_wins;
  EXPECT_EQ(flag_wins.out, expected);
}

TEST_F(StoreCheckE2eTest, TornPayloadWarnsOnStandardErrorAndStillReports) {
  std::string good = fx::frame(fx::put_record(fx::metadata_key("ns", "a"), "v1"));
  std::string next = fx::frame(fx::checkpoint_record("c"));
  // Losing two bytes leaves the last frame's header whole and its payload short, which is what a
  // write cut off midway looks like.
  data_.write_wal(good + next.substr(0, next.size() - 2));
  auto r = run({"store", "check", "--data-dir", "data"});
  EXPECT_EQ(r.status, 0) << r;
  // data_dir repeats the argument as given instead of an absolute path, and wal_bytes is the size
  // left once the torn frame is cut.
  EXPECT_EQ(r.out,
            fmt::format(
                "ok: store opens cleanly\n  data_dir  = data\n  num_keys  = 1\n  wal_bytes = {}\n",
                good.size()));
  EXPECT_NE(r.err.find("WAL has torn tail; truncating"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("good_offset=" + std::to_string(good.size())), std::string::npos) << r.err;
}

TEST_F(StoreCheckE2eTest, DamageAndSpecialFilesAreNeverReportedOk) {
  // A flipped high bit in a middle frame's length is damage, not a torn tail: nothing is cut.
  std::string a = fx::frame(fx::put_record(fx::metadata_key("ns", "a"), "v1"));
  std::string b = fx::frame(fx::put_record(fx::metadata_key("ns", "b"), "v2"));
  std::string damaged = a + b + a;
  // Byte 3 of the second frame is the top byte of its little-endian 32-bit length, so 0x40 there
  // adds 2^30. A 40-byte payload would then claim 1'073'741'864 bytes.
  damaged[a.size() + 3] ^= 0x40;
  data_.write_wal(damaged);
  auto r = run({"store", "check", "--data-dir", "data"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // The first offset is where the damaged frame starts. The second is where the intact third frame
  // starts, and finding it is what tells damage from a torn tail. The 8 taken off is the frame
  // header, which the stated length leaves out.
  EXPECT_EQ(r.err, fmt::format("Error: open memory store\n\nCaused by:\n    corrupt wal at "
                               "data/wal/wal.bin: length at offset {} states {} bytes, past the "
                               "end of the file, but valid frames follow from offset {}: the log "
                               "is damaged, not torn\n",
                               a.size(), (b.size() - 8) | 0x4000'0000, a.size() + b.size()));
  // Cutting at the damaged frame would have destroyed the valid one after it, so the file must
  // keep its full size.
  EXPECT_EQ(std::filesystem::file_size(data_.wal_file()), damaged.size());

  // Special files are refused without blocking: a FIFO log, a device log, a FIFO manifest.
  std::filesystem::remove(data_.wal_file());
  // Opening a FIFO for reading normally waits for a writer, so a check that came after a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(data_.wal_file().c_str(), 0600), 0);
  r = run({"store", "check", "--data-dir", "data"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: open memory store\n\nCaused by:\n    0: io error at data/wal/wal.bin: not a "
            "regular file\n    1: not a regular file\n");
  std::filesystem::remove(data_.wal_file());
  // Reading /dev/zero never reaches an end of file, so it has to be refused by file type before
  // its content is read.
  std::filesystem::create_symlink("/dev/zero", data_.wal_file());
  r = run({"store", "check", "--data-dir", "data"});
  EXPECT_EQ(r.status, 1) << r;
  std::filesystem::remove(data_.wal_file());
  std::filesystem::create_directories(data_.oss());
  ASSERT_EQ(::mkfifo((data_.oss() / "manifest-1").c_str(), 0600), 0);
  r = run({"store", "check", "--data-dir", "data"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: open memory store\n\nCaused by:\n    0: io error at data/oss/manifest-1: not "
            "a regular file\n    1: not a regular file\n");
  // The log was removed above; the refused run must not have created a new one.
  EXPECT_FALSE(std::filesystem::exists(data_.wal_file()));
}

TEST_F(StoreCheckE2eTest, DefaultDirectoryIsDataUnderTheWorkingDirectory) {
  // The directory must exist, even empty, as the command refuses a missing one. An empty directory
  // counts as a store with no keys.
  std::filesystem::create_directories(data_.root);
  auto r = run({"store", "check"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out,
            "ok: store opens cleanly\n  data_dir  = data\n  num_keys  = 0\n  wal_bytes = 0\n");
}

TEST_F(StoreCheckE2eTest, FailuresPrintTheChainAndExitOne) {
  auto missing = run({"store", "check", "--data-dir", "nowhere"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: data directory `nowhere` does not exist\n");

  std::string a = fx::frame(fx::checkpoint_record("a"));
  std::string b = fx::frame(fx::checkpoint_record("b"));
  // Offset 10 lies past the 8-byte header, so the length still fits the file and the payload alone
  // is wrong. A complete last frame with bad content is an error and is not cut off like a torn
  // one.
  b[10] = 'c';
  data_.write_wal(a + b);
  auto corrupt = run({"store", "check", "--data-dir", data_.root.string()});
  EXPECT_EQ(corrupt.status, 1);
  EXPECT_EQ(corrupt.out, "");
  EXPECT_TRUE(
      corrupt.err.starts_with("Error: open memory store\n\nCaused by:\n    corrupt wal at "))
      << corrupt.err;
}

TEST_F(StoreCheckE2eTest, SeveralCausesAreNumbered) {
  std::filesystem::create_directories(data_.root);
  // A regular file stands where the store expects a directory, which gives error 20, ENOTDIR. This
  // chain has two causes and so is numbered from 0; a lone cause, as in the test above, has no
  // number.
  write_file(data_.oss(), "not a directory");
  auto r = run({"store", "check", "--data-dir", "data"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: open local backend\n"
            "\n"
            "Caused by:\n"
            "    0: io error at data/oss: Not a directory (os error 20)\n"
            "    1: Not a directory (os error 20)\n");
}

}  // namespace
}  // namespace quorvex::testing
