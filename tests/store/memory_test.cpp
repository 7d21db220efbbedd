/*
 * Exercises the in-memory store together with its write-ahead log: what recovery builds from a
 * snapshot and a log, what each write leaves on disk, and what remains after a failure. Most tests
 * lay out a data directory or write through one store, then open it again and compare the
 * contents, the counters and the file size. The order under test is log first, map second, so a
 * write that fails to reach the disk must not show in memory. Full disks and failing syncs are
 * imitated through process-wide settings, which each test has to restore.
 */
#include "store/memory.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "support/read_only.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::store {
namespace {

namespace fx = testing::store_fixture;
using ::testing::HasSubstr;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Each call of open builds a new backend and store over the same directories, so a second call
// within a test stands for a restart and sees only what reached the files.
class MemoryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { data_.root = dir_.path(); }
  StoreResult<MemoryStore> open() {
    auto backend = LocalBackend::create(data_.oss());
    // Hands a backend failure on as the store's own error, so callers check a single result.
    if (!backend) return std::unexpected(backend.error());
    return MemoryStore::open(data_.wal_dir(), *backend);
  }
  MemoryStore open_ok() {
    auto s = open();
    EXPECT_TRUE(s) << s.error().message();
    return std::move(*s);
  }
  // Dereferences the result unchecked, so it is only for a store that has not been shut down. An
  // absent key gives nullopt, while a present key with an empty value gives empty Bytes.
  std::optional<Bytes> get(const MemoryStore& s, const StoreKey& k) { return *s.get(k); }

  testing::TempDir dir_;
  fx::DataDir data_;
};

TEST_F(MemoryStoreTest, EmptyDirectoryOpensEmptyAndLogsRecovery) {
  // The recovery line is logged at info level, so the filter is opened up for this one call and
  // set to warn again afterwards.
  platform::log::set_filter("quorvex_store=info");
  ::testing::internal::CaptureStderr();
  auto store = open_ok();
  std::string log = ::testing::internal::GetCapturedStderr();
  platform::log::set_filter("warn");
  EXPECT_THAT(log, HasSubstr("store opened — recovery complete"));
  EXPECT_THAT(log, HasSubstr("from_snapshot=0"));
  EXPECT_THAT(log, HasSubstr("total=0"));
  EXPECT_EQ(store.len(), 0u);
  EXPECT_EQ(store.wal_size_bytes(), 0u);
  EXPECT_TRUE(std::filesystem::exists(data_.wal_file()));
  EXPECT_GT(store.shard_count(), 1u);
  // Holds only for a power of two: 16 & 15 is 0, but 12 & 11 is 8.
  EXPECT_EQ(store.shard_count() & (store.shard_count() - 1), 0u);
}

TEST_F(MemoryStoreTest, ReplayAppliesEveryRecordKind) {
  const std::string a = fx::metadata_key("n", "a"), b = fx::metadata_key("n", "b"),
                    c = fx::sheet_key(fx::kSheetA, "entries", "c");
  data_.write_wal(fx::frame(fx::put_record(a, "1")) + fx::frame(fx::delete_record(a)) +
                  fx::frame(fx::delete_record(fx::metadata_key("n", "never"))) +
                  fx::frame(fx::checkpoint_record("snap")) +
                  fx::frame(fx::batch_record(
                      {fx::batch_put(b, "2"), fx::batch_put(c, "3"), fx::batch_delete(b)})) +
                  fx::frame(fx::put_record(b, "4")));
  auto store = open_ok();
  const auto& st = store.recovery();
  // Operations inside a batch are counted one by one. The puts are a, then b and c in the batch,
  // then b again: 4. The deletes are a, the absent key, and b in the batch: 3. Only b and c are
  // left, so the total is 2.
  EXPECT_EQ(st.from_wal_put, 4u);
  EXPECT_EQ(st.from_wal_delete, 3u);
  EXPECT_EQ(st.from_wal_checkpoint, 1u);
  EXPECT_EQ(st.total, 2u);
  EXPECT_EQ(get(store, StoreKey::metadata("n", "a")), std::nullopt);
  EXPECT_EQ(get(store, StoreKey::metadata("n", "b")), bytes("4"));
  EXPECT_EQ(get(store, StoreKey::sheet(fx::sheet_a(), "entries", "c")), bytes("3"));
}

TEST_F(MemoryStoreTest, LogAppliesOnTopOfTheSnapshot) {
  std::string data = fx::zstd(fx::metadata_blob({{"n", "kept", "s1"},
                                                 {"n", "dup", "first"},
                                                 {"n", "dup", "second"},
                                                 {"n", "over", "old"},
                                                 {"n", "gone", "x"}}));
  data_.write_object("f", data);
  data_.write_object(
      "manifest-1",
      fx::manifest_json("s", {fx::file_entry_json("f", data, fx::metadata_kind_json())}));
  data_.write_wal(fx::frame(fx::put_record(fx::metadata_key("n", "over"), "new")) +
                  fx::frame(fx::delete_record(fx::metadata_key("n", "gone"))));
  auto store = open_ok();
  // Counts the entries read, repeated keys included. The five entries hold four distinct keys, and
  // the log replaces one and deletes another, which leaves three.
  EXPECT_EQ(store.recovery().from_snapshot, 5u);
  EXPECT_EQ(store.len(), 3u);
  // Within one snapshot file the later entry of a repeated key wins.
  EXPECT_EQ(get(store, StoreKey::metadata("n", "dup")), bytes("second"));
  EXPECT_EQ(get(store, StoreKey::metadata("n", "over")), bytes("new"));
  EXPECT_EQ(get(store, StoreKey::metadata("n", "gone")), std::nullopt);
  EXPECT_EQ(get(store, StoreKey::metadata("n", "kept")), bytes("s1"));
}

TEST_F(MemoryStoreTest, PutsAndDeletesAreDurableAndCounted) {
  const StoreKey key = StoreKey::sheet(fx::sheet_a(), "entries", "e1");
  {
    auto store = open_ok();
    ASSERT_TRUE(store.put(key, bytes("value")));
    uint64_t after_put = store.wal_size_bytes();
    // The counter is kept by the store and must follow the real file length exactly.
    EXPECT_EQ(after_put, std::filesystem::file_size(data_.wal_file()));
    EXPECT_EQ(get(store, key), bytes("value"));
    // A delete of an absent key still logs its record.
    ASSERT_TRUE(store.remove(StoreKey::metadata("n", "absent")));
    // The current time in milliseconds takes the 9-byte varint form, as this stamp does.
    EXPECT_EQ(
        store.wal_size_bytes(),
        after_put + 8 + fx::delete_record(fx::metadata_key("n", "absent"), 1700000000000).size());
  }
  auto reopened = open_ok();
  EXPECT_EQ(get(reopened, key), bytes("value"));
  // The counts come from the log alone: one put, and one delete that had no key to remove but was
  // logged all the same.
  EXPECT_EQ(reopened.recovery().from_wal_put, 1u);
  EXPECT_EQ(reopened.recovery().from_wal_delete, 1u);
  EXPECT_EQ(reopened.wal_size_bytes(), std::filesystem::file_size(data_.wal_file()));
  ASSERT_TRUE(reopened.remove(key));
  EXPECT_EQ(reopened.len(), 0u);
  // Opened while the previous store is still alive: the delete must be in the file by the time
  // remove returns, not only once the store closes.
  EXPECT_EQ(open_ok().len(), 0u);
}

TEST_F(MemoryStoreTest, ValuesStayWholeWhileTheirNeighboursAreReplaced) {
  // Values that fill more than one slab of the store's arena, some replaced later in the log,
  // one empty: after open, replacing and removing most of them (which hands whole slabs back)
  // must leave the others byte for byte, before and after a reopen.
  auto value = [](int i, int version) {
    // Sizes start at 1 MiB and differ by 4099 bytes from one key to the next. The bytes set at
    // every 97th position depend on both the key and the version, so a mix-up of neighbours or of
    // old and new contents would show.
    std::string v((1 << 20) + i * 4099, '\0');
    for (size_t k = 0; k < v.size(); k += 97) v[k] = static_cast<char>(i * 13 + version + k);
    return v;
  };
  std::string log;
  for (int i = 0; i < 48; ++i) {
    log += fx::frame(fx::put_record(fx::metadata_key("n", std::to_string(i)), value(i, 0)));
  }
  // Replaces keys 0, 5, 10 and so on up to 45, ten in all, while the log is being replayed.
  for (int i = 0; i < 48; i += 5) {
    log += fx::frame(fx::put_record(fx::metadata_key("n", std::to_string(i)), value(i, 1)));
  }
  log += fx::frame(fx::put_record(fx::metadata_key("n", "empty"), ""));
  data_.write_wal(log);
  auto expect_value = [&](const MemoryStore& store, int i) {
    // Must match the replacement loop above: multiples of 5 were written a second time with
    // version 1.
    int version = i % 5 == 0 ? 1 : 0;
    auto got = get(store, StoreKey::metadata("n", std::to_string(i)));
    ASSERT_TRUE(got) << i;
    EXPECT_TRUE(*got == bytes(value(i, version))) << i;
  };
  {
    auto store = open_ok();
    // The 48 numbered keys plus the one named empty. Replacements add no keys.
    EXPECT_EQ(store.len(), 49u);
    for (int i = 0; i < 48; ++i) {
      // Leaves keys 3, 11, 19, 27, 35 and 43 alone. Of these only 35 was replaced in the log, so
      // the survivors cover both versions.
      if (i % 8 == 3) continue;
      auto key = StoreKey::metadata("n", std::to_string(i));
      // Even keys are removed and odd ones shrink to a few bytes, so nearly all the large values
      // give up their room around the survivors.
      ASSERT_TRUE(i % 2 == 0 ? store.remove(key) : store.put(key, bytes("small")));
    }
    for (int i = 3; i < 48; i += 8) expect_value(store, i);
    EXPECT_EQ(get(store, StoreKey::metadata("n", "empty")), Bytes());
  }
  auto reopened = open_ok();
  for (int i = 3; i < 48; i += 8) expect_value(reopened, i);
  EXPECT_EQ(get(reopened, StoreKey::metadata("n", "1")), bytes("small"));
  EXPECT_EQ(get(reopened, StoreKey::metadata("n", "2")), std::nullopt);
}

// A replaced value may reuse the room of the one before it: whatever its new size, every value
// reads back as last written, after a reopen too, and its neighbours are untouched.
TEST_F(MemoryStoreTest, RewrittenValuesReadBackAsLastWritten) {
  auto value = [](int i, size_t size) {
    std::string v(size, '\0');
    // Byte k is (7i + k) modulo 256. Adding 100 to i shifts the pattern by 700, which is 188
    // modulo 256, so bytes left over from the old value cannot pass for the new ones.
    for (size_t k = 0; k < v.size(); ++k) v[k] = static_cast<char>(i * 7 + k);
    return v;
  };
  std::string log;
  for (int i = 0; i < 8; ++i) {
    log += fx::frame(fx::put_record(fx::metadata_key("n", std::to_string(i)), value(i, 3000)));
  }
  data_.write_wal(log);
  // The new size of each key in turn; key 7 keeps its value.
  const size_t sizes[] = {3000, 2999, 10, 0, 3001, 100000};
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back(value(i, 3000));
  {
    auto store = open_ok();
    std::vector<BatchOp> ops;
    // Keys 0, 2 and 4 go through single puts with 3000, 10 and 3001 bytes. Keys 1, 3 and 5 go into
    // one batch with 2999, 0 and 100000 bytes, so both write paths see a shrinking and a growing
    // value.
    for (int i = 0; i < 6; ++i) {
      expected[i] = value(i + 100, sizes[i]);
      auto key = StoreKey::metadata("n", std::to_string(i));
      if (i % 2 == 0) {
        ASSERT_TRUE(store.put(key, bytes(expected[i])));
      } else {
        ops.push_back(BatchPut{key, bytes(value(i + 50, 3000))});  // replaced again in the batch
        // Has to win over the put just before it, which has the same key but other bytes and the
        // original length.
        ops.push_back(BatchPut{key, bytes(expected[i])});
      }
    }
    ASSERT_TRUE(store.write_batch(std::move(ops)));
    // A value written into reused room is replaced in its turn.
    expected[6] = value(6, 1500);
    ASSERT_TRUE(store.put(StoreKey::metadata("n", "6"), bytes(expected[6])));
    // Shrinks the same value a second time, 3000 to 1500 to 1200, so the room being reused is
    // itself a reused piece.
    expected[6] = value(66, 1200);
    ASSERT_TRUE(store.put(StoreKey::metadata("n", "6"), bytes(expected[6])));
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(get(store, StoreKey::metadata("n", std::to_string(i))), bytes(expected[i])) << i;
    }
  }
  auto reopened = open_ok();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(get(reopened, StoreKey::metadata("n", std::to_string(i))), bytes(expected[i])) << i;
  }
}

// `census` must recover exactly what `open` recovers, for each way a data directory can look:
// the counts, the log size, the files it leaves, and the error when there is one.
struct CensusCase {
  const char* name;
  // Run once for each directory being compared, so it must write the same files every time.
  std::function<void(const fx::DataDir&)> lay_out;
};

std::vector<CensusCase> census_cases() {
  const std::string a = fx::metadata_key("n", "a"), b = fx::metadata_key("n", "b"),
                    c = fx::sheet_key(fx::kSheetA, "entries", "c");
  std::string lower_sheet(fx::kSheetA);
  // Leaves the first four characters as they are. The lambda takes unsigned char because tolower
  // is undefined for negative values.
  std::transform(lower_sheet.begin() + 4, lower_sheet.end(), lower_sheet.begin() + 4,
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  // Writes a one-file snapshot and its manifest. With lose_file set, the manifest still describes
  // the file but the file itself is not written.
  auto snapshot = [](const fx::DataDir& d, const std::vector<fx::BlobEntry>& entries,
                     bool lose_file = false) {
    std::string data = fx::zstd(fx::metadata_blob(entries));
    if (!lose_file) d.write_object("f", data);
    d.write_object(
        "manifest-1",
        fx::manifest_json("s", {fx::file_entry_json("f", data, fx::metadata_kind_json())}));
  };
  std::string good = fx::frame(fx::put_record(a, "v1"));
  // The lambdas outlive this function, so those that use its locals capture them by value.
  return {
      {"empty directory",
       [](const fx::DataDir& d) { std::filesystem::create_directories(d.root); }},
      {"every record kind",
       [=](const fx::DataDir& d) {
         // The last record gives c an empty value, which still counts as a key: b and c remain.
         d.write_wal(fx::frame(fx::put_record(a, "1")) + fx::frame(fx::delete_record(a)) +
                     fx::frame(fx::delete_record(fx::metadata_key("n", "never"))) +
                     fx::frame(fx::checkpoint_record("snap")) +
                     fx::frame(fx::batch_record(
                         {fx::batch_put(b, "2"), fx::batch_put(c, "3"), fx::batch_delete(b)})) +
                     fx::frame(fx::put_record(b, "4")) + fx::frame(fx::put_record(c, "")));
       }},
      {"one sheet key written in either case",
       [=](const fx::DataDir& d) {
         // Both spellings must be taken as one key: the delete in lowercase then removes what the
         // second record wrote, and only the key of the other sheet is left. Comparing raw key
         // bytes would keep one key too many.
         d.write_wal(fx::frame(fx::put_record(fx::sheet_key(lower_sheet, "e", "k"), "1")) +
                     fx::frame(fx::put_record(fx::sheet_key(fx::kSheetA, "e", "k"), "2")) +
                     fx::frame(fx::put_record(fx::sheet_key(fx::kSheetB, "e", "k"), "3")) +
                     fx::frame(fx::delete_record(fx::sheet_key(lower_sheet, "e", "k"))));
       }},
      {"log on top of a snapshot",
       [=](const fx::DataDir& d) {
         // Four entries make three keys, since dup appears twice. The log then deletes a and adds
         // b, which leaves three again.
         snapshot(d, {{"n", "kept", "s1"}, {"n", "dup", "x"}, {"n", "dup", "y"}, {"n", "a", "z"}});
         d.write_wal(fx::frame(fx::delete_record(a)) + fx::frame(fx::put_record(b, "new")));
       }},
      {"torn tail",
       [=](const fx::DataDir& d) {
         std::string next = fx::frame(fx::put_record(b, "v2"));
         // One byte short of a whole second frame, as an interrupted append would leave it.
         d.write_wal(good + next.substr(0, next.size() - 1));
       }},
      {"checksum mismatch",
       [=](const fx::DataDir& d) {
         std::string bad = good;
         // Flips one bit in the payload of the middle frame, so its checksum no longer matches
         // although the frames on both sides are intact.
         bad.back() ^= 1;
         d.write_wal(good + bad + good);
       }},
      {"undecodable record", [=](const fx::DataDir& d) { d.write_wal(good + fx::frame("\x07")); }},
      {"damaged length before intact frames",
       [=](const fx::DataDir& d) {
         std::string damaged = good + good + good;
         // The fourth byte of the second frame is the top byte of its little-endian length.
         // Setting 0x40 there adds 1 GiB, so the frame claims to run far past the end of the file,
         // much like a torn tail, yet an intact frame follows it.
         damaged[good.size() + 3] ^= 0x40;
         d.write_wal(damaged);
       }},
      {"manifest that is not JSON",
       [](const fx::DataDir& d) { d.write_object("manifest-1", "not json"); }},
      {"snapshot file missing",
       [=](const fx::DataDir& d) {
         snapshot(d, {{"n", "kept", "s1"}}, /*lose_file=*/true);
       }},
  };
}

TEST_F(MemoryStoreTest, CensusRecoversExactlyWhatOpenRecovers) {
  for (const CensusCase& tc : census_cases()) {
    SCOPED_TRACE(tc.name);
    // A text with the directory's path taken out, to compare texts about the two directories.
    auto without = [](std::string text, const fx::DataDir& d) {
      // Searches from the start after every erase, so it ends only when no occurrence is left.
      for (size_t at; (at = text.find(d.root.string())) != std::string::npos;) {
        text.erase(at, d.root.string().size());
      }
      return text;
    };
    // Each side gets a directory of its own, because recovery may change the log and the second
    // run would otherwise start from what the first one left.
    fx::DataDir census_dir{dir_ / "census" / tc.name};
    fx::DataDir open_dir{dir_ / "open" / tc.name};
    tc.lay_out(census_dir);
    tc.lay_out(open_dir);

    platform::log::set_filter("quorvex_store=info");
    ::testing::internal::CaptureStderr();
    auto census =
        MemoryStore::census(census_dir.wal_dir(), *LocalBackend::create(census_dir.oss()));
    std::string census_log = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    auto opened = MemoryStore::open(open_dir.wal_dir(), *LocalBackend::create(open_dir.oss()));
    std::string open_log = ::testing::internal::GetCapturedStderr();
    platform::log::set_filter("warn");

    // Asserted first, because the branches below read either the error or the value of both
    // results.
    ASSERT_EQ(census.has_value(), opened.has_value());
    if (!opened) {
      EXPECT_EQ(without(census.error().message(), census_dir),
                without(opened.error().message(), open_dir));
      EXPECT_EQ(census.error().kind(), opened.error().kind());
    } else {
      // A census has no store to ask, so its own numbers are set against what the open store
      // reports.
      EXPECT_EQ(census->num_keys, opened->len());
      EXPECT_EQ(census->wal_bytes, opened->wal_size_bytes());
      const RecoveryStats &c = census->recovery, &o = opened->recovery();
      EXPECT_EQ(c.from_snapshot, o.from_snapshot);
      EXPECT_EQ(c.from_wal_put, o.from_wal_put);
      EXPECT_EQ(c.from_wal_delete, o.from_wal_delete);
      EXPECT_EQ(c.from_wal_checkpoint, o.from_wal_checkpoint);
      EXPECT_EQ(c.total, o.total);
      EXPECT_THAT(census_log, HasSubstr("store opened — recovery complete"));
      EXPECT_THAT(census_log, HasSubstr(fmt::format("total={}", o.total)));
    }
    // The same log is left behind (a torn tail cut, a damaged log untouched, a missing one made).
    ASSERT_EQ(std::filesystem::exists(census_dir.wal_file()),
              std::filesystem::exists(open_dir.wal_file()));
    if (std::filesystem::exists(open_dir.wal_file())) {
      // Compares the logs after recovery, so both must have cut, kept or created the same bytes.
      EXPECT_EQ(testing::read_file(census_dir.wal_file()), testing::read_file(open_dir.wal_file()));
    }
    // Warnings and events match but for the paths, the time stamps and the time taken.
    auto strip = [&](const std::string& log, const fx::DataDir& d) {
      std::string out;
      std::istringstream lines(log);
      for (std::string line; std::getline(lines, line);) {
        // Drops everything up to the first space, which holds the time stamp, and then the
        // directory path.
        line = without(line.substr(line.find(' ') + 1), d);
        // Cuts the line where the time taken begins. On a line without that field find returns
        // npos, and substr keeps the whole line.
        out += line.substr(0, line.find("recovery_seconds")) + "\n";
      }
      return out;
    };
    EXPECT_EQ(strip(census_log, census_dir), strip(open_log, open_dir));
  }
}

// A store opened with `LogAccess::kRead` (what a command that only reads opens) recovers what a
// writing open recovers, fails where it fails with the same error, and counts the log's whole
// frames as the log's length, but creates nothing, cuts nothing and leaves every file and folder
// as it was (made read-only here, which a user other than root could not write). A write to it is
// refused and changes nothing either.
TEST_F(MemoryStoreTest, AReadingOpenRecoversWhatAWritingOneDoesAndChangesNothing) {
  using platform::LogAccess;
  for (const CensusCase& tc : census_cases()) {
    SCOPED_TRACE(tc.name);
    fx::DataDir read_dir{dir_ / "read" / tc.name};
    fx::DataDir write_dir{dir_ / "write" / tc.name};
    tc.lay_out(read_dir);
    tc.lay_out(write_dir);
    auto without = [](std::string text, const fx::DataDir& d) {
      for (size_t at; (at = text.find(d.root.string())) != std::string::npos;) {
        text.erase(at, d.root.string().size());
      }
      return text;
    };
    testing::make_read_only(read_dir.root);
    // Taken after the permissions were changed, since those are part of what must stay the same
    // between here and the comparison at the end.
    const auto before = testing::tree_state(read_dir.root);
    auto backend = LocalBackend::create(read_dir.oss(), LogAccess::kRead);
    ASSERT_TRUE(backend);
    // The reading open and the census can share one directory, as neither may alter it. The
    // writing open gets its own copy.
    auto reading = MemoryStore::open(read_dir.wal_dir(), *backend, LogAccess::kRead);
    auto census = MemoryStore::census(read_dir.wal_dir(), *backend, LogAccess::kRead);
    auto writing = MemoryStore::open(write_dir.wal_dir(), *LocalBackend::create(write_dir.oss()));
    ASSERT_EQ(reading.has_value(), writing.has_value());
    ASSERT_EQ(census.has_value(), writing.has_value());
    if (!writing) {
      EXPECT_EQ(without(reading.error().message(), read_dir),
                without(writing.error().message(), write_dir));
      EXPECT_EQ(without(census.error().message(), read_dir),
                without(writing.error().message(), write_dir));
    } else {
      EXPECT_EQ(reading->len(), writing->len());
      EXPECT_EQ(census->num_keys, writing->len());
      // For the torn tail the writing open has cut its file, while the reading one leaves the
      // partial frame in place and only leaves it out of the count.
      EXPECT_EQ(reading->wal_size_bytes(), writing->wal_size_bytes());
      EXPECT_EQ(census->wal_bytes, writing->wal_size_bytes());
      EXPECT_EQ(reading->recovery().total, writing->recovery().total);
      EXPECT_FALSE(reading->wal_in_doubt());
      // Put, batch and remove must all give this same text, which names the log file.
      const std::string refused = fmt::format(
          "io error at {}: opened to read only: nothing is written", read_dir.wal_file().string());
      auto put = reading->put(StoreKey::metadata("n", "new"), bytes("v"));
      ASSERT_FALSE(put);
      EXPECT_EQ(put.error().message(), refused);
      EXPECT_EQ(reading->write_batch({BatchDelete{StoreKey::metadata("n", "a")}}).error().message(),
                refused);
      EXPECT_EQ(reading->remove(StoreKey::metadata("n", "a")).error().message(), refused);
      // The other store was not written to since it opened, so equal lengths show that none of the
      // refused calls reached the map.
      EXPECT_EQ(reading->len(), writing->len());
      // The backend was created for reading as well and refuses on its own, independently of the
      // store.
      EXPECT_FALSE((*backend)->write("manifest-9", std::vector<uint8_t>{1}));
      EXPECT_FALSE((*backend)->remove("manifest-1"));
    }
    // Checked for the layouts that fail to open too: a failed recovery must leave no trace either.
    EXPECT_EQ(testing::tree_state(read_dir.root), before);
    // Entries can only be deleted from directories that are writable, so the permissions come back
    // before the temporary tree is cleared away.
    testing::make_writable(read_dir.root);
  }
}

TEST_F(MemoryStoreTest, ShutDownRefusesReadsAndWrites) {
  auto store = open_ok();
  ASSERT_TRUE(store.put(StoreKey::metadata("n", "k"), bytes("v")));
  store.shut_down();
  EXPECT_EQ(store.get(StoreKey::metadata("n", "k")).error().message(), "store has been shut down");
  EXPECT_EQ(store.put(StoreKey::metadata("n", "k"), {}).error().kind(), StoreError::Kind::ShutDown);
  EXPECT_EQ(store.remove(StoreKey::metadata("n", "k")).error().kind(), StoreError::Kind::ShutDown);
  // Shutting down refuses access but does not empty the map, and len still answers.
  EXPECT_EQ(store.len(), 1u);
}

TEST_F(MemoryStoreTest, OpenFailuresPassThroughUnchanged) {
  // The nine appended bytes form a frame: a length of 1 in four bytes, a stored checksum of zero
  // in four more, and the payload x. The message gives the stored checksum as expected and the
  // CRC-32 of x as got.
  data_.write_wal(fx::frame(fx::checkpoint_record("a")) + std::string("\x01\0\0\0\0\0\0\0x", 9));
  auto r = open();
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("corrupt wal at "));
  EXPECT_THAT(r.error().message(),
              HasSubstr("crc mismatch at offset 12: expected 00000000, got 8cdc1683"));

  // Without the damaged log, the bad manifest is the only thing left that can make the open fail.
  std::filesystem::remove(data_.wal_file());
  data_.write_object("manifest-1", "not json");
  r = open();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().label(), "manifest-decode");
}

TEST_F(MemoryStoreTest, DirectoryThatCannotBeCreatedIsAnIoError) {
  testing::write_file(dir_ / "file", "x");
  auto backend = LocalBackend::create(data_.oss());
  // The backend directory is fine. Only the log directory lies below a regular file, and the error
  // has to name that directory.
  auto r = MemoryStore::open(dir_ / "file" / "wal", *backend);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(r.error().path(), dir_ / "file" / "wal");
}

TEST_F(MemoryStoreTest, ConcurrentWritesOfOneKeyLeaveLogAndMapInAgreement) {
  const StoreKey key = StoreKey::metadata("n", "shared");
  {
    auto store = open_ok();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      // Takes t by value, because the loop changes it while the threads are already running.
      threads.emplace_back([&, t] {
        for (int i = 0; i < 20; ++i) {
          ASSERT_TRUE(store.put(key, bytes(std::to_string(t * 100 + i))));
          ASSERT_TRUE(store.put(StoreKey::metadata("own", std::to_string(t)), bytes("x")));
        }
      });
    }
    for (auto& th : threads) th.join();
    // Which thread wrote last is not known in advance. What counts is that the last record for the
    // key in the log matches the map: if writers could append in one order and update the map in
    // another, the reopened store would show a different value.
    auto in_memory = get(store, key);
    auto reopened = open_ok();
    EXPECT_EQ(get(reopened, key), in_memory);
    // The shared key plus one own key for each of the 4 threads.
    EXPECT_EQ(reopened.len(), 5u);
    // 4 threads times 20 rounds times 2 puts makes 160 records, so no append was lost or
    // overwritten by another thread.
    EXPECT_EQ(reopened.recovery().from_wal_put, 160u);
  }
}

// A disk that fails its flush.
struct FailingSyncs {
  // The hook is global to the process. Setting it here and clearing it in the destructor also
  // covers a test that leaves early through a failed ASSERT.
  FailingSyncs() {
    platform::fs::sync_fault_for_test = [] { return EIO; };
  }
  ~FailingSyncs() { platform::fs::sync_fault_for_test = nullptr; }
};

// A batch is one record and one frame: its operations apply in order, a later one on a key
// winning, and come back the same after a reopen.
TEST_F(MemoryStoreTest, BatchIsOneRecordAppliedInOrder) {
  const StoreKey a = StoreKey::sheet(fx::sheet_a(), "entry", "a"), b = StoreKey::metadata("n", "b"),
                 c = StoreKey::metadata("n", "c");
  {
    auto store = open_ok();
    ASSERT_TRUE(store.put(c, bytes("old")));
    const uint64_t before = store.wal_size_bytes();
    ASSERT_TRUE(store.write_batch({}));  // nothing to write, nothing written
    EXPECT_EQ(store.wal_size_bytes(), before);

    // Keys a and b are each written twice. The later operation wins, and for a that is an empty
    // value, which must not be mistaken for a delete.
    std::vector<BatchOp> ops = {BatchPut{a, bytes("1")}, BatchPut{b, bytes("2")}, BatchDelete{c},
                                BatchPut{b, bytes("3")}, BatchPut{a, Bytes{}}};
    ASSERT_TRUE(store.write_batch(ops));
    EXPECT_EQ(get(store, a), Bytes{});
    EXPECT_EQ(get(store, b), bytes("3"));
    EXPECT_EQ(get(store, c), std::nullopt);
    EXPECT_EQ(store.wal_size_bytes(), std::filesystem::file_size(data_.wal_file()));

    auto records = wal::replay(data_.wal_file());
    ASSERT_TRUE(records) << records.error().message();
    // The first put and the batch. The empty batch added no record.
    ASSERT_EQ(records->size(), 2u);
    const auto* batch = std::get_if<WalBatch>(&records->back());
    ASSERT_NE(batch, nullptr);
    // The record keeps all five operations in order, including the two puts that later ones
    // override, rather than just the final result.
    EXPECT_EQ(batch->ops, ops);
  }
  auto reopened = open_ok();
  EXPECT_EQ(get(reopened, a), Bytes{});
  EXPECT_EQ(get(reopened, b), bytes("3"));
  EXPECT_EQ(get(reopened, c), std::nullopt);
  EXPECT_EQ(reopened.len(), 2u);
}

// A batch whose frame does not fit on the disk, or whose sync fails, leaves neither the map nor
// the log holding any part of it.
// Runs `fn` while the process may not grow a file past `limit` bytes (a full disk, in effect):
// writes beyond it fail instead of raising SIGXFSZ.
template <class F>
auto below_size_limit(uint64_t limit, F&& fn) {
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  // Done before the limit is lowered and undone after it is raised again, so the signal's default
  // action, which ends the process, never applies while the limit is in force.
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  // Lowers the soft limit only. The hard limit stays as it was, which is what lets an unprivileged
  // process raise the soft one again.
  limited.rlim_cur = limit;
  setrlimit(RLIMIT_FSIZE, &limited);
  // Kept in a variable so that both settings are restored before the caller looks at the result.
  // Because of this fn must return a value.
  auto result = fn();
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  return result;
}

StoreResult<void> append_below_size_limit(WalWriter& writer, uint64_t limit,
                                          const WalRecord& record) {
  // The limit is an absolute file size, not an allowance for this record, so callers add it to the
  // current length.
  return below_size_limit(limit, [&] { return writer.append(record); });
}

TEST_F(MemoryStoreTest, BatchThatFailsLeavesNoPartOfIt) {
  const StoreKey kept = StoreKey::metadata("n", "kept");
  std::vector<BatchOp> ops;
  // Fifty values of 1000 bytes make a single frame of more than 50,000 bytes, far more than the
  // room allowed below.
  for (int i = 0; i < 50; ++i) {
    ops.push_back(BatchPut{StoreKey::metadata("n", std::to_string(i)), Bytes(1000, 'v')});
  }
  // If any part of the batch took effect, either a numbered key would appear or this one would
  // vanish, and both are checked.
  ops.push_back(BatchDelete{kept});
  {
    auto store = open_ok();
    ASSERT_TRUE(store.put(kept, bytes("k")));
    const uint64_t good = store.wal_size_bytes();
    // About the first fifth of the batch fits.
    auto written = below_size_limit(good + 20'000, [&] { return store.write_batch(ops); });
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(store.len(), 1u);
    EXPECT_EQ(get(store, kept), bytes("k"));
    // The counter and the real file must both be back at the end of the last good frame, or the
    // next append would start in the wrong place.
    EXPECT_EQ(store.wal_size_bytes(), good);
    EXPECT_EQ(std::filesystem::file_size(data_.wal_file()), good);
  }
  {
    auto store = open_ok();
    EXPECT_EQ(store.len(), 1u);
    // Set only after the store has opened, so recovery is not hit by the fault. Being declared
    // later, it is also destroyed first, which clears the fault before the store goes away.
    FailingSyncs failing;
    ASSERT_FALSE(store.write_batch(ops));
    EXPECT_EQ(store.len(), 1u);
    EXPECT_EQ(get(store, kept), bytes("k"));
  }
}

TEST(WalWriterFailureTest, PartialAppendIsCutBackSoLaterAppendsStayReadable) {
  testing::TempDir dir;
  auto writer = *WalWriter::open(dir / "wal.bin");
  ASSERT_TRUE(writer->append(WalCheckpoint{"first", 1}));
  const uint64_t good = writer->size_bytes();

  // Let the next frame only partly fit below the file size limit.
  auto failed = append_below_size_limit(*writer, good + 12,
                                        WalPut{StoreKey::metadata("n", "k"), Bytes(100, 'x'), 2});

  // Twelve bytes cover the 8-byte frame header and 4 bytes of payload, so a header announcing over
  // 100 bytes did reach the file. Left there, it would swallow the frames appended after it on
  // replay.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(writer->size_bytes(), good);
  EXPECT_EQ(std::filesystem::file_size(dir / "wal.bin"), good);
  // A failed append that was cut back does not disable the writer, unlike a failed sync.
  ASSERT_TRUE(writer->append(WalCheckpoint{"third", 3}));
  auto records = wal::replay(dir / "wal.bin");
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(*records,
            (std::vector<WalRecord>{WalCheckpoint{"first", 1}, WalCheckpoint{"third", 3}}));
}

TEST(WalWriterFailureTest, FailedSyncRefusesEveryLaterWrite) {
  testing::TempDir dir;
  auto writer = WalWriter::open(dir / "wal.bin");
  ASSERT_TRUE(writer) << writer.error().message();
  // Succeeds because the fault is not set yet, so there is unsynced data when the sync fails.
  ASSERT_TRUE((*writer)->append(WalCheckpoint{"a", 1}));
  FailingSyncs failing;
  auto synced = (*writer)->sync();
  ASSERT_FALSE(synced);
  EXPECT_EQ(synced.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(synced.error().path(), dir / "wal.bin");
  const uint64_t size = (*writer)->size_bytes();
  // The failure sticks. After a failed fsync the kernel may already have dropped the unwritten
  // pages, so a later sync that succeeds would not prove that the earlier records are on disk.
  EXPECT_FALSE((*writer)->append(WalCheckpoint{"b", 2}));
  EXPECT_FALSE((*writer)->sync());
  EXPECT_EQ((*writer)->size_bytes(), size);
}

TEST_F(MemoryStoreTest, FailedSyncLeavesTheMapAloneAndRefusesLaterWrites) {
  auto store = open_ok();
  FailingSyncs failing;
  const StoreKey key = StoreKey::metadata("n", "k");
  auto first = store.put(key, bytes("v"));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), StoreError::Kind::Io);
  // The map is updated only once the record has been synced, so a reader never sees a value that a
  // restart could lose.
  EXPECT_EQ(get(store, key), std::nullopt);
  EXPECT_FALSE(store.put(key, bytes("w")));
  // Refused although the key is absent: a delete would have to be logged as well, and the log
  // takes no more records.
  EXPECT_FALSE(store.remove(key));
  EXPECT_EQ(store.len(), 0u);
}

TEST(WalWriterFailureTest, FailedWriteLeavesTheCounterAlone) {
  testing::TempDir dir;
  auto writer = *WalWriter::open(dir / "wal.bin");
  // Not a byte fits below the file size limit, so the first write call fails.
  auto r = append_below_size_limit(*writer, 0, WalCheckpoint{"x", 1});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().path(), dir / "wal.bin");
  // A new log starts out empty, without a header, so zero is the right length both before and
  // after the failed write.
  EXPECT_EQ(writer->size_bytes(), 0u);
  EXPECT_EQ(std::filesystem::file_size(dir / "wal.bin"), 0u);
}

TEST(WalSpecialFileTest, OnlyRegularFilesAreLogsAndLinksAreNeverFollowed) {
  struct Case {
    std::string name;
    // Receives the log path, where nothing exists yet, and the test directory, where a link can
    // find a target outside the log's folder.
    std::function<void(const std::filesystem::path& wal, const std::filesystem::path& dir)> make;
    std::string refusal;
  };
  const Case cases[] = {
      {"a FIFO", [](const auto& wal, const auto&) { ASSERT_EQ(::mkfifo(wal.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to a device",
       [](const auto& wal, const auto&) { std::filesystem::create_symlink("/dev/null", wal); },
       "is a symbolic link; not followed"},
      {"a directory", [](const auto& wal, const auto&) { std::filesystem::create_directory(wal); },
       "Is a directory"},
      {"a dangling link",
       [](const auto& wal, const auto& dir) {
         std::filesystem::create_symlink(dir / "elsewhere", wal);
       },
       "is a symbolic link; not followed"},
      {"a link to a file outside, whose bytes are no log",
       [](const auto& wal, const auto& dir) {
         testing::write_file(dir / "outside", "precious bytes");
         std::filesystem::create_symlink(dir / "outside", wal);
       },
       "is a symbolic link; not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const auto wal = dir / "wal" / "wal.bin";
    // Creates only the folder, so the name of the log itself stays free for the case to fill.
    std::filesystem::create_directories(wal.parent_path());
    c.make(wal, dir.path());
    auto backend = LocalBackend::create(dir / "oss");
    ASSERT_TRUE(backend);
    auto store = MemoryStore::open(wal.parent_path(), *backend);
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind(), StoreError::Kind::Io);
    EXPECT_THAT(store.error().message(), HasSubstr(c.refusal));
    // Opening with creation through the dangling link would have made this file.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere"));
    // Only the last case creates this file. Its bytes are not a valid log, so following the link
    // could have led to it being cut or appended to.
    if (std::filesystem::exists(dir / "outside")) {
      EXPECT_EQ(testing::read_file(dir / "outside"), "precious bytes");
    }
  }
  // A log directory reached through a link is fine: only the log's own name must not be one.
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "disk");
  std::filesystem::create_directory_symlink(dir / "disk", dir / "wal");
  auto backend = LocalBackend::create(dir / "oss");
  ASSERT_TRUE(backend);
  ASSERT_TRUE(MemoryStore::open(dir / "wal", *backend));
  // The new log ends up in the real directory behind the link, as a regular file.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir / "disk" / "wal.bin"));
}

}  // namespace
}  // namespace quorvex::store
