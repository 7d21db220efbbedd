// The column-delta log file: opening and healing, appends and their faults, per-sheet and
// whole-file replay, the observer and the race between an append and the index scan.
#include "columnar/wal.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "coldelta_fixture.hpp"
#include "columnar/codec/codec.hpp"
#include "platform/frame.hpp"
#include "platform/fs.hpp"
#include "platform/log.hpp"
#include "store/wal.hpp"
#include "support/file_size_cap.hpp"
#include "support/log_capture.hpp"
#include "support/read_only.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::columnar {
namespace {

using namespace testing;
using ::quorvex::testing::capture_log;
using ::quorvex::testing::FileSizeCap;
using ::quorvex::testing::read_file;
using ::quorvex::testing::TempDir;
using ::quorvex::testing::write_file;
using R = ColumnWalRecord;

std::string frames_of(std::span<const ColumnWalRecord> records) {
  Bytes out;
  for (const auto& r : records) EXPECT_TRUE(codec::encode_record(r, out));
  return std::string(out.begin(), out.end());
}
std::string frame_of(const ColumnWalRecord& r) { return frames_of(std::span(&r, 1)); }

ColumnWalRecord soft_delete(std::string_view s, int64_t at) {
  return {R::SoftDelete{sheet(s), entry(), at}};
}

std::shared_ptr<ColumnWal> open_ok(const std::filesystem::path& dir) {
  auto wal = ColumnWal::open(dir);
  EXPECT_TRUE(wal) << wal.error().message();
  return wal ? *wal : nullptr;
}

class ColumnWalTest : public ::testing::Test {
 protected:
  std::filesystem::path log() const { return dir_ / "coldelta"; }
  TempDir dir_;
};

// ---- open and heal ----

TEST_F(ColumnWalTest, EmptyLogOpensWithoutEvent) {
  std::string events = capture_log([&] {
    auto wal = open_ok(dir_.path());
    ASSERT_TRUE(wal);
    EXPECT_EQ(wal->end_offset(), 0u);
  });
  EXPECT_EQ(events, "");
  EXPECT_TRUE(std::filesystem::exists(log()));
}

TEST_F(ColumnWalTest, OpenCreatesMissingDirectories) {
  auto wal = open_ok(dir_ / "a/b");
  ASSERT_TRUE(wal);
  EXPECT_EQ(wal->path(), dir_ / "a/b/coldelta");
}

TEST_F(ColumnWalTest, OpenFailureNamesTheParentDirectory) {
  write_file(dir_ / "file", "x");
  auto wal = ColumnWal::open(dir_ / "file");
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error().kind(), ColumnError::Kind::WalIo);
  EXPECT_EQ(wal.error().path(), dir_ / "file");
}

TEST_F(ColumnWalTest, SubHeaderTailIsCutWithItsEvent) {
  write_file(log(), "12345");
  std::string events = capture_log([&] {
    auto wal = open_ok(dir_.path());
    ASSERT_TRUE(wal);
    EXPECT_EQ(wal->end_offset(), 0u);
  });
  EXPECT_NE(events.find("WARN quorvex_columnar::wal: ColumnDelta WAL torn tail (sub-header) "
                        "healed on open path=" +
                        log().string() + " prev_len=5"),
            std::string::npos)
      << events;
  EXPECT_EQ(std::filesystem::file_size(log()), 0u);
}

TEST_F(ColumnWalTest, EveryCutPointOfTheLastFrameHeals) {
  const auto records = every_variant();
  const std::string first = frames_of(std::span(records).first(2));
  const std::string last = frame_of(records[6]);
  for (size_t cut = 1; cut < last.size(); ++cut) {
    SCOPED_TRACE(cut);
    write_file(log(), first + last.substr(0, cut));
    std::string events = capture_log([&] {
      auto wal = open_ok(dir_.path());
      ASSERT_TRUE(wal);
      EXPECT_EQ(wal->end_offset(), first.size());
      // The log goes on after the healed end.
      ASSERT_TRUE(wal->append(records[2]));
    });
    EXPECT_NE(events.find("ColumnDelta WAL torn tail healed on open path=" + log().string() +
                          " good_len=" + std::to_string(first.size()) +
                          " prev_len=" + std::to_string(first.size() + cut)),
              std::string::npos)
        << events;
    auto all = wal::replay(log());
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(*all, (std::vector<ColumnWalRecord>{records[0], records[1], records[2]}));
  }
}

TEST_F(ColumnWalTest, FirstHeadPastTheEndCutsToZero) {
  write_file(log(), std::string("\xFF\x00\x00\x00\x00\x00\x00\x00xyz", 11));
  std::string events = capture_log([&] { ASSERT_TRUE(open_ok(dir_.path())); });
  EXPECT_NE(events.find("good_len=0 prev_len=11"), std::string::npos) << events;
  EXPECT_EQ(std::filesystem::file_size(log()), 0u);
}

// A torn frame followed by bytes dense with frames whose checksum matches (a 9-byte frame after
// another, none a record) is not judged: the open and the whole-log replay refuse it with a
// message of its own, not one of damage, and leave it as it was.
TEST_F(ColumnWalTest, TailTooDenseToJudgeIsRefusedAndLeftAsItIs) {
  const std::string first = frame_of(every_variant()[0]);
  std::string bytes = first + std::string("\x00\x00\x00\x80\x00\x00\x00\x00", 8);
  const std::string tiny = ::quorvex::testing::store_fixture::frame("\x01");
  while (bytes.size() < first.size() + (256u << 10)) bytes += tiny;
  write_file(log(), bytes);
  auto wal = ColumnWal::open(dir_.path());
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error().kind(), ColumnError::Kind::WalCorruption);
  EXPECT_EQ(wal.error().message(),
            fmt::format("columnar wal at {0}: the frame at offset {1} states 2147483648 bytes, "
                        "past the end of the file, and the bytes after it hold too many "
                        "checksum-valid frames to be judged safely; nothing was cut. Copy the data "
                        "directory, then inspect it from offset {1}; cutting the file to {1} bytes "
                        "drops that frame and everything after it.",
                        log().string(), first.size()));
  EXPECT_EQ(read_file(log()), bytes);
  auto all = wal::replay(log());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), ColumnError::Kind::WalCorruption);
  EXPECT_EQ(read_file(log()), bytes);
}

TEST_F(ColumnWalTest, DamagedLengthFollowedByGoodFramesIsRefusedNotCut) {
  const auto records = every_variant();
  std::string bytes = frames_of(records);
  const size_t second = frame_of(records[0]).size();
  bytes[second + 3] = '\x7F';  // the second frame now states a length far past the end
  write_file(log(), bytes);
  auto wal = ColumnWal::open(dir_.path());
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error().kind(), ColumnError::Kind::WalCorruption);
  EXPECT_EQ(wal.error().message().rfind("columnar wal corruption at " + log().string() +
                                            ": length at offset " + std::to_string(second),
                                        0),
            0u)
      << wal.error().message();
  EXPECT_NE(wal.error().message().find("valid frames follow from offset"), std::string::npos);
  EXPECT_EQ(read_file(log()), bytes);
  auto all = wal::replay(log());
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().kind(), ColumnError::Kind::WalCorruption);
  EXPECT_EQ(read_file(log()), bytes);
}

// Records in the legacy form prove damage as the current form does: a length past the end with
// legacy frames after it (a variant index in one byte, or in a longer form) is refused.
TEST_F(ColumnWalTest, LegacyFramesAfterADamagedLengthProveDamage) {
  const Bytes one_byte = cat({varint(2), legacy_id(kSheet), legacy_id(kEntry), zigzag(5)});
  const Bytes long_form = cat({h("FB 03 00"), legacy_id(kSheet), legacy_id(kEntry), zigzag(6)});
  ASSERT_TRUE(codec::decode_record(one_byte));
  ASSERT_TRUE(codec::decode_record(long_form));
  Bytes legacy;
  platform::frame::append_frame(legacy, one_byte);
  platform::frame::append_frame(legacy, long_form);
  platform::frame::append_frame(legacy, one_byte);
  std::string damaged = frame_of(soft_delete(kSheet, 1));
  const size_t second = damaged.size();
  damaged += frame_of(soft_delete(kSheet, 2));
  damaged[second + 3] = '\x7F';
  for (size_t skip : {size_t{0}, one_byte.size() + 8}) {
    SCOPED_TRACE(skip);
    const std::string bytes = damaged + std::string(legacy.begin() + skip, legacy.end());
    write_file(log(), bytes);
    auto wal = ColumnWal::open(dir_.path());
    ASSERT_FALSE(wal);
    EXPECT_NE(wal.error().message().find(
                  fmt::format("valid frames follow from offset {}", damaged.size())),
              std::string::npos)
        << wal.error().message();
    EXPECT_EQ(read_file(log()), bytes);
  }
}

TEST_F(ColumnWalTest, FlippedLengthBitsNeverCutAFrameThatVerifies) {
  // Every single-bit flip of every length field: the healing walk at open, the whole-file replay
  // and the index scan refuse the log as damaged and leave it as it was. A flip that shortens a
  // length must not lead the walk past an intact frame, and one that lengthens the last frame's
  // must not cut it: the bytes after its header still match its checksum.
  const auto records = every_variant();
  std::vector<size_t> offsets;
  std::string log_bytes;
  for (const auto& r : records) {
    offsets.push_back(log_bytes.size());
    log_bytes += frame_of(r);
  }
  platform::log::set_filter("error");
  for (size_t k = 0; k < records.size(); ++k) {
    const bool last = k + 1 == records.size();
    for (int bit = 0; bit < 32; ++bit) {
      SCOPED_TRACE(::testing::Message() << "frame " << k << " bit " << bit);
      std::string damaged = log_bytes;
      damaged[offsets[k] + bit / 8] ^= static_cast<char>(1 << (bit % 8));

      write_file(log(), damaged);
      auto wal = ColumnWal::open(dir_.path());
      ASSERT_FALSE(wal) << "healed to " << (*wal)->end_offset();
      EXPECT_EQ(wal.error().kind(), ColumnError::Kind::WalCorruption);
      EXPECT_EQ(read_file(log()), damaged);

      auto all = wal::replay(log());
      ASSERT_FALSE(all);
      EXPECT_EQ(all.error().kind(), ColumnError::Kind::WalCorruption);
      EXPECT_EQ(all.error().message(), wal.error().message());
      EXPECT_EQ(read_file(log()), damaged);

      if (!last) {
        // The index scan of a log opened sound and damaged since.
        std::filesystem::remove(dir_ / "open" / "coldelta");
        auto opened = open_ok(dir_ / "open");
        ASSERT_TRUE(opened);
        write_file(dir_ / "open" / "coldelta", damaged);
        auto one = opened->replay_sheet(sheet());
        ASSERT_FALSE(one);
        EXPECT_EQ(one.error().kind(), ColumnError::Kind::WalCorruption);
      }
    }
  }
}

// The same damage over the heads of the last two frames of a small log of each kind: every
// single-bit flip, and every run of 8 or 16 zero bytes that starts in one of the two heads. None
// is a torn tail: zeroed heads read as empty frames, which neither log takes for a record, and a
// longer last length still has its payload match its checksum. Both logs refuse every case and
// leave the file as it was; for `coldelta` the open and the whole-file replay say the same.
TEST_F(ColumnWalTest, BothLogsRefuseEveryFlipAndZeroRunOverTheLastTwoHeads) {
  namespace sfx = quorvex::testing::store_fixture;
  const auto variants = every_variant();
  const std::vector<std::string> coldelta_frames = {frame_of(variants[0]), frame_of(variants[2]),
                                                    frame_of(variants[4]), frame_of(variants[3])};
  const std::vector<std::string> wal_frames = {
      sfx::frame(sfx::put_record(sfx::metadata_key("ns", "a"), "value")),
      sfx::frame(sfx::batch_record({sfx::batch_put(sfx::metadata_key("ns", "b"), "1"),
                                    sfx::batch_delete(sfx::metadata_key("ns", "a"))})),
      sfx::frame(sfx::delete_record(sfx::metadata_key("ns", "b"))),
      sfx::frame(sfx::put_record(sfx::sheet_key(sfx::kSheetA, "entries", "e"), "v"))};
  const std::filesystem::path wal_bin = dir_ / "wal.bin";
  // "refused" with the file left as it was, or what was kept.
  auto coldelta_outcome = [&](const std::string& bytes) {
    write_file(log(), bytes);
    auto opened = ColumnWal::open(dir_.path());
    const std::string at_open =
        opened ? fmt::format("kept {}", (*opened)->end_offset()) : std::string("refused");
    if (!opened) {
      EXPECT_EQ(read_file(log()), bytes);
    }
    opened = std::unexpected(ColumnError::column_not_found());  // closes the log
    write_file(log(), bytes);
    auto all = wal::replay(log());
    const std::string at_replay =
        all ? fmt::format("kept {}", read_file(log()).size()) : std::string("refused");
    EXPECT_EQ(at_open, at_replay);
    if (!all) {
      EXPECT_EQ(read_file(log()), bytes);
    }
    return at_replay;
  };
  auto wal_outcome = [&](const std::string& bytes) {
    write_file(wal_bin, bytes);
    auto all = store::wal::replay(wal_bin);
    if (!all) {
      EXPECT_EQ(all.error().kind(), store::StoreError::Kind::Corruption);
      EXPECT_EQ(read_file(wal_bin), bytes);
      return std::string("refused");
    }
    return fmt::format("kept {}", read_file(wal_bin).size());
  };
  platform::log::set_filter("error");
  struct Kind {
    std::string name;
    const std::vector<std::string>& frames;
    std::function<std::string(const std::string&)> outcome;
  };
  const Kind kinds[] = {{"coldelta", coldelta_frames, coldelta_outcome},
                        {"wal.bin", wal_frames, wal_outcome}};
  for (const auto& kind : kinds) {
    std::string bytes;
    std::vector<size_t> heads;
    for (const auto& f : kind.frames) {
      heads.push_back(bytes.size());
      bytes += f;
    }
    ASSERT_EQ(kind.outcome(bytes), fmt::format("kept {}", bytes.size())) << kind.name;
    std::vector<std::pair<std::string, std::string>> cases;
    for (size_t head : {heads[heads.size() - 2], heads.back()}) {
      for (size_t bit = 0; bit < 64; ++bit) {
        std::string damaged = bytes;
        damaged[head + bit / 8] ^= static_cast<char>(1 << (bit % 8));
        cases.emplace_back(fmt::format("bit {} of the head at {}", bit, head), damaged);
      }
      for (size_t run : {8, 16}) {
        for (size_t at = head; at < head + platform::frame::kHeaderSize; ++at) {
          std::string damaged = bytes;
          damaged.replace(at, std::min(run, bytes.size() - at),
                          std::string(std::min(run, bytes.size() - at), '\0'));
          cases.emplace_back(fmt::format("{} zero bytes at {}", run, at), damaged);
        }
      }
    }
    for (const auto& [name, damaged] : cases) {
      SCOPED_TRACE(kind.name + ": " + name);
      EXPECT_EQ(kind.outcome(damaged), "refused");
    }
  }
}

TEST_F(ColumnWalTest, BadChecksumBeforeIntactFramesIsRefusedAtOpen) {
  const auto rec = soft_delete(kSheet, 1);
  std::string bytes = frame_of(rec) + frame_of(rec) + frame_of(rec);
  const size_t second = bytes.size() / 3;
  bytes[second + 8] ^= 0x01;  // a payload byte of the middle frame
  write_file(log(), bytes);
  auto wal = ColumnWal::open(dir_.path());
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error().kind(), ColumnError::Kind::WalCorruption);
  EXPECT_EQ(wal.error().message().rfind("columnar wal corruption at " + log().string() +
                                            ": crc mismatch at offset " + std::to_string(second) +
                                            ": expected ",
                                        0),
            0u)
      << wal.error().message();
  EXPECT_EQ(read_file(log()), bytes);
}

// A whole-file replay tells how far it verified the log (after cutting a torn tail), and an open
// given that length scans nothing while the file still has it; any other length is healed as
// usual.
TEST_F(ColumnWalTest, OpenAfterAReplayScansOnlyALogOfAnotherLength) {
  const std::string one = frame_of(soft_delete(kSheet, 1));
  const std::string two = frame_of(soft_delete(kSheet, 2));
  write_file(log(), one + two + two.substr(0, 5));
  uint64_t verified = 0;
  ASSERT_TRUE(wal::replay_each(
      log(), [](ColumnWalRecord&&, uint64_t) {}, codec::SnapshotBytes::kSkip, &verified));
  EXPECT_EQ(verified, one.size() + two.size());
  EXPECT_EQ(read_file(log()), one + two);

  // Damage the heal would refuse shows whether the open scanned: with the replay's length it
  // does not; once the file no longer has that length, it does.
  std::string damaged = one + two;
  damaged[8] ^= 0x01;
  write_file(log(), damaged);
  auto trusted = ColumnWal::open(dir_.path(), verified);
  ASSERT_TRUE(trusted) << trusted.error().message();
  EXPECT_EQ((*trusted)->end_offset(), verified);
  trusted->reset();
  write_file(log(), damaged + two.substr(0, 5));
  auto scanned = ColumnWal::open(dir_.path(), verified);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error().kind(), ColumnError::Kind::WalCorruption);
}

// Another program (a server left running) appends while the log is read, by the whole-file
// replay or by the open's heal: whether the log it read ended in a torn tail (that program's frame
// in flight) or whole, the read stops with the log's change named and nothing is cut, nor is a
// handle returned to append through; the next read, with the log still, finds it all.
TEST_F(ColumnWalTest, ALogThatGrowsWhileReadStopsReplayAndOpenAndIsLeftAlone) {
  std::string all;
  for (int i = 1; i <= 4; ++i) all += frame_of(soft_delete(kSheet, i));
  const size_t two = 2 * frame_of(soft_delete(kSheet, 1)).size();
  const std::string torn = all.substr(0, two + 5);
  const std::string whole = all.substr(0, two);
  struct Case {
    const char* name;
    std::string read;  // the log as it is measured; the other program writes the rest of `all`
    bool open;         // read by `ColumnWal::open`, else by `wal::replay`
  };
  const Case cases[] = {
      {"replay of a torn tail", torn, false},
      {"replay of a whole log", whole, false},
      {"open of a torn tail", torn, true},
      {"open of a whole log", whole, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(log(), c.read);
    platform::frame::before_tail_cut_for_test = [&] {
      const std::string rest = all.substr(c.read.size());
      int fd = ::open(log().c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(::write(fd, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
      ASSERT_EQ(::fsync(fd), 0);
      ::close(fd);
    };
    std::optional<ColumnError> failed;
    std::string events = capture_log([&] {
      if (c.open) {
        auto wal = ColumnWal::open(dir_.path());
        if (!wal) failed = wal.error();
      } else {
        auto records = wal::replay(log());
        if (!records) failed = records.error();
      }
    });
    platform::frame::before_tail_cut_for_test = nullptr;
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind(), ColumnError::Kind::WalIo);
    EXPECT_EQ(failed->message(),
              "columnar wal io at " + log().string() +
                  ": the log changed while it was read: another program (a running server, say) "
                  "may be writing it; nothing was cut or appended");
    EXPECT_EQ(events, "");  // no torn tail is announced as healed
    EXPECT_EQ(read_file(log()), all);
    auto again = wal::replay(log());
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->size(), 4u);
    EXPECT_EQ(read_file(log()), all);
  }
}

TEST_F(ColumnWalTest, ALinkAtTheLogsNameIsRefusedAndItsTargetUntouched) {
  const std::string outside = frame_of(soft_delete(kSheet, 1)) + "not a frame log";
  write_file(dir_ / "outside", outside);
  std::filesystem::create_directories(dir_ / "data");
  const auto link = dir_ / "data" / "coldelta";
  std::filesystem::create_symlink(dir_ / "outside", link);
  const std::string refusal =
      "columnar wal io at " + link.string() + ": is a symbolic link; not followed";

  auto wal = ColumnWal::open(dir_ / "data");
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error().message(), refusal);
  auto all = wal::replay(link);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message(), refusal);
  EXPECT_EQ(read_file(dir_ / "outside"), outside);

  // Nor is a dangling one created through.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(dir_ / "nothing", link);
  wal = ColumnWal::open(dir_ / "data");
  ASSERT_FALSE(wal);
  EXPECT_EQ(wal.error().message(), refusal);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "nothing"));

  // A link among the directories on the way is followed.
  std::filesystem::create_directories(dir_ / "disk");
  std::filesystem::create_directory_symlink(dir_ / "disk", dir_ / "via");
  EXPECT_TRUE(open_ok(dir_ / "via"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "disk" / "coldelta"));
}

TEST_F(ColumnWalTest, BadChecksumsAreRefusedByTheOpenAndTheSheetReplay) {
  const auto rec = soft_delete(kSheet, 1);
  const std::string sound = frame_of(rec) + frame_of(rec);
  std::string bytes = sound;
  const size_t second = bytes.size() / 2;
  bytes.back() ^= 0x01;
  auto payload = std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>(bytes.data()) + second + 8, bytes.size() - second - 8);
  const uint32_t stored =
      platform::frame::decode_header(reinterpret_cast<const uint8_t*>(bytes.data()) + second).crc;
  const std::string detail = fmt::format("crc mismatch at offset {}: expected {:08x}, got {:08x}",
                                         second, stored, platform::crc32(payload));
  // A whole last frame that fails its checksum is damage, not a torn tail: the open refuses it,
  // so nothing is appended behind it, and nothing is cut.
  write_file(log(), bytes);
  auto refused = ColumnWal::open(dir_.path());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            fmt::format("columnar wal corruption at {}: {}", log().string(), detail));
  EXPECT_EQ(read_file(log()), bytes);

  // A log damaged after it was opened fails the sheet replay with the same text.
  write_file(log(), sound);
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  write_file(log(), bytes);
  auto r = wal->replay_sheet(sheet());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), refused.error().message());
  // The failed scan leaves no index: the next call scans again and fails again.
  EXPECT_FALSE(wal->replay_sheet(sheet()));
}

TEST_F(ColumnWalTest, DecodeFailuresCarryTheOffsetAndTheCodecText) {
  const std::string good = frame_of(soft_delete(kSheet, 1));
  // A frame with an empty payload, then one whose record lacks its entry id.
  Bytes missing = cat({h("F1 D0 01"), map(1), t("SoftDelete"), map(2), t("sheet_id"), t(kSheet),
                       t("at_micros"), u(1)});
  Bytes framed;
  platform::frame::append_frame(framed, missing);
  const std::string empty_frame(std::string("\0\0\0\0\0\0\0\0", 8));
  {
    write_file(log(), good + empty_frame);
    auto all = wal::replay(log());
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message().rfind(
                  "columnar wal corruption at " + log().string() + ": decode failed at offset " +
                      std::to_string(good.size()) + ": legacy bincode decode failed: ",
                  0),
              0u)
        << all.error().message();
    // The open refuses it too, with the same text, and cuts nothing.
    auto opened = ColumnWal::open(dir_.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), all.error().message());
    EXPECT_EQ(read_file(log()), good + empty_frame);
  }
  {
    write_file(log(), good + std::string(framed.begin(), framed.end()));
    auto all = wal::replay(log());
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(),
              "columnar wal corruption at " + log().string() + ": decode failed at offset " +
                  std::to_string(good.size()) +
                  ": CBOR decode failed: Semantic(None, \"missing field `entry_id`\")");
    auto opened = ColumnWal::open(dir_.path());
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), all.error().message());
    write_file(log(), good);
    auto wal = open_ok(dir_.path());
    ASSERT_TRUE(wal);
    write_file(log(), good + std::string(framed.begin(), framed.end()));
    auto one = wal->replay_sheet(sheet());
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message(), all.error().message());
  }
}

// ---- whole-file replay ----

TEST_F(ColumnWalTest, ReplayOfAMissingFileIsEmptyAndCreatesNothing) {
  auto all = wal::replay(log());
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
  EXPECT_FALSE(std::filesystem::exists(log()));
}

TEST_F(ColumnWalTest, ReplayCutsTornTails) {
  const std::string one = frame_of(soft_delete(kSheet, 1));
  const std::string two = frame_of(soft_delete(kSheet, 2));
  {
    write_file(log(), one + two.substr(0, 5));
    std::string events = capture_log([&] {
      auto all = wal::replay(log());
      ASSERT_TRUE(all);
      EXPECT_EQ(all->size(), 1u);
    });
    EXPECT_EQ(events, "");
    EXPECT_EQ(read_file(log()), one);
  }
  {
    write_file(log(), one + two.substr(0, two.size() - 1));
    std::string events = capture_log([&] {
      auto all = wal::replay(log());
      ASSERT_TRUE(all);
      EXPECT_EQ(all->size(), 1u);
    });
    EXPECT_NE(events.find("ColumnDelta WAL has torn tail; truncating path=" + log().string() +
                          " good_offset=" + std::to_string(one.size())),
              std::string::npos)
        << events;
    EXPECT_EQ(read_file(log()), one);
  }
}

// A reading replay of either log (`LogAccess::kRead`, what a command that only reads opens) judges
// what follows the last whole frame exactly as a writing one does: it hands over the same records,
// refuses the same damage with the same error, and of a torn tail says where a writing replay
// would cut (which that replay then does). It opens the log read-only, and leaves it as it was:
// its bytes, length, inode and times. The log and its directory are made read-only and, where the
// tests run as root, the reading replay runs as another user, so that no open for writing could
// succeed.
TEST_F(ColumnWalTest, AReadingReplayOfEitherLogLeavesItAsItWasAndSaysWhatAWriterWouldCut) {
  namespace sfx = quorvex::testing::store_fixture;
  using platform::LogAccess;
  std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
  struct Log {
    const char* name;
    std::filesystem::path path;
    std::string whole;  // whole frames
    std::string last;   // a frame to tear
    std::string target, message;
    // The records replayed (or the error), and the warnings logged.
    std::function<std::string(LogAccess)> replay;
  };
  const std::filesystem::path wal_bin = dir_ / "wal.bin";
  auto outcome = [](const auto& replayed) {
    return replayed ? fmt::format("{} record(s)", replayed->size()) : replayed.error().message();
  };
  const Log logs[] = {
      {"coldelta", log(), frame_of(soft_delete(kSheet, 1)) + frame_of(soft_delete(kSheet, 2)),
       frame_of(soft_delete(kSheet, 3)), "quorvex_columnar::wal", "ColumnDelta WAL",
       [&](LogAccess access) { return outcome(wal::replay(log(), access)); }},
      {"wal.bin", wal_bin,
       sfx::frame(sfx::put_record(sfx::metadata_key("ns", "a"), "value")) +
           sfx::frame(sfx::delete_record(sfx::metadata_key("ns", "a"))),
       sfx::frame(sfx::put_record(sfx::metadata_key("ns", "b"), "value")), "quorvex_store::wal",
       "WAL",
       [&](LogAccess access) {
         // The one-pass and two-pass readers of the record store agree with the plain replay.
         uint64_t views = 0, values = 0;
         auto view = store::wal::replay_views(
             wal_bin, [&](store::WalRecordView&&, std::span<const uint8_t>, uint64_t) { ++views; },
             access);
         auto two_pass = store::wal::replay_values(
             wal_bin, [&](store::WalRecordView&&, std::span<const uint8_t>, uint64_t) { ++values; },
             [] { return std::vector<store::wal::ValueFetch>{}; }, access);
         auto plain = store::wal::replay(wal_bin, access);
         const std::string said = outcome(plain);
         EXPECT_EQ(view.has_value(), plain.has_value());
         EXPECT_EQ(two_pass.has_value(), plain.has_value());
         if (plain) {
           EXPECT_EQ(views, plain->size());
           EXPECT_EQ(values, plain->size());
           EXPECT_EQ(*view, *two_pass);
           return fmt::format("{}, whole to {}", said, *view);
         }
         return said;
       }},
  };
  for (const Log& l : logs) {
    std::string damaged = l.last;
    damaged[9] ^= 0x01;  // a whole frame that fails its checksum
    struct Tail {
      const char* name;
      std::string bytes;
      bool torn;
    };
    const Tail tails[] = {
        {"1-byte header", l.last.substr(0, 1), true},
        {"7-byte header", l.last.substr(0, 7), true},
        {"header only", l.last.substr(0, 8), true},
        {"short payload", l.last.substr(0, l.last.size() - 1), true},
        {"no tail", "", false},
        {"damaged frame", damaged + l.last, false},
    };
    for (const Tail& t : tails) {
      SCOPED_TRACE(fmt::format("{}: {}", l.name, t.name));
      write_file(l.path, l.whole + t.bytes);
      quorvex::testing::make_read_only(dir_.path());
      const quorvex::testing::FileState before = quorvex::testing::file_state(l.path);
      auto read = [&] {
        std::string said;
        const std::string events = capture_log([&] { said = l.replay(LogAccess::kRead); });
        return said + "\n" + events;
      };
      std::optional<std::string> as_other = quorvex::testing::run_as_nobody_in_child(read);
      if (::geteuid() == 0 && !as_other) {
        quorvex::testing::make_writable(dir_.path());
        GTEST_SKIP() << "cannot act as user 65534 to read a log root made read-only";
      }
      const std::string by_reader = as_other ? *as_other : read();
      EXPECT_EQ(quorvex::testing::file_state(l.path), before);
      quorvex::testing::make_writable(dir_.path());

      std::string by_writer;
      const std::string writer_events =
          capture_log([&] { by_writer = l.replay(LogAccess::kWrite); });
      const std::string said = by_reader.substr(0, by_reader.find('\n'));
      const std::string reader_events = by_reader.substr(by_reader.find('\n') + 1);
      EXPECT_EQ(said, by_writer);
      if (t.torn) {
        EXPECT_EQ(read_file(l.path), l.whole);
        EXPECT_NE(reader_events.find(fmt::format(
                      " WARN {}: {} has torn tail; not truncating: this command only reads, and a "
                      "command that writes would truncate it path={} good_offset={} len={}\n",
                      l.target, l.message, l.path.string(), l.whole.size(),
                      l.whole.size() + t.bytes.size())),
                  std::string::npos)
            << reader_events;
      } else {
        EXPECT_EQ(read_file(l.path), l.whole + t.bytes);
        EXPECT_EQ(reader_events, "");
      }
      EXPECT_EQ(writer_events.find("not truncating"), std::string::npos) << writer_events;
    }
  }
}

TEST_F(ColumnWalTest, ReplayEachHandsRecordsOverOneByOne) {
  const auto records = every_variant();
  write_file(log(), frames_of(records));
  size_t seen = 0;
  ASSERT_TRUE(wal::replay_each(log(), [&](ColumnWalRecord&& r) { EXPECT_EQ(r, records[seen++]); }));
  EXPECT_EQ(seen, records.size());
}

// ---- per-sheet replay ----

TEST_F(ColumnWalTest, SheetReplayAgreesWithTheWholeFile) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  const auto a = every_variant(kSheet);
  const auto b = every_variant(kSheet2);
  ASSERT_TRUE(wal->append(a[0]));
  ASSERT_TRUE(wal->append_synced(b[0]));
  ASSERT_TRUE(wal->append_batch(std::vector<ColumnWalRecord>{a[1], b[1], a[2]}));
  auto first = wal->replay_sheet(sheet(kSheet));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (std::vector<ColumnWalRecord>{a[0], a[1], a[2]}));
  // With the index built, appends keep it current.
  ASSERT_TRUE(wal->append_batch(std::vector<ColumnWalRecord>{b[2], a[3]}));
  ASSERT_TRUE(wal->append(b[3]));
  EXPECT_EQ(*wal->replay_sheet(sheet(kSheet)),
            (std::vector<ColumnWalRecord>{a[0], a[1], a[2], a[3]}));
  EXPECT_EQ(*wal->replay_sheet(sheet(kSheet2)),
            (std::vector<ColumnWalRecord>{b[0], b[1], b[2], b[3]}));
  auto all = wal::replay(log());
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, (std::vector<ColumnWalRecord>{a[0], b[0], a[1], b[1], a[2], b[2], a[3], b[3]}));
  EXPECT_EQ(wal->end_offset(), std::filesystem::file_size(log()));
}

TEST_F(ColumnWalTest, NewSheetAfterTheIndexIsBuilt) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(soft_delete(kSheet, 1)));
  EXPECT_TRUE(wal->replay_sheet(sheet(kSheet2))->empty());
  ASSERT_TRUE(wal->append(soft_delete(kSheet2, 2)));
  EXPECT_EQ(*wal->replay_sheet(sheet(kSheet2)), (std::vector{soft_delete(kSheet2, 2)}));
}

TEST_F(ColumnWalTest, SheetWithoutRecordsAndMissingFile) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  std::filesystem::remove(log());
  auto r = wal->replay_sheet(sheet());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->empty());
}

TEST_F(ColumnWalTest, ChecksumOfAnIndexedFrameIsCheckedAgainOnEveryRead) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(soft_delete(kSheet2, 1)));
  const uint64_t second = wal->end_offset();
  ASSERT_TRUE(wal->append(soft_delete(kSheet, 1)));
  ASSERT_TRUE(wal->replay_sheet(sheet()));
  std::string bytes = read_file(log());
  bytes.back() ^= 0x01;
  write_file(log(), bytes);
  auto r = wal->replay_sheet(sheet());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "columnar wal corruption at " + log().string() +
                                     ": crc mismatch at offset " + std::to_string(second));
  EXPECT_TRUE(wal->replay_sheet(sheet(kSheet2)));
}

TEST_F(ColumnWalTest, IndexScanRefusesADamagedLengthWithFramesAfterIt) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  const auto records = every_variant();
  std::string bytes = frames_of(records);
  const size_t second = frame_of(records[0]).size();
  bytes[second + 3] = '\x7F';
  write_file(log(), bytes);
  auto r = wal->replay_sheet(sheet());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ColumnError::Kind::WalCorruption);
  EXPECT_EQ(read_file(log()), bytes);
}

TEST_F(ColumnWalTest, ConcurrentAppendersKeepTheirOrderPerSheet) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->replay_sheet(sheet()));  // appends now keep the index current
  constexpr int kThreads = 4;
  constexpr int kRounds = 60;
  const std::string_view sheets[kThreads] = {
      "sht_01ARZ3NDEKTSV4RRFFQ69G5FA0", "sht_01ARZ3NDEKTSV4RRFFQ69G5FA1",
      "sht_01ARZ3NDEKTSV4RRFFQ69G5FA2", "sht_01ARZ3NDEKTSV4RRFFQ69G5FA3"};
  std::atomic<int> observed{0};
  wal->set_observer(
      [&](std::span<const ColumnWalRecord> rs) { observed += static_cast<int>(rs.size()); });
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      for (int n = 0; n < kRounds; n += 3) {
        EXPECT_TRUE(wal->append(soft_delete(sheets[k], n)));
        EXPECT_TRUE(wal->append_synced(soft_delete(sheets[k], n + 1)));
        EXPECT_TRUE(wal->append_batch(std::vector{soft_delete(sheets[k], n + 2)}));
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(observed.load(), kThreads * kRounds * 2 / 3);
  EXPECT_EQ(wal->end_offset(), std::filesystem::file_size(log()));
  for (int k = 0; k < kThreads; ++k) {
    auto records = wal->replay_sheet(sheet(sheets[k]));
    ASSERT_TRUE(records) << records.error().message();
    ASSERT_EQ(records->size(), static_cast<size_t>(kRounds));
    for (int n = 0; n < kRounds; ++n) EXPECT_EQ((*records)[n], soft_delete(sheets[k], n));
  }
  auto all = wal::replay(log());
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), static_cast<size_t>(kThreads * kRounds));
}

TEST_F(ColumnWalTest, FrameCutUnderAKnownOffsetIsAnIoError) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(soft_delete(kSheet, 1)));
  ASSERT_TRUE(wal->replay_sheet(sheet()));
  ASSERT_EQ(::truncate(log().c_str(), 20), 0);
  auto r = wal->replay_sheet(sheet());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ColumnError::Kind::WalIo);
}

// ---- observer ----

TEST_F(ColumnWalTest, ObserverSeesSyncedAndBatchedRecordsOnly) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  std::vector<std::vector<ColumnWalRecord>> calls;
  wal->set_observer(
      [&](std::span<const ColumnWalRecord> rs) { calls.emplace_back(rs.begin(), rs.end()); });
  const auto recs = every_variant();
  ASSERT_TRUE(wal->append(recs[0]));
  ASSERT_TRUE(wal->append_batch({}));
  EXPECT_EQ(std::filesystem::file_size(log()), wal->end_offset());
  ASSERT_TRUE(wal->append_synced(recs[1]));
  ASSERT_TRUE(wal->append_batch(std::vector<ColumnWalRecord>{recs[2], recs[3]}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector{recs[1]}));
  EXPECT_EQ(calls[1], (std::vector{recs[2], recs[3]}));
}

// A snapshot appended from its blob is the record's frame, indexed for its sheet; with an
// observer the observer gets the record.
TEST_F(ColumnWalTest, SnapshotAppendedFromItsBlob) {
  const Bytes blob = {0x00, 0x17, 0x18, 0xFF, 'V', 'R'};
  const ColumnWalRecord record{R::WriteChunkSnapshot{sheet(), 3, blob}};
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append_snapshot_synced(sheet(), 3, blob));
  std::vector<ColumnWalRecord> seen;
  wal->set_observer(
      [&](std::span<const ColumnWalRecord> rs) { seen.assign(rs.begin(), rs.end()); });
  ASSERT_TRUE(wal->append_snapshot_synced(sheet(), 3, blob));
  EXPECT_EQ(seen, (std::vector{record}));
  EXPECT_EQ(read_file(log()), frame_of(record) + frame_of(record));
  EXPECT_EQ(wal->end_offset(), std::filesystem::file_size(log()));
  auto replayed = wal->replay_sheet(sheet());
  ASSERT_TRUE(replayed);
  EXPECT_EQ(*replayed, (std::vector{record, record}));
}

// ---- faults ----

TEST_F(ColumnWalTest, FailedWriteIsCutBackAndTheLogGoesOn) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(soft_delete(kSheet, 1)));
  ASSERT_TRUE(wal->replay_sheet(sheet()));
  const uint64_t good = wal->end_offset();

  WalResult<void> failed;
  {
    FileSizeCap cap(good + 40);
    failed = wal->append_batch(std::vector<ColumnWalRecord>{soft_delete(kSheet, 2)});
  }

  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ColumnError::Kind::WalIo);
  EXPECT_EQ(wal->end_offset(), good);
  EXPECT_EQ(std::filesystem::file_size(log()), good);
  ASSERT_TRUE(wal->append(soft_delete(kSheet, 3)));
  EXPECT_EQ(*wal->replay_sheet(sheet()),
            (std::vector{soft_delete(kSheet, 1), soft_delete(kSheet, 3)}));
}

// Faults of the disk under the log, for the scope of one test.
struct Faults {
  Faults(int write, int truncate, int sync) {
    if (write != 0) platform::fs::write_fault_for_test = [write] { return write; };
    if (truncate != 0) platform::fs::truncate_fault_for_test = [truncate] { return truncate; };
    if (sync != 0) platform::fs::sync_fault_for_test = [sync] { return sync; };
  }
  ~Faults() {
    platform::fs::write_fault_for_test = nullptr;
    platform::fs::truncate_fault_for_test = nullptr;
    platform::fs::sync_fault_for_test = nullptr;
  }
  Faults(const Faults&) = delete;
  Faults& operator=(const Faults&) = delete;
};

TEST_F(ColumnWalTest, FailedCutRefusesEveryLaterAppend) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  Faults failing_cut(0, EIO, 0);
  WalResult<void> first;
  {
    FileSizeCap cap(10);  // a full disk part-way through the frame
    first = wal->append(soft_delete(kSheet, 1));
  }
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind(), ColumnError::Kind::WalIo);
  EXPECT_EQ(wal->end_offset(), 0u);
  // The partly written frame could not be cut back, so the log no longer knows what the file
  // holds.
  auto second = wal->append(soft_delete(kSheet, 2));
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().message().find("log refuses writes after an earlier failure"),
            std::string::npos)
      << second.error().message();
}

// A disk that fails its flush after taking the bytes.
TEST_F(ColumnWalTest, FailedSyncKeepsTheBytesCountedAndRefusesLaterAppends) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  Faults failing_flush(0, 0, EIO);
  int observed = 0;
  wal->set_observer([&](std::span<const ColumnWalRecord>) { ++observed; });
  const std::string frame = frame_of(soft_delete(kSheet, 1));
  auto batch = wal->append_batch(std::vector<ColumnWalRecord>{soft_delete(kSheet, 1)});
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.error().kind(), ColumnError::Kind::WalIo);
  EXPECT_EQ(wal->end_offset(), frame.size());
  EXPECT_EQ(observed, 0);
  EXPECT_FALSE(wal->append(soft_delete(kSheet, 2)));
  EXPECT_FALSE(wal->append_synced(soft_delete(kSheet, 2)));
  EXPECT_EQ(wal->end_offset(), frame.size());
}

TEST_F(ColumnWalTest, FailedSyncedAppendStaysAppended) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  Faults failing_flush(0, 0, EIO);
  int observed = 0;
  wal->set_observer([&](std::span<const ColumnWalRecord>) { ++observed; });
  auto r = wal->append_synced(soft_delete(kSheet, 1));
  ASSERT_FALSE(r);
  EXPECT_EQ(wal->end_offset(), frame_of(soft_delete(kSheet, 1)).size());
  EXPECT_EQ(observed, 0);
  EXPECT_FALSE(wal->append(soft_delete(kSheet, 2)));
}

// ---- the index scan racing an append ----

TEST_F(ColumnWalTest, AppendRacingTheIndexScanIsIndexedOnce) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(soft_delete(kSheet, 1)));
  std::thread appender;
  // Before the scan measures the file, an append writes its frame and then waits for the index
  // lock that the scan holds; the scan finds the frame, and the append must not add it again.
  wal->set_index_scan_hook_for_test([&](uint64_t offset) {
    if (offset != 0 || appender.joinable()) return;
    const uint64_t before = wal->end_offset();
    appender = std::thread([&] { EXPECT_TRUE(wal->append(soft_delete(kSheet, 2))); });
    while (wal->end_offset() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto first = wal->replay_sheet(sheet());
  appender.join();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (std::vector{soft_delete(kSheet, 1), soft_delete(kSheet, 2)}));
  wal->set_index_scan_hook_for_test(nullptr);
  EXPECT_EQ(*wal->replay_sheet(sheet()),
            (std::vector{soft_delete(kSheet, 1), soft_delete(kSheet, 2)}));
}

TEST_F(ColumnWalTest, AppendBetweenFramesOfTheScanIsNotLost) {
  auto wal = open_ok(dir_.path());
  ASSERT_TRUE(wal);
  ASSERT_TRUE(wal->append(soft_delete(kSheet, 1)));
  ASSERT_TRUE(wal->append(soft_delete(kSheet, 2)));
  std::thread appender;
  wal->set_index_scan_hook_for_test([&](uint64_t offset) {
    if (offset == 0 || appender.joinable()) return;
    const uint64_t before = wal->end_offset();
    appender = std::thread([&] { EXPECT_TRUE(wal->append(soft_delete(kSheet, 3))); });
    while (wal->end_offset() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  auto first = wal->replay_sheet(sheet());
  appender.join();
  ASSERT_TRUE(first);
  wal->set_index_scan_hook_for_test(nullptr);
  EXPECT_EQ(*wal->replay_sheet(sheet()),
            (std::vector{soft_delete(kSheet, 1), soft_delete(kSheet, 2), soft_delete(kSheet, 3)}));
}

}  // namespace
}  // namespace quorvex::columnar
