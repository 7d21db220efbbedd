/*
 * Exercises snapshot restore end to end: each fixture test writes data files and manifests into a
 * temporary directory through data_, then reads them back through a LocalBackend. Manifests are
 * built as JSON text and data files as zstd-packed blobs, so a test can break one layer (manifest,
 * checksum, compression, blob) and check which error comes out. Data files go in before or
 * together with the manifest that names them, and restore runs last. Helpers further down
 * hand-build zstd frames and run code under an address space limit, to show that huge inflated
 * sizes do not need matching memory. A final test checks the decompressor's output limit directly.
 */
#include "store/snapshot.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "platform/log.hpp"
#include "platform/zstd.hpp"
#include "store/memory.hpp"
#include "support/store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::store {
namespace {

using namespace std::string_literals;
namespace fx = testing::store_fixture;
using ::testing::HasSubstr;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

class SnapshotTest : public ::testing::Test {
 protected:
  // data_ gets its root first, because the backend is then created from the settings data_ gives
  // out.
  void SetUp() override {
    data_.root = dir_.path();
    backend_ = *LocalBackend::create(data_.oss());
  }
  // Writes a compressed data file and returns its manifest entry.
  std::string add_file(std::string_view path, std::string_view blob, std::string_view kind_json) {
    // The manifest entry is built from the compressed bytes, the same ones that are stored, so its
    // checksum matches the file on disk and not the blob inside it.
    std::string data = fx::zstd(blob);
    data_.write_object(path, data);
    return fx::file_entry_json(path, data, kind_json);
  }
  // The result has three outcomes: an error, a success holding no value when there is no manifest,
  // and a success holding the entries, which may be an empty list. Tests therefore reach the
  // entries with **r, and only after checking r.
  StoreResult<std::optional<SnapshotEntries>> restore() {
    return snapshot::restore_latest(*backend_);
  }
  // The manifest-decode detail of a manifest text.
  std::string manifest_error(std::string_view json) {
    // The name is the same on each call, so a loop over bad manifests replaces the previous one
    // instead of adding a newer one beside it.
    data_.write_object("manifest-1", json);
    auto r = restore();
    // A manifest that is wrongly accepted gives a text that matches no expected detail, so the
    // caller's comparison fails with a readable value and r.error() is not touched.
    if (r) return "restored";
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Codec);
    EXPECT_EQ(r.error().label(), "manifest-decode");
    return r.error().detail();
  }

  // Written without a leading ::, testing is the project's own namespace, found from inside
  // quorvex; GoogleTest is spelled ::testing throughout. dir_ is declared first and so is
  // destroyed last, after the backend that works inside it.
  testing::TempDir dir_;
  fx::DataDir data_;
  std::shared_ptr<LocalBackend> backend_;
};

TEST_F(SnapshotTest, NoManifestRestoresNothingQuietly) {
  // The filter is opened to debug so that an empty capture proves silence at that level too, not
  // just that the messages were filtered out.
  platform::log::set_filter("quorvex_store=debug");
  ::testing::internal::CaptureStderr();
  auto r = restore();
  std::string log = ::testing::internal::GetCapturedStderr();
  // Capture and filter are both undone before the first ASSERT, which returns from the test when
  // it fails and would leave them changed for the tests that follow.
  platform::log::set_filter("warn");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(log, "");
}

TEST_F(SnapshotTest, RestoresMetadataAndSheetFilesInOrder) {
  std::string meta =
      add_file("snap/meta.zst", fx::metadata_blob({{"sheets", "s1", "A"}, {"ws", "w", "B"}}),
               fx::metadata_kind_json());
  // The blob names another sheet; keys take the manifest entry's sheet.
  std::string sheet =
      add_file("snap/sheet.zst", fx::sheet_blob(fx::kSheetB, {{"entries", "e1", "C"}}),
               fx::sheet_kind_json(fx::kSheetA));
  data_.write_object("manifest-1", fx::manifest_json("snap-1", {meta, sheet}));

  platform::log::set_filter("quorvex_store=debug");
  ::testing::internal::CaptureStderr();
  auto r = restore();
  std::string log = ::testing::internal::GetCapturedStderr();
  platform::log::set_filter("warn");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->has_value());
  // The comparison covers order as well as content: files follow the manifest's list, and entries
  // keep their order within a file. The last key carries sheet A although the blob was written for
  // sheet B.
  EXPECT_EQ(**r, (SnapshotEntries{{StoreKey::metadata("sheets", "s1"), bytes("A")},
                                  {StoreKey::metadata("ws", "w"), bytes("B")},
                                  {StoreKey::sheet(fx::sheet_a(), "entries", "e1"), bytes("C")}}));
  EXPECT_THAT(log, HasSubstr("restoring snapshot"));
  EXPECT_THAT(log, HasSubstr("snap-1"));
}

TEST_F(SnapshotTest, NewestManifestIsByteWiseGreatestAndTemporaryFilesAreSkipped) {
  std::string f =
      add_file("f", fx::metadata_blob({{"n", "i", "from-2"}}), fx::metadata_kind_json());
  // Names compare byte by byte, not as numbers: after the shared "manifest-", '2' is greater than
  // '1', so manifest-2 beats manifest-10. manifest-3.json.tmp would sort above both, and choosing
  // it would fail on its broken JSON.
  data_.write_object("manifest-2", fx::manifest_json("two", {f}));
  data_.write_object("manifest-10", fx::manifest_json("ten", {}));
  data_.write_object("manifest-3.json.tmp", "{ half written");
  auto r = restore();
  ASSERT_TRUE(r) << r.error().message();
  // One entry tells the two manifests apart, since "ten" lists no files and would restore zero.
  ASSERT_EQ((*r)->size(), 1u);
  EXPECT_EQ((**r)[0].second, bytes("from-2"));
}

// A manifest with no files still counts as a snapshot, so the optional holds an empty list, unlike
// the case with no manifest at all.
TEST_F(SnapshotTest, EmptyFileListRestoresAnEmptySnapshot) {
  data_.write_object("manifest-1", fx::manifest_json("s", {}));
  auto r = restore();
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->has_value());
  EXPECT_TRUE((*r)->empty());
}

TEST_F(SnapshotTest, SizeIsNotComparedAndRepeatedFilesCountTwice) {
  std::string data = fx::zstd(fx::metadata_blob({{"n", "i", "v"}}));
  data_.write_object("f", data);
  // The checksum is right and only size_bytes is wrong, so success shows that the size plays no
  // part in accepting a file.
  std::string entry = R"({"path":"f","size_bytes":999999,"crc32":)" +
                      std::to_string(fx::crc(data)) + R"(,"kind":{"kind":"metadata"}})";
  data_.write_object("manifest-1", fx::manifest_json("s", {entry, entry}));
  auto r = restore();
  ASSERT_TRUE(r) << r.error().message();
  // The same key arrives twice, once per listing; restore does not merge duplicates.
  EXPECT_EQ((*r)->size(), 2u);
}

TEST_F(SnapshotTest, ArrayFormsAreAccepted) {
  std::string meta = fx::zstd(fx::metadata_blob({{"n", "m", "1"}}));
  std::string sheet = fx::zstd(fx::sheet_blob(fx::kSheetA, {{"n", "s", "2"}}));
  data_.write_object("m", meta);
  data_.write_object("s", sheet);
  // In the positional form the order is id, time, files for the manifest and path, size, checksum,
  // kind for an entry. The second entry is an object with its keys shuffled, an unknown key and a
  // size of 0, showing that both forms can be mixed in one list. Doubled braces are literal ones
  // for fmt.
  std::string manifest = fmt::format(
      R"([ "id", "2026-01-02T03:04:05+02:00", [ ["m", {}, {}, ["metadata"]], )"
      R"({{"kind": ["sheet", "{}"], "crc32": {}, "size_bytes": 0, "path": "s", "extra": [1,2]}} ] ])",
      meta.size(), fx::crc(meta), fx::kSheetA, fx::crc(sheet));
  // Spaces, tabs, carriage returns and newlines may surround the document.
  data_.write_object("manifest-1", " \n" + manifest + "\t\r\n");
  auto r = restore();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->size(), 2u);
  EXPECT_EQ((**r)[1].first, StoreKey::sheet(fx::sheet_a(), "n", "s"));
}

TEST_F(SnapshotTest, ManifestRefusals) {
  const std::string sheet_a(fx::kSheetA);
  // No file "f" is written in this test. The refusals must come from decoding the manifest alone,
  // before a data file is looked up, or the error would be about a missing file instead.
  auto entry_with_kind = [](std::string kind) {
    return fx::manifest_json("s", {R"({"path":"f","size_bytes":1,"crc32":1,"kind":)" + kind + "}"});
  };
  struct Case {
    std::string json, detail;
  };
  // Details are compared as whole strings, so wording and column are part of the contract. For a
  // repeated key the column is the one just after the key: in the snapshot_id case the second key
  // fills columns 20 to 32, giving 33. For ["sheet"] the tag is not counted, hence length 0.
  // 4294967296 is 2^32, one more than a u32 can hold.
  const Case cases[] = {
      {entry_with_kind(R"({"kind":"other"})"),
       "unknown variant `other`, expected `metadata` or `sheet`"},
      {entry_with_kind(R"("metadata")"),
       "invalid type: string \"metadata\", expected internally tagged enum SnapshotFileKind"},
      {entry_with_kind(R"({"kind":"sheet"})"), "missing field `sheet_id`"},
      {entry_with_kind(R"({"kind":"sheet","sheet_id":"ent_01ARZ3NDEKTSV4RRFFQ69G5FAV"})"),
       "expected prefix `sht_`, got `ent`"},
      {entry_with_kind(R"(["sheet"])"),
       "invalid length 0, expected struct variant SnapshotFileKind::Sheet with 1 element"},
      {R"({"snapshot_id":"s","created_at":"2026-01-02T03:04:05Z"})", "missing field `files`"},
      {R"({"snapshot_id":"s","snapshot_id":"t","created_at":"2026-01-02T03:04:05Z","files":[]})",
       "duplicate field `snapshot_id` at line 1 column 33"},
      {entry_with_kind(R"({"kind":"sheet","sheet_id":")" + sheet_a + R"(","kind":"metadata"})"),
       "duplicate field `kind` at line 1 column 179"},
      {fx::manifest_json(
           "s", {R"({"path":"f","path":"g","size_bytes":1,"crc32":1,"kind":["metadata"]})"}),
       "duplicate field `path` at line 1 column 87"},
      {R"(["s","2026-01-02T03:04:05Z"])",
       "invalid length 2, expected struct SnapshotManifest with 3 elements"},
      {R"({"snapshot_id":"s","created_at":"2026-01-02T03:04:05Z","files":[["f",1,2]]})",
       "invalid length 3, expected struct SnapshotFileEntry with 4 elements"},
      {R"({"snapshot_id":"s","created_at":"2026-01-02T03:04:05Z","files":[{"path":"f","size_bytes":-1,"crc32":1,"kind":{"kind":"metadata"}}]})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"snapshot_id":"s","created_at":"2026-01-02T03:04:05Z","files":[{"path":"f","size_bytes":1.5,"crc32":1,"kind":{"kind":"metadata"}}]})",
       "invalid type: floating point `1.5`, expected u64"},
      {R"({"snapshot_id":"s","created_at":"2026-01-02T03:04:05Z","files":[{"path":"f","size_bytes":1,"crc32":4294967296,"kind":{"kind":"metadata"}}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"snapshot_id":7,"created_at":"2026-01-02T03:04:05Z","files":[]})",
       "invalid type: integer `7`, expected a string"},
      {R"({"snapshot_id":"s","created_at":"2026-02-30T03:04:05Z","files":[]})",
       "'2026-02-30T03:04:05Z' is not a valid date-time: no such date: 2026-02-30"},
      {R"("manifest")", "invalid type: string \"manifest\", expected struct SnapshotManifest"},
  };
  for (const auto& c : cases) EXPECT_EQ(manifest_error(c.json), c.detail) << c.json;
}

TEST_F(SnapshotTest, UnknownKeysAreSkippedEvenWhenRepeated) {
  std::string data = fx::zstd(fx::metadata_blob({{"n", "i", "v"}}));
  data_.write_object("f", data);
  // Unknown keys appear at all three levels, and repeated in the manifest and in the entry. Only a
  // repeat of a known field is refused, so a duplicate check must not run on keys that are
  // skipped.
  data_.write_object(
      "manifest-1",
      R"({"extra":1,"extra":{"deep":[1]},"snapshot_id":"s","created_at":"2026-01-02T03:04:05Z",)"
      R"("files":[{"kind":{"kind":"metadata","note":"x"},"path":"f","size_bytes":0,"crc32":)" +
          std::to_string(fx::crc(data)) + R"(,"more":null,"more":[]}]})");
  auto r = restore();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->size(), 1u);
}

TEST_F(SnapshotTest, ManifestSyntaxAndDepthRefusals) {
  EXPECT_EQ(manifest_error(fx::manifest_json("s", {}) + " x"),
            "trailing characters at line 1 column 72");
  EXPECT_EQ(manifest_error("{"), "EOF while parsing an object at line 1 column 1");
  // Only the four white-space bytes may surround the document: no byte order mark.
  EXPECT_EQ(manifest_error("\xEF\xBB\xBF" + fx::manifest_json("s", {})),
            "expected value at line 1 column 1");
  // The limit is 128 nested arrays. The 129th opening bracket is refused at its own column, 129,
  // while 128 levels pass the depth check and fail only because the outer array has the wrong
  // number of elements.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  EXPECT_EQ(manifest_error(deep), "recursion limit exceeded at line 1 column 129");
  std::string ok_depth(128, '[');
  ok_depth += std::string(128, ']');
  EXPECT_THAT(manifest_error(ok_depth), HasSubstr("invalid length"));
}

TEST_F(SnapshotTest, MissingFileIsInconsistentEvenWithAnOlderCompleteManifest) {
  std::string f = add_file("f", fx::metadata_blob({}), fx::metadata_kind_json());
  // The older manifest is complete and would restore by itself. The test holds that restore does
  // not fall back to it, since that would quietly return older data.
  data_.write_object("manifest-1", fx::manifest_json("old", {f}));
  data_.write_object(
      "manifest-2",
      fx::manifest_json("new", {fx::file_entry_json("gone", "", fx::metadata_kind_json())}));
  auto r = restore();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "snapshot inconsistent: manifest references gone but it's missing from backend");
  // The missing file is the whole story here, so no lower-level error is attached.
  EXPECT_TRUE(r.error().causes().empty());
}

TEST_F(SnapshotTest, ChangedByteIsACrcMismatch) {
  std::string data = fx::zstd(fx::metadata_blob({{"n", "i", "v"}}));
  // The entry is made from the original bytes and the altered ones are stored. Flipping a single
  // bit always changes a CRC-32, so the two checksums in the expected message cannot coincide.
  std::string entry = fx::file_entry_json("snap/f", data, fx::metadata_kind_json());
  std::string changed = data;
  changed.back() ^= 0x40;
  data_.write_object("snap/f", changed);
  data_.write_object("manifest-1", fx::manifest_json("s", {entry}));
  auto r = restore();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            fmt::format("corrupt snapshot at snap/f: crc mismatch: manifest {:08x}, file {:08x}",
                        fx::crc(data), fx::crc(changed)));
}

TEST_F(SnapshotTest, NotZstdIsAnIoErrorWithoutPath) {
  std::string garbage = "definitely not zstd";
  data_.write_object("f", garbage);
  // The checksum is computed over the garbage itself, so the file passes that check and the
  // failure comes from decompression.
  data_.write_object(
      "manifest-1",
      fx::manifest_json("s", {fx::file_entry_json("f", garbage, fx::metadata_kind_json())}));
  auto r = restore();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
  // The path part of the message is empty, which leaves the space before the colon.
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("io error at : "));
}

TEST_F(SnapshotTest, MultiFrameStreamsAreConcatenated) {
  std::string blob = fx::metadata_blob({{"n", "a", std::string(1000, 'x')}, {"n", "b", "y"}});
  // The cut at byte 300 falls inside the 1000-byte value, so the first entry can only be decoded
  // if the second frame's output continues the first's.
  std::string data = fx::zstd(blob.substr(0, 300)) + fx::zstd(blob.substr(300));
  data_.write_object("f", data);
  data_.write_object(
      "manifest-1",
      fx::manifest_json("s", {fx::file_entry_json("f", data, fx::metadata_kind_json())}));
  auto r = restore();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->size(), 2u);
}

TEST_F(SnapshotTest, UndecodableBlobsAreCodecErrors) {
  struct Case {
    std::string blob, kind, detail;
  };
  // A sheet blob's own id must parse even though keys take the manifest's id. In the fourth case
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue. An empty blob is an error, not
  // an empty snapshot.
  const Case cases[] = {
      {fx::sheet_blob("sht_nope", {}), fx::sheet_kind_json(fx::kSheetA), "invalid ulid"},
      {fx::metadata_blob({{"n", "i", "v"}}).substr(0, 5), fx::metadata_kind_json(),
       "unexpected end of input"},
      {"\xFF", fx::metadata_kind_json(), "invalid integer type"},
      {"\x01\x02\xC3\x28", fx::metadata_kind_json(), "invalid utf-8"},
      {"", fx::metadata_kind_json(), "unexpected end of input"},
  };
  for (const auto& c : cases) {
    std::string f = add_file("f", c.blob, c.kind);
    data_.write_object("manifest-1", fx::manifest_json("s", {f}));
    auto r = restore();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Codec);
    EXPECT_EQ(r.error().label(), "snapshot-decode");
    EXPECT_THAT(r.error().detail(), HasSubstr(c.detail));
  }
}

// A zstd frame that holds `prefix` in raw blocks, then `zeros` zero bytes as run-length blocks of
// 128 KiB, four bytes each: a few dozen KiB that inflate to gigabytes.
std::string zstd_with_zero_tail(std::string_view prefix, uint64_t zeros) {
  // Builds the three-byte little-endian zstd block header: bit 0 marks the last block, bits 1 and
  // 2 hold the type (0 raw, 1 run-length) and the size starts at bit 3. A final run of 131072
  // bytes gives 0x100003, written as 03 00 10.
  auto block = [](bool last, int type, uint32_t size) {
    uint32_t h = (last ? 1u : 0u) | (static_cast<uint32_t>(type) << 1) | (size << 3);
    return std::string{static_cast<char>(h & 0xFF), static_cast<char>((h >> 8) & 0xFF),
                       static_cast<char>((h >> 16) & 0xFF)};
  };
  // 128 KiB is the largest block zstd allows, and also the window declared in the frame header
  // below.
  constexpr uint32_t kRun = 128 << 10;
  // The s suffix is required: the literal contains a zero byte, and a conversion from a plain char
  // pointer would stop there and lose the last two header bytes.
  std::string out = "\x28\xB5\x2F\xFD\x00\x38"s;  // magic, no content size, 128 KiB window
  // The second condition lets an empty prefix through once, so that one empty raw block is
  // written; the break below then ends the loop, as at would stay 0 forever. A raw block is marked
  // last only when no zeros follow.
  for (size_t at = 0; at < prefix.size() || (at == 0 && prefix.empty());) {
    size_t n = std::min<size_t>(prefix.size() - at, kRun);
    out += block(zeros == 0 && at + n == prefix.size(), 0, static_cast<uint32_t>(n));
    out += prefix.substr(at, n);
    at += n;
    if (n == 0) break;
  }
  for (uint64_t left = zeros; left > 0;) {
    uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, kRun));
    left -= n;
    // For a run-length block the size is the inflated length, and a single byte of content
    // follows. 2 GiB of zeros takes 16384 such blocks, or 64 KiB.
    out += block(left == 0, 1, n);
    out.push_back('\0');
  }
  return out;
}

TEST_F(SnapshotTest, DataFilesAreDecodedAcrossManyStepsAndCheckedWhole) {
  std::string big(5 << 20, 'b');
  // One odd byte in an otherwise uniform value makes a lost, repeated or misplaced piece visible
  // in the comparison.
  big[123456] = 'c';
  std::string blob = fx::metadata_blob({{"n", "a", "1"}, {"n", "big", big}, {"n", "z", "2"}});
  std::string whole = fx::zstd(blob + "ignored trailing bytes");
  struct Case {
    std::string name, data;
    StoreError::Kind kind;
    std::string detail;
  };
  std::string truncated_after_blob = zstd_with_zero_tail(blob, 1 << 20);
  // The final block is four bytes long, so dropping two cuts the stream inside its header, well
  // after the blob itself is complete.
  truncated_after_blob.resize(truncated_after_blob.size() - 2);
  std::string bad_utf8_then_broken = zstd_with_zero_tail("\x01\x01\xFF", 1 << 20);
  bad_utf8_then_broken.resize(bad_utf8_then_broken.size() - 2);
  // Together the cases fix the order of precedence: the stream is read to its end even when the
  // blob is already complete or already known to be bad, and a stream error wins over a decode
  // error. The same bad UTF-8 is reported as Io in a cut stream and as Codec in a whole one.
  const Case cases[] = {
      {"a large entry and trailing bytes", whole, StoreError::Kind::Io, ""},
      {"zeros after the blob", zstd_with_zero_tail(blob, 3 << 20), StoreError::Kind::Io, ""},
      {"stream cut after the blob", truncated_after_blob, StoreError::Kind::Io,
       "truncated zstd stream"},
      {"undecodable blob in a broken stream", bad_utf8_then_broken, StoreError::Kind::Io,
       "truncated zstd stream"},
      {"undecodable blob in a whole stream", zstd_with_zero_tail("\x01\x01\xFF", 1 << 20),
       StoreError::Kind::Codec, "invalid utf-8"},
      {"a stated length past the end",
       zstd_with_zero_tail("\x01\x01n\x01i\xFD\x00\x00\x00\x00\x00\x00\x00\x10"s, 1 << 20),
       StoreError::Kind::Codec, "unexpected end of input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    data_.write_object("f", c.data);
    data_.write_object(
        "manifest-1",
        fx::manifest_json("s", {fx::file_entry_json("f", c.data, fx::metadata_kind_json())}));
    auto r = restore();
    // An empty detail marks a case that must restore; its kind is not looked at.
    if (c.detail.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_EQ((*r)->size(), 3u);
      EXPECT_EQ((**r)[1].second, bytes(big));
      EXPECT_EQ((**r)[2].first, StoreKey::metadata("n", "z"));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_THAT(r.error().message(), HasSubstr(c.detail));
  }
}

// Runs `fn` in a child whose address space may grow by at most `headroom` bytes: true when `fn`
// succeeds within it.
template <class F>
bool runs_within(uint64_t headroom, F&& fn) {
  // The limit is applied in a child because it would otherwise stay on the test process. The child
  // leaves through _exit, so it neither runs exit handlers nor flushes output buffers inherited
  // from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    std::string line;
    uint64_t vm_kib = 0;
    while (std::getline(status, line)) {
      // "VmSize:" is seven characters long; stoull skips the blanks after it and stops at the
      // unit.
      if (line.rfind("VmSize:", 0) == 0) vm_kib = std::stoull(line.substr(7));
    }
    // The limit covers the whole address space, so what the process already maps is added to the
    // headroom. With VmSize at 20000 kB and 768 MiB of headroom it is 20480000 + 805306368 =
    // 825786368 bytes.
    rlimit limit{vm_kib * 1024 + headroom, vm_kib * 1024 + headroom};
    ::setrlimit(RLIMIT_AS, &limit);
    ::_exit(fn() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal, for example an abort after a failed allocation, counts as a failure
  // just like a nonzero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(SnapshotTest, ACompressedBombIsDecodedInASmallMemoryBound) {
  // 64 KiB on disk, 2 GiB inflated: one entry, then zeros the blob ignores.
  std::string blob = fx::metadata_blob({{"n", "k", "v"}});
  std::string data = zstd_with_zero_tail(blob, uint64_t{2} << 30);
  // Guards the setup: the data must stay small on disk for the test to mean anything.
  ASSERT_LT(data.size(), 70u << 10);
  data_.write_object("bomb", data);
  data_.write_object(
      "manifest-1",
      fx::manifest_json("s", {fx::file_entry_json("bomb", data, fx::metadata_kind_json())}));
  constexpr uint64_t kHeadroom = 768ull << 20;
  // Opening the store runs the restore inside the limited child, which reports back only through
  // its exit code, so the checks are folded into one bool.
  EXPECT_TRUE(runs_within(kHeadroom, [&] {
    auto store = MemoryStore::open(data_.wal_dir(), backend_);
    return store && store->len() == 1 && store->recovery().from_snapshot == 1;
  }));
  // The bound bites: half the inflated size does not fit in it.
  EXPECT_FALSE(runs_within(kHeadroom, [] {
    // RLIMIT_AS counts mapped addresses, not touched pages, so the mapping is refused even with
    // MAP_NORESERVE and without a write to it.
    void* p = ::mmap(nullptr, size_t{1} << 30, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p != MAP_FAILED;
  }));
}

TEST(ZstdTest, OutputLimitIsEnforcedWhileStreaming) {
  std::string big(5 << 20, 'z');
  std::string packed = fx::zstd(big);
  // The span only views packed, which has to outlive each call below.
  auto span = std::span(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
  auto whole = platform::zstd_decompress(span, 64 << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), big.size());
  // The 5 MiB output exceeds this 1 MiB cap, and the call must return an error rather than the
  // first 1048576 bytes.
  auto capped = platform::zstd_decompress(span, 1 << 20);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "decompressed size exceeds limit of 1048576 bytes");
  auto truncated = platform::zstd_decompress(span.subspan(0, span.size() - 3), 64 << 20);
  EXPECT_FALSE(truncated);
}

}  // namespace
}  // namespace quorvex::store
