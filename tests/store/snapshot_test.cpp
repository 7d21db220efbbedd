#include "store/snapshot.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/log.hpp"
#include "platform/zstd.hpp"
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
  void SetUp() override {
    data_.root = dir_.path();
    backend_ = *LocalBackend::create(data_.oss());
  }
  // Writes a compressed data file and returns its manifest entry.
  std::string add_file(std::string_view path, std::string_view blob, std::string_view kind_json) {
    std::string data = fx::zstd(blob);
    data_.write_object(path, data);
    return fx::file_entry_json(path, data, kind_json);
  }
  StoreResult<std::optional<SnapshotEntries>> restore() {
    return snapshot::restore_latest(*backend_);
  }
  // The manifest-decode detail of a manifest text.
  std::string manifest_error(std::string_view json) {
    data_.write_object("manifest-1", json);
    auto r = restore();
    if (r) return "restored";
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Codec);
    EXPECT_EQ(r.error().label(), "manifest-decode");
    return r.error().detail();
  }

  testing::TempDir dir_;
  fx::DataDir data_;
  std::shared_ptr<LocalBackend> backend_;
};

TEST_F(SnapshotTest, NoManifestRestoresNothingQuietly) {
  platform::log::set_filter("quorvex_store=debug");
  ::testing::internal::CaptureStderr();
  auto r = restore();
  std::string log = ::testing::internal::GetCapturedStderr();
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
  EXPECT_EQ(**r, (SnapshotEntries{{StoreKey::metadata("sheets", "s1"), bytes("A")},
                                  {StoreKey::metadata("ws", "w"), bytes("B")},
                                  {StoreKey::sheet(fx::sheet_a(), "entries", "e1"), bytes("C")}}));
  EXPECT_THAT(log, HasSubstr("restoring snapshot"));
  EXPECT_THAT(log, HasSubstr("snap-1"));
}

TEST_F(SnapshotTest, NewestManifestIsByteWiseGreatestAndTemporaryFilesAreSkipped) {
  std::string f =
      add_file("f", fx::metadata_blob({{"n", "i", "from-2"}}), fx::metadata_kind_json());
  data_.write_object("manifest-2", fx::manifest_json("two", {f}));
  data_.write_object("manifest-10", fx::manifest_json("ten", {}));
  data_.write_object("manifest-3.json.tmp", "{ half written");
  auto r = restore();
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ((*r)->size(), 1u);
  EXPECT_EQ((**r)[0].second, bytes("from-2"));
}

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
  std::string entry = R"({"path":"f","size_bytes":999999,"crc32":)" +
                      std::to_string(fx::crc(data)) + R"(,"kind":{"kind":"metadata"}})";
  data_.write_object("manifest-1", fx::manifest_json("s", {entry, entry}));
  auto r = restore();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->size(), 2u);
}

TEST_F(SnapshotTest, ArrayFormsAreAccepted) {
  std::string meta = fx::zstd(fx::metadata_blob({{"n", "m", "1"}}));
  std::string sheet = fx::zstd(fx::sheet_blob(fx::kSheetA, {{"n", "s", "2"}}));
  data_.write_object("m", meta);
  data_.write_object("s", sheet);
  std::string manifest = fmt::format(
      R"([ "id", "2026-01-02T03:04:05+02:00", [ ["m", {}, {}, ["metadata"]], )"
      R"({{"kind": ["sheet", "{}"], "crc32": {}, "size_bytes": 0, "path": "s", "extra": [1,2]}} ] ])",
      meta.size(), fx::crc(meta), fx::kSheetA, fx::crc(sheet));
  data_.write_object("manifest-1", " \n" + manifest + "\t\r\n");
  auto r = restore();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)->size(), 2u);
  EXPECT_EQ((**r)[1].first, StoreKey::sheet(fx::sheet_a(), "n", "s"));
}

TEST_F(SnapshotTest, ManifestRefusals) {
  const std::string sheet_a(fx::kSheetA);
  auto entry_with_kind = [](std::string kind) {
    return fx::manifest_json("s", {R"({"path":"f","size_bytes":1,"crc32":1,"kind":)" + kind + "}"});
  };
  struct Case {
    std::string json, detail;
  };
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
  std::string deep(129, '[');
  deep += std::string(129, ']');
  EXPECT_EQ(manifest_error(deep), "recursion limit exceeded at line 1 column 129");
  std::string ok_depth(128, '[');
  ok_depth += std::string(128, ']');
  EXPECT_THAT(manifest_error(ok_depth), HasSubstr("invalid length"));
}

TEST_F(SnapshotTest, MissingFileIsInconsistentEvenWithAnOlderCompleteManifest) {
  std::string f = add_file("f", fx::metadata_blob({}), fx::metadata_kind_json());
  data_.write_object("manifest-1", fx::manifest_json("old", {f}));
  data_.write_object(
      "manifest-2",
      fx::manifest_json("new", {fx::file_entry_json("gone", "", fx::metadata_kind_json())}));
  auto r = restore();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "snapshot inconsistent: manifest references gone but it's missing from backend");
  EXPECT_TRUE(r.error().causes().empty());
}

TEST_F(SnapshotTest, ChangedByteIsACrcMismatch) {
  std::string data = fx::zstd(fx::metadata_blob({{"n", "i", "v"}}));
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
  data_.write_object(
      "manifest-1",
      fx::manifest_json("s", {fx::file_entry_json("f", garbage, fx::metadata_kind_json())}));
  auto r = restore();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("io error at : "));
}

TEST_F(SnapshotTest, MultiFrameStreamsAreConcatenated) {
  std::string blob = fx::metadata_blob({{"n", "a", std::string(1000, 'x')}, {"n", "b", "y"}});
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

TEST(ZstdTest, OutputLimitIsEnforcedWhileStreaming) {
  std::string big(5 << 20, 'z');
  std::string packed = fx::zstd(big);
  auto span = std::span(reinterpret_cast<const uint8_t*>(packed.data()), packed.size());
  auto whole = platform::zstd_decompress(span, 64 << 20);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), big.size());
  auto capped = platform::zstd_decompress(span, 1 << 20);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "decompressed size exceeds limit of 1048576 bytes");
  auto truncated = platform::zstd_decompress(span.subspan(0, span.size() - 3), 64 << 20);
  EXPECT_FALSE(truncated);
}

}  // namespace
}  // namespace quorvex::store
