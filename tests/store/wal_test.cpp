#include "store/wal.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/frame.hpp"
#include "platform/log.hpp"
#include "support/log_capture.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::store {
namespace {

using namespace std::string_literals;
namespace fx = testing::store_fixture;
using testing::capture_log;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::string encoded(const WalRecord& r) {
  std::vector<uint8_t> out;
  encode_record(r, out);
  return {out.begin(), out.end()};
}

TEST(WalRecordTest, EncodesTheWorkedDeleteExample) {
  WalRecord rec = WalDelete{StoreKey::metadata("ns", "k1"), 1700000000000};
  EXPECT_EQ(encoded(rec), "\x01\x00\x02ns\x02k1\xFD\x00\xD0\xCA\x9F\x17\x03\x00\x00"s);
  EXPECT_EQ(encoded(rec), fx::delete_record(fx::metadata_key("ns", "k1"), 1700000000000));
}

TEST(WalRecordTest, EncodingMatchesHandLaidBytesForEveryKind) {
  const std::string sheet_key = fx::sheet_key(fx::kSheetA, "entries", "e1");
  EXPECT_EQ(sheet_key[1], '\x1E');  // a sheet id is always 30 bytes
  struct Case {
    WalRecord record;
    std::string bytes;
  };
  const Case cases[] = {
      {WalPut{StoreKey::sheet(fx::sheet_a(), "entries", "e1"), bytes("v"), 0},
       fx::put_record(sheet_key, "v", 0)},
      {WalDelete{StoreKey::metadata("a", ""), -1},
       fx::delete_record(fx::metadata_key("a", ""), -1)},
      {WalCheckpoint{"snap-1", 1}, fx::checkpoint_record("snap-1", 1)},
      {WalBatch{{BatchPut{StoreKey::metadata("n", "x"), bytes("1")},
                 BatchDelete{StoreKey::metadata("n", "y")}},
                -2},
       fx::batch_record({fx::batch_put(fx::metadata_key("n", "x"), "1"),
                         fx::batch_delete(fx::metadata_key("n", "y"))},
                        -2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoded(c.record), c.bytes);
    auto back =
        decode_record(std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, c.record);
  }
}

TEST(WalRecordTest, TimestampsZeroMinusOneOneAreSingleBytes) {
  EXPECT_EQ(encoded(WalCheckpoint{"", 0}), "\x02\x00\x00"s);
  EXPECT_EQ(encoded(WalCheckpoint{"", -1}), "\x02\x00\x01"s);
  EXPECT_EQ(encoded(WalCheckpoint{"", 1}), "\x02\x00\x02"s);
}

// The records `replay_values` yields, made whole: each value is fetched by the second pass into
// the record that the first pass built for it, so the result compares with `replay`'s.
StoreResult<std::vector<WalRecord>> replay_through_values(
    const std::filesystem::path& path, const std::function<void()>& between_passes = [] {}) {
  std::vector<WalRecord> records;
  std::vector<std::pair<uint64_t, Bytes*>> wanted;
  auto r = wal::replay_values(
      path,
      [&](WalRecordView&& view, std::span<const uint8_t> payload, uint64_t payload_offset) {
        auto at = [&](std::span<const uint8_t> value) {
          return payload_offset + static_cast<uint64_t>(value.data() - payload.data());
        };
        std::visit(
            [&](auto&& rec) {
              using T = std::decay_t<decltype(rec)>;
              if constexpr (std::is_same_v<T, WalPutView>) {
                wanted.emplace_back(at(rec.value), nullptr);
                records.push_back(
                    WalPut{std::move(rec.key), Bytes(rec.value.size()), rec.timestamp_ms});
              } else if constexpr (std::is_same_v<T, WalBatchView>) {
                WalBatch batch{{}, rec.timestamp_ms};
                for (auto& op : rec.ops) {
                  if (auto* put = std::get_if<BatchPutView>(&op)) {
                    wanted.emplace_back(at(put->value), nullptr);
                    batch.ops.push_back(BatchPut{std::move(put->key), Bytes(put->value.size())});
                  } else {
                    batch.ops.push_back(std::move(std::get<BatchDelete>(op)));
                  }
                }
                records.push_back(std::move(batch));
              } else {
                records.push_back(std::move(rec));
              }
            },
            std::move(view));
      },
      [&] {
        // The records are all in place now: point each wanted value at its record's bytes.
        size_t next = 0;
        for (auto& rec : records) {
          if (auto* put = std::get_if<WalPut>(&rec)) wanted[next++].second = &put->value;
          if (auto* batch = std::get_if<WalBatch>(&rec)) {
            for (auto& op : batch->ops) {
              if (auto* put = std::get_if<BatchPut>(&op)) wanted[next++].second = &put->value;
            }
          }
        }
        std::vector<wal::ValueFetch> fetches;
        for (auto& [offset, value] : wanted) {
          if (!value->empty()) fetches.push_back({offset, value->size(), value->data()});
        }
        between_passes();
        return fetches;
      });
  if (!r) return std::unexpected(std::move(r).error());
  return records;
}

// Every replay test runs through both readers: `replay`, which owns each value as it decodes,
// and `replay_values`, which reads the log twice and fetches the values in the second pass.
class WalReplayTest : public ::testing::TestWithParam<bool> {
 protected:
  std::filesystem::path path() const { return dir_ / "wal.bin"; }
  StoreResult<std::vector<WalRecord>> replay() {
    return GetParam() ? replay_through_values(path()) : wal::replay(path());
  }
  TempDir dir_;
};

class WalValuesTest : public ::testing::Test {
 protected:
  std::filesystem::path path() const { return dir_ / "wal.bin"; }
  TempDir dir_;
};

INSTANTIATE_TEST_SUITE_P(Readers, WalReplayTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TwoPass" : "Owned"; });

TEST_P(WalReplayTest, ReplaysEveryRecordKindInOrder) {
  const std::string key = fx::metadata_key("ns", "k");
  write_file(path(), fx::frame(fx::put_record(key, "v1", 5)) +
                         fx::frame(fx::delete_record(key, 6)) +
                         fx::frame(fx::checkpoint_record("s", 7)) +
                         fx::frame(fx::batch_record({fx::batch_put(key, "v2")}, 8)));
  auto records = replay();
  ASSERT_TRUE(records) << records.error().message();
  ASSERT_EQ(records->size(), 4u);
  EXPECT_EQ((*records)[0], WalRecord(WalPut{StoreKey::metadata("ns", "k"), bytes("v1"), 5}));
  EXPECT_EQ((*records)[1], WalRecord(WalDelete{StoreKey::metadata("ns", "k"), 6}));
  EXPECT_EQ((*records)[2], WalRecord(WalCheckpoint{"s", 7}));
  EXPECT_EQ((*records)[3],
            WalRecord(WalBatch{{BatchPut{StoreKey::metadata("ns", "k"), bytes("v2")}}, 8}));
}

TEST_P(WalReplayTest, MissingLogIsEmptyAndNotCreated) {
  auto records = replay();
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
  EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_P(WalReplayTest, EmptyLogIsLeftAlone) {
  write_file(path(), "");
  std::string log = capture_log([&] { EXPECT_TRUE(replay()->empty()); });
  EXPECT_EQ(log, "");
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
}

TEST_P(WalReplayTest, TornTailsAreCut) {
  const std::string good = fx::frame(fx::put_record(fx::metadata_key("a", "b"), "v")) +
                           fx::frame(fx::delete_record(fx::metadata_key("a", "b")));
  const std::string last = fx::frame(fx::checkpoint_record("later"));
  struct Case {
    std::string name, tail;
    bool warns;
  };
  const Case cases[] = {
      {"1-byte header", last.substr(0, 1), false},
      {"7-byte header", last.substr(0, 7), false},
      {"header only", last.substr(0, 8), true},
      {"short payload", last.substr(0, last.size() - 1), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(), good + c.tail);
    StoreResult<std::vector<WalRecord>> records;
    std::string log = capture_log([&] { records = replay(); });
    ASSERT_TRUE(records);
    EXPECT_EQ(records->size(), 2u);
    EXPECT_EQ(read_file(path()), good);
    if (c.warns) {
      EXPECT_THAT(log, ::testing::HasSubstr("WARN"));
      EXPECT_THAT(log, ::testing::HasSubstr(
                           "quorvex_store::wal: WAL has torn tail; truncating path=" +
                           path().string() + " good_offset=" + std::to_string(good.size()) + "\n"));
    } else {
      EXPECT_EQ(log, "");
    }
  }
}

TEST_P(WalReplayTest, LengthPastTheEndOnTheFirstFrameCutsToZero) {
  write_file(path(), "\x00\x00\x00\x10\x00\x00\x00\x00tiny"s);
  std::string log = capture_log([&] { EXPECT_TRUE(replay()->empty()); });
  EXPECT_THAT(log, ::testing::HasSubstr("good_offset=0"));
  EXPECT_EQ(std::filesystem::file_size(path()), 0u);
}

TEST_P(WalReplayTest, ChecksumMismatchIsRefusedAndTheFileKept) {
  const std::string a = fx::frame(fx::checkpoint_record("a"));
  std::string b = fx::frame(fx::checkpoint_record("b"));
  const uint32_t stored = fx::crc(b.substr(8));
  b[9] = 'X';  // inside the snapshot id text
  const uint32_t computed = fx::crc(b.substr(8));
  const std::string content = a + b + a;
  write_file(path(), content);
  auto records = replay();
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().kind(), StoreError::Kind::Corruption);
  EXPECT_EQ(records.error().message(),
            fmt::format("corrupt wal at {}: crc mismatch at offset {}: expected {:08x}, got {:08x}",
                        path().string(), a.size(), stored, computed));
  EXPECT_EQ(read_file(path()), content);
}

TEST_P(WalReplayTest, UndecodablePayloadsAreCorruption) {
  const std::string a = fx::frame(fx::checkpoint_record("a"));
  struct Case {
    std::string name, payload, detail;
  };
  const Case cases[] = {
      {"empty payload", "", "unexpected end of input: 1 more byte(s) needed"},
      {"record variant 4", "\x04", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"key variant 2", "\x01\x02",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"batch op variant 2", "\x03\x01\x02",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"wrong id prefix",
       fx::delete_record(fx::sheet_key("ent_01ARZ3NDEKTSV4RRFFQ69G5FAV", "n", "i")),
       "expected prefix `sht_`, got `ent`"},
      {"id without separator", fx::delete_record(fx::sheet_key("nothing", "n", "i")),
       "missing `_` separator in id string `nothing`"},
      {"invalid utf-8", "\x02\x02\xC3\x28\x00",
       "invalid utf-8: sequence of 1 byte(s) from index 0"},
      {"length marker 254", "\x02\xFE", "invalid integer type: expected u64, found u128"},
      {"record variant with 253", "\xFD\x00\x00\x00\x00\x00\x00\x00\x00"s,
       "invalid integer type: expected u32, found u64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(), a + fx::frame(c.payload));
    auto records = replay();
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().detail(),
              fmt::format("decode failed at offset {}: {}", a.size(), c.detail));
    EXPECT_EQ(std::filesystem::file_size(path()), a.size() + 8 + c.payload.size());
  }
}

TEST_P(WalReplayTest, TrailingBytesInsideAPayloadAreIgnored) {
  write_file(path(), fx::frame(fx::checkpoint_record("c", 3) + "junk"));
  auto records = replay();
  ASSERT_TRUE(records);
  EXPECT_EQ(*records, (std::vector<WalRecord>{WalCheckpoint{"c", 3}}));
}

TEST_P(WalReplayTest, HugeBatchCountFailsWithoutTrustingIt) {
  write_file(path(), fx::frame("\x03\xFD\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x0F"s));
  auto records = replay();
  ASSERT_FALSE(records);
  EXPECT_THAT(records.error().detail(), ::testing::HasSubstr("unexpected end of input"));
}

TEST_P(WalReplayTest, FlippedLengthBitsNeverCutIntactFrames) {
  // Every single-bit flip of every length field of a small log: replay refuses the log and leaves
  // it as it was. A longer last length is no torn tail either: the bytes after its header still
  // match its checksum.
  std::vector<std::string> frames;
  for (int i = 0; i < 6; ++i) {
    frames.push_back(fx::frame(
        fx::put_record(fx::metadata_key("ns", fmt::format("k{}", i)), std::string(i * 7, 'v'))));
  }
  std::string log;
  std::vector<size_t> offsets;
  for (const auto& f : frames) {
    offsets.push_back(log.size());
    log += f;
  }
  platform::log::set_filter("error");
  for (size_t k = 0; k < frames.size(); ++k) {
    for (int bit = 0; bit < 32; ++bit) {
      SCOPED_TRACE(::testing::Message() << "frame " << k << " bit " << bit);
      std::string damaged = log;
      damaged[offsets[k] + bit / 8] ^= static_cast<char>(1 << (bit % 8));
      write_file(path(), damaged);
      auto records = replay();
      ASSERT_FALSE(records) << "replayed " << records->size();
      EXPECT_EQ(records.error().kind(), StoreError::Kind::Corruption);
      EXPECT_EQ(read_file(path()), damaged);
    }
  }
}

TEST_P(WalReplayTest, LengthPastTheEndBeforeIntactFramesIsCorruption) {
  const std::string a = fx::frame(fx::checkpoint_record("a"));
  std::string b = fx::frame(fx::checkpoint_record("b"));
  b[3] = '\x40';  // the length's high byte: far past the end
  const std::string content = a + b + a + a;
  write_file(path(), content);
  std::string log = capture_log([&] {
    auto records = replay();
    ASSERT_FALSE(records);
    EXPECT_EQ(
        records.error().message(),
        fmt::format("corrupt wal at {}: length at offset {} states {} bytes, past the end of "
                    "the file, but valid frames follow from offset {}: the log is damaged, "
                    "not torn",
                    path().string(), a.size(), (b.size() - 8) | 0x4000'0000, a.size() + b.size()));
  });
  EXPECT_EQ(log, "");
  EXPECT_EQ(read_file(path()), content);
}

// A torn frame followed by bytes dense with frames whose checksum matches (a 9-byte frame after
// another, none a record) is not judged: refused like damage, with a message of its own that is
// not one of damage, the log left as it was.
TEST_P(WalReplayTest, TailTooDenseToJudgeIsRefusedAndLeftAsItIs) {
  const std::string a = fx::frame(fx::checkpoint_record("a"));
  std::string dense = std::string("\x00\x00\x00\x80\x00\x00\x00\x00", 8);
  const std::string tiny = fx::frame("\x02");
  while (dense.size() < (256u << 10)) dense += tiny;
  const std::string content = a + dense;
  write_file(path(), content);
  std::string log = capture_log([&] {
    auto records = replay();
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().message(),
              fmt::format("wal at {0}: the frame at offset {1} states 2147483648 bytes, past the "
                          "end of the file, and the bytes after it hold too many checksum-valid "
                          "frames to be judged safely; nothing was cut. Copy the data directory, "
                          "then inspect it from offset {1}; cutting the file to {1} bytes drops "
                          "that frame and everything after it.",
                          path().string(), a.size()));
  });
  EXPECT_EQ(log, "");
  EXPECT_EQ(read_file(path()), content);
}

// A torn write-back batch whose values hold record-shaped bytes: a cell's text that is itself a
// whole, valid frame (18 bytes). Cut anywhere after its header, the batch is a torn tail and is
// cut, whatever its payload holds: row data does not decide whether a log opens. Only a tear
// right at the end of the inner frame leaves the log seeming to go on from it to the end of the
// file, which the rule takes for damage.
TEST_P(WalReplayTest, ATornBatchIsCutWhateverFramesItsValuesHold) {
  const std::string good = fx::frame(fx::put_record(fx::metadata_key("ns", "a"), "v"));
  const std::string cell = fx::frame(fx::delete_record(fx::metadata_key("ns", "kk1")));
  ASSERT_EQ(cell.size(), 18u);
  const std::string key = fx::sheet_key(fx::kSheetA, "entries", "e1");
  const std::string batch =
      fx::frame(fx::batch_record({fx::batch_put(key, cell), fx::batch_put(key, "the next cell")}));
  const size_t cell_end = batch.find(cell) + cell.size();
  platform::log::set_filter("error");
  for (size_t cut = 8; cut < batch.size(); ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    const std::string content = good + batch.substr(0, cut);
    write_file(path(), content);
    auto records = replay();
    if (cut == cell_end) {
      ASSERT_FALSE(records);
      EXPECT_EQ(records.error().kind(), StoreError::Kind::Corruption);
      EXPECT_EQ(read_file(path()), content);
      continue;
    }
    ASSERT_TRUE(records) << records.error().message();
    EXPECT_EQ(records->size(), 1u);
    EXPECT_EQ(read_file(path()), good);
  }
}

// Another program (a server left running) appends while replay reads: whether the log it read
// ended in a torn tail (that program's frame in flight) or whole, replay stops with the log's
// change named and cuts nothing, so that none of what the other program synced is erased and the
// caller appends nothing behind it; the next replay, with the log still, reads it all.
TEST_P(WalReplayTest, ALogThatGrowsWhileReadStopsTheReplayAndIsLeftAlone) {
  std::vector<std::string> frames;
  for (int i = 0; i < 5; ++i) {
    frames.push_back(fx::frame(fx::put_record(fx::metadata_key("ns", fmt::format("k{}", i)), "v")));
  }
  const std::string in_flight = frames[3].substr(0, frames[3].size() - 3);
  const std::string all = frames[0] + frames[1] + frames[2] + frames[3] + frames[4];
  struct Case {
    const char* name;
    std::string read;  // the log as replay measures it; the other program writes the rest of `all`
  };
  const Case cases[] = {
      {"torn tail", frames[0] + frames[1] + frames[2] + in_flight},
      {"whole log", frames[0] + frames[1] + frames[2]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(), c.read);
    platform::frame::before_tail_cut_for_test = [&] {
      int fd = ::open(path().c_str(), O_WRONLY | O_APPEND);
      const std::string rest = all.substr(c.read.size());
      ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
      ASSERT_EQ(::fsync(fd), 0);
      ::close(fd);
    };
    StoreResult<std::vector<WalRecord>> records;
    std::string log = capture_log([&] { records = replay(); });
    platform::frame::before_tail_cut_for_test = nullptr;
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(records.error().message(),
              fmt::format("io error at {}: the log changed while it was read: another program (a "
                          "running server, say) may be writing it; nothing was cut or appended",
                          path().string()));
    EXPECT_EQ(log, "");  // no torn tail is announced as cut
    EXPECT_EQ(read_file(path()), all);
    auto again = replay();
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->size(), 5u);
    EXPECT_EQ(read_file(path()), all);
  }
}

// Runs `replay_values` on a log of `Put` records, fetching the values of the records that `wanted`
// picks (by their position in the log); `between_passes` runs after the first pass. The fetched
// values come back in log order.
StoreResult<std::vector<Bytes>> fetch_some(
    const std::filesystem::path& path, const std::function<bool(size_t)>& wanted,
    const std::function<void()>& between_passes = [] {}) {
  std::vector<std::pair<uint64_t, size_t>> ranges;  // offset and size of each wanted value
  std::vector<Bytes> values;
  size_t seen = 0;
  auto r = wal::replay_values(
      path,
      [&](WalRecordView&& view, std::span<const uint8_t> payload, uint64_t payload_offset) {
        auto& put = std::get<WalPutView>(view);
        if (wanted(seen++)) {
          ranges.emplace_back(payload_offset + (put.value.data() - payload.data()),
                              put.value.size());
        }
      },
      [&] {
        between_passes();
        std::vector<wal::ValueFetch> fetches;
        values.reserve(ranges.size());
        for (auto& [offset, size] : ranges) {
          values.emplace_back(size);
          fetches.push_back({offset, size, values.back().data()});
        }
        return fetches;
      });
  if (!r) return std::unexpected(std::move(r).error());
  return values;
}

TEST_F(WalValuesTest, TheSecondPassReadsOnlyTheValuesItFetches) {
  // Values far apart and close together, more of them than one read takes: runs of neighbours
  // are read together, long skipped stretches are not read at all.
  std::string log;
  std::vector<std::string> values;
  for (size_t i = 0; i < 1500; ++i) {
    size_t size = i % 97 == 0 ? (200 << 10) : (i * 13) % 300;
    values.push_back(std::string(size, static_cast<char>('a' + i % 26)));
    log += fx::frame(fx::put_record(fx::metadata_key("ns", fmt::format("k{}", i)), values.back()));
  }
  write_file(path(), log);
  auto wanted = [](size_t i) { return i % 97 != 0 && i % 5 != 3; };
  auto fetched = fetch_some(path(), wanted);
  ASSERT_TRUE(fetched) << fetched.error().message();
  std::vector<Bytes> expected;
  for (size_t i = 0; i < values.size(); ++i) {
    if (wanted(i)) expected.push_back(bytes(values[i]));
  }
  EXPECT_EQ(*fetched, expected);

  // Frames that the first pass verified are not read again: damage outside the fetched values
  // (here a whole frame whose value nobody wants, and the next frame's header) goes unread.
  const std::string a = fx::frame(fx::put_record(fx::metadata_key("ns", "a"), "first"));
  const std::string b = fx::frame(fx::put_record(fx::metadata_key("ns", "b"), "second"));
  write_file(path(), a + b);
  auto second_only = fetch_some(
      path(), [](size_t i) { return i == 1; },
      [&] { write_file(path(), std::string(a.size() + 8, '\xEE') + b.substr(8)); });
  ASSERT_TRUE(second_only) << second_only.error().message();
  EXPECT_EQ(*second_only, std::vector<Bytes>{bytes("second")});
}

TEST_F(WalValuesTest, ALogShortenedBetweenThePassesIsAnIoError) {
  const std::string a = fx::frame(fx::put_record(fx::metadata_key("ns", "a"), "first"));
  const std::string b = fx::frame(fx::put_record(fx::metadata_key("ns", "b"), "second"));
  write_file(path(), a + b);
  auto records = replay_through_values(path(), [&] { write_file(path(), a); });
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().kind(), StoreError::Kind::Io);
  EXPECT_THAT(records.error().message(), ::testing::HasSubstr("log became shorter during replay"));
}

TEST(WalWriterTest, AppendsFramesAndCountsBytes) {
  TempDir dir;
  const std::string existing = fx::frame(fx::checkpoint_record("old"));
  write_file(dir / "wal.bin", existing);
  auto writer = WalWriter::open(dir / "wal.bin");
  ASSERT_TRUE(writer);
  EXPECT_EQ((*writer)->size_bytes(), existing.size());
  WalRecord a = WalPut{StoreKey::metadata("n", "a"), bytes("value"), 10};
  WalRecord b = WalDelete{StoreKey::metadata("n", "a"), 11};
  ASSERT_TRUE((*writer)->append(a));
  ASSERT_TRUE((*writer)->append(b));
  ASSERT_TRUE((*writer)->sync());
  // The expected bytes are laid by hand, not by the encoder under test.
  const std::string a_bytes = fx::put_record(fx::metadata_key("n", "a"), "value", 10);
  const std::string b_bytes = fx::delete_record(fx::metadata_key("n", "a"), 11);
  EXPECT_EQ((*writer)->size_bytes(), existing.size() + a_bytes.size() + b_bytes.size() + 16);
  EXPECT_EQ(read_file(dir / "wal.bin"), existing + fx::frame(a_bytes) + fx::frame(b_bytes));
  auto records = wal::replay(dir / "wal.bin");
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 3u);
}

TEST(WalWriterTest, CreatesAMissingLog) {
  TempDir dir;
  auto writer = WalWriter::open(dir / "wal.bin");
  ASSERT_TRUE(writer);
  EXPECT_EQ((*writer)->size_bytes(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "wal.bin"));
}

TEST(WalWriterTest, OpenFailureNamesThePath) {
  TempDir dir;
  auto writer = WalWriter::open(dir / "missing" / "wal.bin");
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(writer.error().path(), dir / "missing" / "wal.bin");
}

}  // namespace
}  // namespace quorvex::store

namespace quorvex::store {
namespace {

TEST(WalRecordTest, SheetIdsAreReadInEitherCaseAndWrittenUpper) {
  std::string lower = "sht_01arz3ndektsv4rrffq69g5fav";
  std::string payload = fx::delete_record(fx::sheet_key(lower, "n", "i"), 0);
  auto rec =
      decode_record(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  ASSERT_TRUE(rec) << rec.error().message();
  EXPECT_EQ(std::get<WalDelete>(*rec).key, StoreKey::sheet(fx::sheet_a(), "n", "i"));
  EXPECT_EQ(encoded(*rec), fx::delete_record(fx::sheet_key(fx::kSheetA, "n", "i"), 0));
}

TEST(WalRecordTest, BadUlidInASheetKeyFailsWithTheIdError) {
  std::string payload = fx::delete_record(fx::sheet_key("sht_0000", "n", "i"), 0);
  auto rec =
      decode_record(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
  ASSERT_FALSE(rec);
  EXPECT_EQ(rec.error().message(), "invalid ulid: invalid length");
}

}  // namespace
}  // namespace quorvex::store
