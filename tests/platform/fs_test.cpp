#include "platform/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace quorvex::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(FsTest, ReadsOnlyRegularFilesWithinTheLimits) {
  TempDir dir;
  write_file(dir / "small", "12345");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  stdfs::create_symlink("/dev/zero", dir / "zero");
  stdfs::create_symlink(dir / "small", dir / "link");
  struct Case {
    std::string name;
    ReadLimits limits;
    std::string content;  // when it reads
    std::string error;    // otherwise
  };
  const Case cases[] = {
      {"small", {}, "12345", ""},
      {"link", {}, "12345", ""},
      {"small", {.max_bytes = 5}, "12345", ""},
      {"small", {.max_bytes = 4}, "", "file is larger than 4 bytes"},
      {"fifo", {}, "", "not a regular file"},
      {"zero", {}, "", "not a regular file"},
      {".", {}, "", "not a regular file"},
      {"missing", {}, "", "No such file or directory (os error 2)"},
      {"small", {.owned_by_current_user = true}, "12345", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_regular_file(dir / c.name, c.limits);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, c.content);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
  }
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "small").c_str(), 65534, 65534), 0);
    auto foreign = read_regular_file(dir / "small", {.owned_by_current_user = true});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "not owned by the current user");
    EXPECT_FALSE(owned_by_current_user(dir / "small"));
    EXPECT_FALSE(owned_by_current_user(dir / "link"));
  }
}

TEST(FsTest, CreatesAppendableFilesButNeverThroughALink) {
  TempDir dir;
  bool created = false;
  auto fd = open_or_create_appendable(dir / "log", created);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(created);
  ::close(*fd);
  fd = open_or_create_appendable(dir / "log", created);
  ASSERT_TRUE(fd);
  EXPECT_FALSE(created);
  ::close(*fd);
  write_file(dir / "target", "kept");
  stdfs::create_symlink(dir / "target", dir / "live");
  stdfs::create_symlink(dir / "missing", dir / "dangling");
  for (const char* name : {"live", "dangling"}) {
    SCOPED_TRACE(name);
    auto refused = open_or_create_appendable(dir / name, created);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "is a symbolic link; not followed");
    EXPECT_EQ(refused.error().code(), ELOOP);
  }
  EXPECT_EQ(read_file(dir / "target"), "kept");
  EXPECT_FALSE(stdfs::exists(dir / "missing"));
}

TEST(FsTest, LinksAreRefusedOnlyWhenAskedAndOnlyAtTheLastName) {
  TempDir dir;
  stdfs::create_directories(dir / "real");
  write_file(dir / "real" / "file", "x");
  stdfs::create_symlink(dir / "real" / "file", dir / "real" / "link");
  stdfs::create_directory_symlink(dir / "real", dir / "via");
  struct Case {
    std::string path;
    int flags;
    std::string error;  // empty: opens
  };
  const Case cases[] = {
      {"real/link", O_RDONLY, ""},
      {"real/link", O_RDONLY | O_NOFOLLOW, "is a symbolic link; not followed"},
      {"real/link", O_RDWR | O_NOFOLLOW, "is a symbolic link; not followed"},
      {"via/file", O_RDWR | O_NOFOLLOW, ""},
      {"via/link", O_RDONLY | O_NOFOLLOW, "is a symbolic link; not followed"},
      {"real/missing", O_RDONLY | O_NOFOLLOW, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
    auto fd = open_regular(dir / c.path, c.flags);
    if (c.error.empty()) {
      ASSERT_TRUE(fd) << fd.error().message();
      ::close(*fd);
    } else {
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error().message(), c.error);
    }
  }
}

TEST(FsTest, AFileSharedByAHardLinkIsRefusedNamingItAndTheCopyThatMadeIt) {
  TempDir dir;
  write_file(dir / "log", "abc");
  auto check = [&](const stdfs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto r = refuse_shared_file(fd, p);
    ::close(fd);
    return r;
  };
  EXPECT_TRUE(check(dir / "log"));
  stdfs::create_hard_link(dir / "log", dir / "copy");
  for (const auto& name : {"log", "copy"}) {
    auto r = check(dir / name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().code(), EMLINK);
    const std::string text = r.error().message();
    EXPECT_NE(text.find((dir / name).string()), std::string::npos) << text;
    EXPECT_NE(text.find("2 hard links"), std::string::npos) << text;
    EXPECT_NE(text.find("cp -al"), std::string::npos) << text;
    EXPECT_NE(text.find("(copy with `cp -a`)"), std::string::npos) << text;
  }
  stdfs::remove(dir / "copy");
  EXPECT_TRUE(check(dir / "log"));
  auto d = check(dir.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().code(), EINVAL);
}

TEST(FsTest, RewriteEmptiesOnlyARegularFileOfItsOwnName) {
  TempDir dir;
  write_file(dir / "outside", "precious");
  write_file(dir / "stale", "left over");
  stdfs::create_symlink(dir / "outside", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    std::string error;  // empty: opens, empty
  };
  const Case cases[] = {
      {"new", ""},
      {"stale", ""},
      {"link", "is a symbolic link; not followed"},
      {"fifo", "No such device or address (os error 6)"},  // no reader: never blocks
      {".", "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fd = open_for_rewrite(dir / c.name, 0600);
    if (c.error.empty()) {
      ASSERT_TRUE(fd) << fd.error().message();
      ASSERT_TRUE(
          write_all(*fd, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("ab"), 2)));
      ::close(*fd);
      EXPECT_EQ(read_file(dir / c.name), "ab");
    } else {
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error().message(), c.error);
    }
  }
  EXPECT_EQ(read_file(dir / "outside"), "precious");
}

TEST(FsTest, ReplacementIsWholeOrNothing) {
  TempDir dir;
  write_file(dir / "real", "old");
  stdfs::create_symlink(dir / "real", dir / "link");
  ASSERT_TRUE(replace_file(dir / "link", "new", 0600));
  EXPECT_TRUE(stdfs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A directory in the way: the rename fails, nothing is left behind.
  stdfs::create_directories(dir / "sub" / "busy" / "x");
  EXPECT_FALSE(replace_file(dir / "sub" / "busy", "bytes", 0600));
  int entries = 0;
  for ([[maybe_unused]] auto& e : stdfs::directory_iterator(dir / "sub")) ++entries;
  EXPECT_EQ(entries, 1);
}

}  // namespace
}  // namespace quorvex::platform::fs
