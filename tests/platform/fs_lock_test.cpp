// The hold of one operator command on a data directory: the directory's own lock, the lock file
// where a shared disk needs a descriptor open for writing, and the file systems that lock nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

const std::string kLockFile(kDirectoryLockFile);

// Whether another process finds `path` (opened with `flags`) locked: its own exclusive
// non-blocking `flock` fails with EWOULDBLOCK.
bool locked_for_another_process(const stdfs::path& path, int flags) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), flags);
    _exit(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == -1 && errno == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The directory's `flock` fails with `code` while a value of this type lives.
struct DirectoryLockFault {
  explicit DirectoryLockFault(int code) {
    lock_fault_for_test = [code] { return code; };
  }
  ~DirectoryLockFault() { lock_fault_for_test = nullptr; }
  DirectoryLockFault(const DirectoryLockFault&) = delete;
  DirectoryLockFault& operator=(const DirectoryLockFault&) = delete;
};

// The lock conflicts with any other open description of the directory, in this process too, is
// free again once its holder goes, and creates nothing in the directory.
TEST(FsLockTest, DirectoryLockHasOneHolderAtATime) {
  TempDir dir;
  write_file(dir / "file", "x");
  {
    auto first = lock_directory(dir.path());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->held);
    auto second = lock_directory(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), EWOULDBLOCK);
    EXPECT_TRUE(locked_for_another_process(dir.path(), O_RDONLY | O_DIRECTORY));
  }
  auto again = lock_directory(dir.path());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->held);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"file"});
  // Not a directory: nothing to hold, nothing refused.
  auto file = lock_directory(dir / "file");
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->held);
  EXPECT_FALSE(lock_directory(dir / "missing"));
}

// Where the directory's `flock` fails with EBADF (NFS emulates it by a byte-range lock, which needs
// a descriptor open for writing), the same lock is taken through the lock file: it is held, a
// second holder is refused as busy (in this process and in another), and once released the file
// stays for the next holder, who locks that same file.
TEST(FsLockTest, WhereTheDirectoryNeedsAWriteDescriptorTheLockFileCarriesTheLock) {
  TempDir dir;
  DirectoryLockFault nfs(EBADF);
  ino_t inode = 0;
  {
    auto first = lock_directory(dir.path());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_TRUE(first->held);
    EXPECT_FALSE(first->unsupported);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / kLockFile).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    inode = st.st_ino;
    auto second = lock_directory(dir.path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code(), EWOULDBLOCK);
    EXPECT_TRUE(locked_for_another_process(dir / kLockFile, O_RDWR));
  }
  EXPECT_FALSE(locked_for_another_process(dir / kLockFile, O_RDWR));
  auto again = lock_directory(dir.path());
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(again->held);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / kLockFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{kLockFile});
}

// Only a regular file at the lock file's name carries the lock: a symbolic link (dangling or not)
// is never followed, nor created through, and a directory or a FIFO is refused without blocking.
// Nothing is locked, and what was there is left as it was.
TEST(FsLockTest, TheLockFileIsOnlyEverARegularFile) {
  struct Case {
    std::string name;
    std::function<void(const TempDir&)> plant;
    std::string error;
  };
  const Case cases[] = {
      {"a link to a file",
       [](const TempDir& d) {
         write_file(d / "target", "keep");
         stdfs::create_symlink(d / "target", d / kLockFile);
       },
       "is a symbolic link; not followed"},
      {"a dangling link",
       [](const TempDir& d) { stdfs::create_symlink(d / "nowhere", d / kLockFile); },
       "is a symbolic link; not followed"},
      {"a directory", [](const TempDir& d) { stdfs::create_directory(d / kLockFile); },
       "Is a directory"},
      {"a FIFO", [](const TempDir& d) { ASSERT_EQ(::mkfifo((d / kLockFile).c_str(), 0600), 0); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.plant(dir);
    const auto before = names_in(dir.path());
    DirectoryLockFault nfs(EBADF);
    auto lock = lock_directory(dir.path());
    ASSERT_FALSE(lock);
    EXPECT_NE(lock.error().message().find((dir / kLockFile).string()), std::string::npos)
        << lock.error().message();
    EXPECT_NE(lock.error().message().find(c.error), std::string::npos) << lock.error().message();
    EXPECT_EQ(names_in(dir.path()), before);
    if (stdfs::exists(dir / "target")) {
      EXPECT_EQ(read_file(dir / "target"), "keep");
    }
  }
}

// Where the file system locks nothing (no lock service, no `flock`), the lock holds nothing and
// says why, and the caller goes on; nothing is created. Any other failure is an error.
TEST(FsLockTest, WhereTheFileSystemLocksNothingTheRunGoesOnUnprotected) {
  TempDir dir;
  for (int code : {ENOLCK, EOPNOTSUPP, EIO}) {
    SCOPED_TRACE(code);
    DirectoryLockFault fault(code);
    auto lock = lock_directory(dir.path());
    if (code == EIO) {
      ASSERT_FALSE(lock);
      EXPECT_EQ(lock.error().code(), EIO);
      continue;
    }
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_FALSE(lock->held);
    ASSERT_TRUE(lock->unsupported);
    EXPECT_EQ(lock->unsupported->code(), code);
  }
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// On a read-only mount the lock file cannot be made: nothing another command could change there
// either, so the run goes on unprotected, with the reason. The mount is made in a child's own
// mount namespace, where the machine allows one.
TEST(FsLockTest, OnAReadOnlyMountWithoutTheLockFileTheRunGoesOnUnprotected) {
  TempDir dir;
  stdfs::create_directory(dir / "ro");
  DirectoryLockFault fault(EBADF);
  pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("none", (dir / "ro").c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) {
      _exit(77);
    }
    auto lock = lock_directory(dir / "ro");
    const bool ok = lock && !lock->held && lock->unsupported && lock->unsupported->code() == EROFS;
    _exit(ok && names_in(dir / "ro").empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvex::platform::fs
