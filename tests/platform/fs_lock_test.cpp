// The hold of one operator command on a data directory: the directory's own lock, the lock file
// where a shared disk needs a descriptor open for writing, and the file systems that lock nothing.
#include <fcntl.h>
#include <grp.h>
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
#include <optional>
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

// Whether another process finds `path` (opened with `flags`) locked: its own non-blocking
// `flock` (`op`: exclusive unless asked otherwise) fails with EWOULDBLOCK.
bool locked_for_another_process(const stdfs::path& path, int flags, int op = LOCK_EX) {
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open(path.c_str(), flags);
    _exit(fd >= 0 && ::flock(fd, op | LOCK_NB) == -1 && errno == EWOULDBLOCK ? 0 : 1);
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

// Commands that only read hold the directory side by side, and keep out one that writes; one that
// writes keeps out both kinds. So it goes through the directory's own lock and through the lock
// file alike, in this process and in another.
TEST(FsLockTest, SharedHoldersCoexistAndKeepOutAnExclusiveOne) {
  for (const bool through_file : {false, true}) {
    SCOPED_TRACE(through_file ? "through the lock file" : "on the directory");
    TempDir dir;
    std::optional<DirectoryLockFault> nfs;
    if (through_file) nfs.emplace(EBADF);
    const stdfs::path carrier = through_file ? dir / kLockFile : dir.path();
    const int flags = through_file ? O_RDWR : O_RDONLY | O_DIRECTORY;
    {
      auto reader = lock_directory(dir.path(), LockKind::kShared);
      ASSERT_TRUE(reader) << reader.error().message();
      EXPECT_TRUE(reader->held);
      auto second = lock_directory(dir.path(), LockKind::kShared);
      ASSERT_TRUE(second) << second.error().message();
      EXPECT_TRUE(second->held);
      auto writer = lock_directory(dir.path());
      ASSERT_FALSE(writer);
      EXPECT_EQ(writer.error().code(), EWOULDBLOCK);
      EXPECT_TRUE(locked_for_another_process(carrier, flags));
      EXPECT_FALSE(locked_for_another_process(carrier, flags, LOCK_SH));
    }
    {
      auto writer = lock_directory(dir.path());
      ASSERT_TRUE(writer) << writer.error().message();
      auto reader = lock_directory(dir.path(), LockKind::kShared);
      ASSERT_FALSE(reader);
      EXPECT_EQ(reader.error().code(), EWOULDBLOCK);
      EXPECT_TRUE(locked_for_another_process(carrier, flags, LOCK_SH));
    }
  }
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

// The user the tests of another user's lock file run as, where this process may become it.
constexpr uid_t kOtherUser = 65534;
constexpr gid_t kOtherGroup = 65534;

// Runs `body` in a child process as `kOtherUser`, and returns what it returns: 0 when all held,
// else the number of the check that failed. 77 when the child could not become that user.
int as_other_user(const std::function<int()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) {
      _exit(77);
    }
    _exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A directory the other user may reach: its parents are the test's own, opened up for it.
struct SharedDir {
  SharedDir() {
    stdfs::permissions(dir.path(), stdfs::perms(0755));
    stdfs::create_directory(data);
  }
  TempDir dir;
  stdfs::path data = dir / "data";
};

// The lock file a command makes follows the directory, so that every user who may write the
// directory may open it for writing: its read and write bits are the directory's (whatever the
// umask), and made by root, its owner and group are the directory's.
TEST(FsLockTest, ALockFileThisProcessMakesFollowsTheDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to the directory's owner";
  const struct {
    mode_t dir;
    mode_t file;
  } cases[] = {{0755, 0644}, {0775, 0664}, {0700, 0600}, {0770, 0660}, {01777, 0666}};
  DirectoryLockFault nfs(EBADF);
  const mode_t umask_before = ::umask(022);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    SharedDir shared;
    ASSERT_EQ(::chown(shared.data.c_str(), kOtherUser, kOtherGroup), 0);
    ASSERT_EQ(::chmod(shared.data.c_str(), c.dir), 0);
    auto lock = lock_directory(shared.data);
    ASSERT_TRUE(lock) << lock.error().message();
    EXPECT_TRUE(lock->held);
    EXPECT_FALSE(lock->denied);
    struct stat st {};
    ASSERT_EQ(::lstat((shared.data / kLockFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.file);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_gid, kOtherGroup);
  }
  ::umask(umask_before);
}

// A lock file another user made (root, say, with a mode that lets no one else write) in a
// directory this user may write, or none in a directory this user may only read: the lock says
// so, with the owner, and holds it shared through the lock file opened for reading only, where
// that can be read: another holder is then kept out of an exclusive lock, not of a shared one.
TEST(FsLockTest, ALockFileThisUserCannotWriteIsHeldForReadingOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  struct Case {
    const char* name;
    mode_t lock_mode;  // 0: no lock file
    bool dir_is_theirs;
    bool exists;
    bool shared;
    bool fifo = false;  // a FIFO at the name instead: refused, as where it can be written
  };
  const Case cases[] = {
      {"readable", 0644, true, true, true},
      {"unreadable", 0600, true, true, false},
      {"none in a directory this user may only read", 0, false, false, false},
      {"a FIFO", 0644, true, true, false, true},
  };
  DirectoryLockFault nfs(EBADF);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedDir shared;
    if (c.dir_is_theirs) {
      ASSERT_EQ(::chown(shared.data.c_str(), kOtherUser, kOtherGroup), 0);
    }
    const stdfs::path lock_file = shared.data / kLockFile;
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(lock_file.c_str(), c.lock_mode), 0);
    } else if (c.lock_mode != 0) {
      write_file(lock_file, "");
      ASSERT_EQ(::chmod(lock_file.c_str(), c.lock_mode), 0);
    }
    const auto before = names_in(shared.data);
    const int failed = as_other_user([&]() -> int {
      auto lock = lock_directory(shared.data);
      if (c.fifo) {
        return !lock && lock.error().message() == lock_file.string() + ": not a regular file" ? 0
                                                                                              : 9;
      }
      if (!lock) return 1;
      if (!lock->denied || lock->denied->path != lock_file) return 2;
      if (lock->denied->exists != c.exists || lock->denied->owner != 0) return 3;
      if (lock->denied->error.code() != EACCES) return 4;
      if (lock->held != c.shared) return 5;
      if (!c.shared) return 0;
      // Another open description of the lock file gets the shared lock too, not the exclusive one.
      UniqueFd again(::open(lock_file.c_str(), O_RDONLY));
      if (again.get() < 0) return 6;
      if (::flock(again.get(), LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return 7;
      if (::flock(again.get(), LOCK_SH | LOCK_NB) != 0) return 8;
      return 0;
    });
    if (failed == 77) GTEST_SKIP() << "cannot act as user " << kOtherUser;
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(names_in(shared.data), before);
  }
}

}  // namespace
}  // namespace quorvex::platform::fs
