/*
 * Checks the directory-backed object store against a real temporary directory: how a key becomes a
 * path, which keys are refused, and how bytes are written, read, listed and removed. The fixture
 * creates one backend per test on a subdirectory, so files planted beside it show whether an
 * operation strayed outside. Writes are followed from the temporary name to the final one, with
 * links, leftovers and a failing sync put in the way. Many tests plant and inspect files directly,
 * so the backend is not judged by its own answers alone.
 */
#include "store/backend.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::store {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Views the string's bytes without copying them, so the string must outlive the span.
std::span<const uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

class LocalBackendTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so the tests can use backend_ without
  // checking it.
  void SetUp() override {
    auto b = LocalBackend::create(root());
    ASSERT_TRUE(b);
    backend_ = *b;
  }
  // One level below the temporary directory, which leaves room for siblings that an escaping key
  // could reach.
  fs::path root() const { return dir_ / "oss"; }
  TempDir dir_;
  std::shared_ptr<LocalBackend> backend_;
};

TEST_F(LocalBackendTest, CreateMakesTheRootAndKeepsItAsGiven) {
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_EQ(backend_->root(), root());
  EXPECT_EQ(backend_->debug(), "LocalBackend { root: \"" + root().string() + "\" }");
}

TEST_F(LocalBackendTest, CreateFailsOnARegularFile) {
  write_file(dir_ / "file", "x");
  // The parent of the requested root is a regular file, so the directory cannot be made. The error
  // carries the path that was asked for, not the parent that stood in the way.
  auto b = LocalBackend::create(dir_ / "file" / "oss");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(b.error().path(), dir_ / "file" / "oss");
}

TEST_F(LocalBackendTest, ResolveNormalisesAndRefuses) {
  struct Case {
    std::string key;
    fs::path path;      // when it resolves
    std::string error;  // when it is refused
    fs::path error_path;
  };
  // Empty and single-dot segments are dropped, so "./a//b/" gives a/b, while "..." and ".x" are
  // ordinary names. A ".." is refused even where the result would stay inside, as in "a/../b", and
  // the error path stops at what was resolved before it, here root/a. The key with a NUL is built
  // with an explicit length, since a plain literal would end at that byte.
  const Case cases[] = {
      {"a/b", root() / "a" / "b", "", {}},
      {"./a//b/", root() / "a" / "b", "", {}},
      {"", root(), "", {}},
      {"./", root(), "", {}},
      {"...", root() / "...", "", {}},
      {".x/y", root() / ".x" / "y", "", {}},
      {"a/../b", {}, "path escapes backend root", root() / "a"},
      {"..", {}, "path escapes backend root", root()},
      {"a\\b", {}, "bad path", root() / "a\\b"},
      {"/etc/passwd", {}, "bad path", "/etc/passwd"},
      // A NUL byte would cut the name to "<root>/.." at the system call.
      {std::string("..\0x", 4), {}, "bad path", root() / std::string("..\0x", 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = backend_->resolve(c.key);
    // An empty error text marks a case that must resolve.
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.path);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(r.error().causes(), std::vector<std::string>{c.error});
    EXPECT_EQ(r.error().path(), c.error_path);
    EXPECT_EQ(r.error().source()->code(), EINVAL);
  }
}

TEST_F(LocalBackendTest, RefusedKeysNeverTouchTheFileSystem) {
  write_file(dir_ / "secret", "s");
  auto r = backend_->read("../secret");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().causes(), std::vector<std::string>{"path escapes backend root"});
  EXPECT_FALSE(backend_->write("a/../../x", span_of("x")));
  EXPECT_FALSE(fs::exists(dir_ / "x"));
  // The NUL sits in the directory part of the prefix, so listing has to refuse it just as reading
  // and writing do.
  EXPECT_FALSE(backend_->list(std::string("..\0/", 4)));
  // A key naming the root itself would put its temporary file beside the root.
  for (const char* key : {"", "./", "/./"}) {
    SCOPED_TRACE(key);
    auto w = backend_->write(key, span_of("x"));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind(), StoreError::Kind::Io);
  }
  // Looks at the parent directory itself: a temporary file left beside the root would show up as a
  // third name. The names are sorted because directory iteration has no fixed order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"oss", "secret"}));
  EXPECT_TRUE(fs::is_directory(root()));
}

TEST_F(LocalBackendTest, WriteReplacesThroughATemporaryFile) {
  // Neither x nor y exists yet, so the write has to create the directories on the way.
  ASSERT_TRUE(backend_->write("x/y/z.bin", span_of("first")));
  ASSERT_TRUE(backend_->write("x/y/z.bin", span_of("second, longer")));
  EXPECT_EQ(read_file(root() / "x" / "y" / "z.bin"), "second, longer");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(root() / "x" / "y")) {
    names.push_back(e.path().filename());
  }
  // Only the object is left after two writes: the temporary name is gone once it has been renamed.
  EXPECT_EQ(names, std::vector<std::string>{"z.bin"});
  auto back = backend_->read("x/y/z.bin");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::string(back->begin(), back->end()), "second, longer");
}

// A name with an extension gets ".tmp" appended, one without gets ".partial.tmp". A leading dot
// alone does not start an extension, so ".hidden" counts as having none.
TEST(TempNameTest, ExtensionDecidesTheSuffix) {
  EXPECT_EQ(temp_name_for("manifest-1.json"), "manifest-1.json.tmp");
  EXPECT_EQ(temp_name_for("blob"), "blob.partial.tmp");
  EXPECT_EQ(temp_name_for(".hidden"), ".hidden.partial.tmp");
}

TEST_F(LocalBackendTest, ReadRemoveExists) {
  EXPECT_EQ(backend_->read("missing").error().kind(), StoreError::Kind::NotFound);
  // Removing a missing key succeeds, so a removal can be repeated without harm.
  EXPECT_TRUE(backend_->remove("missing"));
  EXPECT_EQ(backend_->exists("missing"), false);
  write_file(root() / "d" / "f", "1");
  EXPECT_EQ(backend_->exists("d"), true);
  EXPECT_EQ(backend_->exists("d/f"), true);
  ASSERT_TRUE(backend_->remove("d/f"));
  EXPECT_EQ(backend_->exists("d/f"), false);
  // The empty key resolves to the root, which exists but is a directory: that is an Io error, not
  // NotFound.
  auto dir_read = backend_->read("");
  ASSERT_FALSE(dir_read);
  EXPECT_EQ(dir_read.error().kind(), StoreError::Kind::Io);
  EXPECT_EQ(dir_read.error().path(), root());
}

// The part of the argument up to the last slash names the directory, the rest is a name prefix.
// Byte order puts manifest-10 before manifest-2, since '1' sorts before '2'. Directories are
// listed by name but not entered: sht_b appears, the file inside it does not.
TEST_F(LocalBackendTest, ListIsOneDirectorySortedByteWise) {
  for (const char* name : {"manifest-2", "manifest-10", "other"}) write_file(root() / name, "x");
  fs::create_directories(root() / "manifest-dir");
  write_file(root() / "sheets" / "sht_a", "x");
  write_file(root() / "sheets" / "sht_b" / "deep", "x");
  write_file(root() / "sheets" / "other", "x");

  EXPECT_EQ(backend_->list("manifest-"),
            (std::vector<std::string>{"manifest-10", "manifest-2", "manifest-dir"}));
  EXPECT_EQ(backend_->list("sheets/sht_"),
            (std::vector<std::string>{"sheets/sht_a", "sheets/sht_b"}));
  EXPECT_EQ(backend_->list("sheets/"),
            (std::vector<std::string>{"sheets/other", "sheets/sht_a", "sheets/sht_b"}));
  // A missing directory holds no keys and gives an empty list, whereas a prefix that escapes the
  // root is an error.
  EXPECT_EQ(backend_->list("nowhere/x"), std::vector<std::string>{});
  EXPECT_FALSE(backend_->list("../x"));
}

// Listing does not filter temporary names, so a caller that lists by prefix must expect to meet
// one.
TEST_F(LocalBackendTest, LeftoverTemporaryFilesAreListed) {
  write_file(root() / "manifest-1.json.tmp", "partial");
  EXPECT_EQ(backend_->list("manifest-"), std::vector<std::string>{"manifest-1.json.tmp"});
}

TEST_F(LocalBackendTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  // A FIFO would block the open or the read, a device never ends; both are refused unread.
  ASSERT_EQ(::mkfifo((root() / "manifest-fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", root() / "zero");
  write_file(root() / "real", "bytes");
  // What the link leads to decides: this one ends at a regular file and is read, the one above
  // ends at a device and is refused.
  fs::create_symlink(root() / "real", root() / "link");
  for (const char* key : {"manifest-fifo", "zero"}) {
    SCOPED_TRACE(key);
    auto r = backend_->read(key);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), StoreError::Kind::Io);
    EXPECT_EQ(r.error().message(),
              "io error at " + (root() / key).string() + ": not a regular file");
  }
  auto linked = backend_->read("link");
  ASSERT_TRUE(linked);
  EXPECT_EQ(std::string(linked->begin(), linked->end()), "bytes");
  EXPECT_EQ(backend_->read("dangling-free").error().kind(), StoreError::Kind::NotFound);
}

TEST_F(LocalBackendTest, ALinkAtTheTemporaryNameIsRemovedNeverFollowed) {
  // The temporary name of a write is fixed; what is planted there is removed by its name and
  // never written through.
  write_file(root() / "outside", "precious");
  fs::create_symlink(root() / "outside", root() / "manifest-2.json.tmp");
  const std::string bytes = "new";
  ASSERT_TRUE(backend_->write(
      "manifest-2.json", std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  EXPECT_EQ(read_file(root() / "outside"), "precious");
  EXPECT_EQ(read_file(root() / "manifest-2.json"), "new");
  // Asks about the name itself. A plain exists would follow a link still standing there and answer
  // for its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root() / "manifest-2.json.tmp")));
  // A regular leftover of an interrupted write is simply replaced.
  fs::remove(root() / "manifest-2.json.tmp");
  write_file(root() / "manifest-2.json.tmp", "a longer partial write");
  ASSERT_TRUE(backend_->write(
      "manifest-2.json", std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
  EXPECT_EQ(read_file(root() / "manifest-2.json"), "new");
}

// A second name of a file elsewhere at the temporary name (a data directory copied with
// `cp -al`) is removed by its name, never emptied; a write that fails before its rename removes
// its temporary and leaves the object as it was.
TEST_F(LocalBackendTest, TheTemporaryIsNeverASharedFileAndGoesOnFailure) {
  const std::string bytes = "new";
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  write_file(root() / "outside", "precious");
  // Both names share one file, so opening the temporary name with truncation would empty outside
  // as well.
  fs::create_hard_link(root() / "outside", root() / "manifest-3.json.tmp");
  ASSERT_TRUE(backend_->write("manifest-3.json", data));
  EXPECT_EQ(read_file(root() / "outside"), "precious");
  EXPECT_FALSE(fs::exists(root() / "manifest-3.json.tmp"));

  write_file(root() / "manifest-3.json", "old");
  platform::fs::sync_fault_for_test = [] { return EIO; };
  auto failed = backend_->write("manifest-3.json", data);
  // The fault is cleared before the assertions, because a failed ASSERT returns at once and would
  // leave it set for later tests.
  platform::fs::sync_fault_for_test = nullptr;
  ASSERT_FALSE(failed);
  // The error names the temporary file, where the sync failed, and not the object that was being
  // written.
  EXPECT_EQ(failed.error().path(), root() / "manifest-3.json.tmp");
  EXPECT_FALSE(fs::exists(root() / "manifest-3.json.tmp"));
  EXPECT_EQ(read_file(root() / "manifest-3.json"), "old");
}

}  // namespace
}  // namespace quorvex::store
