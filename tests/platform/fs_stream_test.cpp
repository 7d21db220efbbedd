// Streamed destinations: which ones are replaced through a temporary and which are written in
// place, names too long for a hidden temporary, dangling links, and the clean-up on every
// terminating signal whichever thread the signal lands on.
#include "platform/fs_stream.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/signal_cleanup.hpp"
#include "platform/startup.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A destination the user named, the error without its step.
std::expected<StreamedFile, IoError> open_named(const stdfs::path& target) {
  auto f = StreamedFile::open(target, ReplaceOptions::named_by_user());
  if (!f) return std::unexpected(f.error().error);
  return std::move(*f);
}

bool write_whole(const stdfs::path& target, const std::string& bytes) {
  auto f = open_named(target);
  return f && f->write(bytes) && f->commit();
}

// Runs `body` in a child process and returns its wait status; the child ends with `_exit(0)`
// when `body` returns.
int in_child(const std::function<void()>& body) {
  // What earlier tests printed and stdio still holds must not reach a file the child makes its
  // standard output.
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    // No core file for SIGQUIT.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    body();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

TEST(StreamedFileTest, AppendedToDescriptorsAreWrittenThroughAndNeverReplaced) {
  TempDir dir;
  const stdfs::path log = dir / "log.txt";
  write_file(log, "prior\n");
  int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (const std::string& name :
       {"/dev/fd/" + std::to_string(fd), "/proc/self/fd/" + std::to_string(fd)}) {
    ASSERT_TRUE(write_whole(name, name + "\n")) << name;
  }
  ::close(fd);
  EXPECT_EQ(read_file(log), "prior\n/dev/fd/" + std::to_string(fd) + "\n/proc/self/fd/" +
                                std::to_string(fd) + "\n");

  // Standard output redirected to append to a file: through /dev/stdout, /dev/fd/1 and the
  // file's own name, the bytes join what was there.
  int status = in_child([&] {
    int out = ::open(log.c_str(), O_WRONLY | O_APPEND);
    if (out < 0 || ::dup2(out, STDOUT_FILENO) < 0) ::_exit(2);
    for (const stdfs::path& name : {stdfs::path("/dev/stdout"), stdfs::path("/dev/fd/1"), log}) {
      if (!write_whole(name, "via " + name.string() + "\n")) ::_exit(3);
    }
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(log), "prior\n/dev/fd/" + std::to_string(fd) + "\n/proc/self/fd/" +
                                std::to_string(fd) + "\nvia /dev/stdout\nvia /dev/fd/1\nvia " +
                                log.string() + "\n");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"log.txt"});

  // A descriptor that is not open cannot be written.
  auto closed = open_named("/dev/fd/" + std::to_string(fd));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().code(), EBADF);
}

TEST(StreamedFileTest, APlainFileOfItsOwnIsReplacedWhole) {
  TempDir dir;
  write_file(dir / "out.csv", "old");
  {
    auto f = open_named(dir / "out.csv");
    ASSERT_TRUE(f);
    ASSERT_TRUE(f->write("new"));
    // Until the commit the old content stands, the new one in a hidden file beside it.
    EXPECT_EQ(read_file(dir / "out.csv"), "old");
    auto names = names_in(dir.path());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_TRUE(names[0].starts_with(".out.csv.")) << names[0];
  }
  EXPECT_EQ(read_file(dir / "out.csv"), "old");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.csv"});
  ASSERT_TRUE(write_whole(dir / "out.csv", "new"));
  EXPECT_EQ(read_file(dir / "out.csv"), "new");
}

TEST(StreamedFileTest, NamesUpToTheLimitGetATemporaryThatFits) {
  TempDir dir;
  // ASCII and two-byte characters: a cut temporary name keeps whole characters.
  const std::string names[] = {std::string(250, 'n'), std::string(255, 'n'), [] {
                                 std::string s;
                                 for (int i = 0; i < 125; ++i) s += "\xc3\xa9";  // é
                                 return s;
                               }()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name.size());
    write_file(dir / name, "old");
    auto f = open_named(dir / name);
    ASSERT_TRUE(f) << f.error().message();
    ASSERT_TRUE(f->write("new"));
    for (const std::string& entry : names_in(dir.path())) {
      if (entry == name) continue;
      EXPECT_LE(entry.size(), std::size_t{NAME_MAX});
      EXPECT_EQ(entry[0], '.');
      // No character split at the cut.
      std::string kept = entry.substr(1, entry.size() - 8);
      EXPECT_TRUE(name.starts_with(kept));
      EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80);
    }
    ASSERT_TRUE(f->commit());
    EXPECT_EQ(read_file(dir / name), "new");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{name});
    stdfs::remove(dir / name);
  }
}

TEST(StreamedFileTest, ADanglingLinkIsFollowedToTheFileItNames) {
  TempDir dir;
  stdfs::create_directory(dir / "sub");
  // A relative link, a chain of two, an absolute link.
  stdfs::create_symlink("sub/target.csv", dir / "link");
  stdfs::create_symlink("link", dir / "chain");
  stdfs::create_symlink(dir / "sub" / "abs.csv", dir / "abs");
  mode_t mask = ::umask(027);
  ASSERT_TRUE(write_whole(dir / "link", "one"));
  ::umask(mask);
  EXPECT_TRUE(stdfs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "sub" / "target.csv"), "one");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "sub" / "target.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_TRUE(write_whole(dir / "chain", "two"));
  EXPECT_EQ(read_file(dir / "sub" / "target.csv"), "two");
  ASSERT_TRUE(write_whole(dir / "abs", "three"));
  EXPECT_EQ(read_file(dir / "sub" / "abs.csv"), "three");
  EXPECT_EQ(names_in(dir / "sub"), (std::vector<std::string>{"abs.csv", "target.csv"}));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"abs", "chain", "link", "sub"}));

  // A link into a directory that does not exist fails as a write to it would; a loop fails.
  stdfs::create_symlink("nodir/x.csv", dir / "nowhere");
  auto f = open_named(dir / "nowhere");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().code(), ENOENT);
  stdfs::create_symlink("loop", dir / "loop");
  auto looped = open_named(dir / "loop");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().code(), ELOOP);
}

// A write-only ("drop box") directory cannot be opened to sync it: the file is written all the
// same, and the one warning says that its name may not survive a power loss. Root passes any
// permission check, so the child gives up root for a user the directory belongs to.
TEST(StreamedFileTest, AWriteOnlyDirectoryIsWrittenWithAWarning) {
  TempDir dir;
  const stdfs::path drop = dir / "drop";
  stdfs::create_directory(drop);
  const bool root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  if (root) {
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(drop.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(::chmod(drop.c_str(), 0300), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int status = in_child([&] {
    ::close(pipe_fds[0]);
    if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    auto f = open_named(drop / "f");
    if (!f || !f->write("new")) ::_exit(3);
    auto committed = f->commit();
    if (!committed) ::_exit(4);
    std::string said;
    for (const Unconfirmed& u : committed->unconfirmed) {
      said += u.message() + (u.opened ? " [opened]" : "") + "\n";
    }
    if (::write(pipe_fds[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) {
      ::_exit(5);
    }
  });
  ::close(pipe_fds[1]);
  std::string said;
  char buf[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
  ::close(pipe_fds[0]);
  ASSERT_EQ(::chmod(drop.c_str(), 0700), 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(said, (drop / "f").string() + " was written, but its directory " + drop.string() +
                      " could not be opened to sync it, so the new name may not survive a "
                      "power loss: Permission denied (os error 13)\n");
  EXPECT_EQ(read_file(drop / "f"), "new");
  EXPECT_EQ(names_in(drop), std::vector<std::string>{"f"});
}

// Past the file-size limit a write fails with EFBIG instead of ending the process, and the
// ordinary error path removes the temporary.
TEST(StreamedFileTest, TheFileSizeLimitFailsTheWriteAndLeavesNoTemporary) {
  TempDir dir;
  write_file(dir / "out.csv", "old");
  int status = in_child([&] {
    ignore_file_size_signal();
    rlimit cap{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &cap) != 0) ::_exit(2);
    auto f = open_named(dir / "out.csv");
    if (!f) ::_exit(3);
    auto w = f->write(std::string(64 << 10, 'x'));
    if (w || w.error().code() != EFBIG) ::_exit(4);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.csv"});
  EXPECT_EQ(read_file(dir / "out.csv"), "old");
}

// A standard output closed at the start stays closed to the program: the descriptor is held so
// that nothing opened later takes its number, plain writes to it still fail, and naming it as a
// destination is refused.
TEST(StreamedFileTest, AStandardOutputClosedAtStartStaysClosed) {
  int status = in_child([] {
    ::close(STDOUT_FILENO);
    settle_descriptors_at_start();
    if (!standard_descriptor_was_closed(STDOUT_FILENO)) ::_exit(2);
    if (standard_descriptor_was_closed(STDERR_FILENO)) ::_exit(3);
    int next = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (next <= STDERR_FILENO) ::_exit(4);
    if (::write(STDOUT_FILENO, "x", 1) != -1 || errno != EBADF) ::_exit(5);
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
      auto f = open_named(name);
      if (f || f.error().code() != EBADF || f.error().message() != "standard output is closed") {
        ::_exit(6);
      }
    }
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A descriptor named as a destination must be one the program was started with: a number it
// opened itself since (libcurl's socket, say) is refused, by every name, and so before anything
// is opened.
TEST(StreamedFileTest, OnlyDescriptorsOpenAtStartAreDestinations) {
  TempDir dir;
  write_file(dir / "log", "");
  int status = in_child([&] {
    constexpr int kInherited = 90;
    constexpr int kLater = 91;
    int log = ::open((dir / "log").c_str(), O_WRONLY | O_APPEND);
    if (log < 0 || ::dup2(log, kInherited) < 0) ::_exit(2);
    ::close(kLater);
    settle_descriptors_at_start();
    // The program's own file takes a number that was free at start.
    if (::dup2(log, kLater) < 0) ::_exit(3);
    const std::string later = std::to_string(kLater);
    for (const std::string& name :
         {"/dev/fd/" + later, "/proc/self/fd/" + later, "/proc/thread-self/fd/" + later}) {
      auto checked = check_destination(name, ReplaceOptions::named_by_user());
      auto f = open_named(name);
      if (checked || f) ::_exit(4);
      if (f.error().code() != EBADF || f.error().message() != "descriptor 91 is not open" ||
          checked.error().error.message() != f.error().message()) {
        ::_exit(5);
      }
    }
    if (!write_whole("/dev/fd/" + std::to_string(kInherited), "inherited\n")) ::_exit(6);
    // The thread's own descriptor directory leads to the same descriptors.
    if (!write_whole("/proc/thread-self/fd/" + std::to_string(kInherited), "again\n")) ::_exit(7);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(dir / "log"), "inherited\nagain\n");
}

// In a sticky, world-writable directory an entry of another user (neither this user nor the
// directory's owner) is refused whatever its kind, by the check and by the open alike, and a FIFO
// there never makes either wait; a link is followed only as the kernel's rule for such links would
// follow it. The rule holds for root too, so root's right to give entries away is all the test
// needs.
TEST(StreamedFileTest, AnotherUsersEntryInASharedDirectoryIsRefusedWhateverItsKind) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give entries to another user";
  constexpr uid_t kOther = 4242;
  enum class Kind { kFile, kFifo, kDevice, kLink };
  struct Case {
    const char* name;
    Kind kind;
    uid_t dir_owner;
    uid_t entry_owner;
    bool allowed;
    mode_t dir_mode = 01777;
  };
  const Case cases[] = {
      {"another user's file", Kind::kFile, 0, kOther, false},
      {"another user's FIFO", Kind::kFifo, 0, kOther, false},
      {"another user's device", Kind::kDevice, 0, kOther, false},
      {"another user's link", Kind::kLink, 0, kOther, false},
      {"the same link in a shared directory without the sticky bit", Kind::kLink, 0, kOther, true,
       0777},
      {"the directory owner's file", Kind::kFile, kOther, kOther, true},
      {"the directory owner's FIFO", Kind::kFifo, kOther, kOther, true},
      {"the directory owner's link", Kind::kLink, kOther, kOther, true},
      {"this user's own file", Kind::kFile, kOther, 0, true},
      {"this user's own FIFO", Kind::kFifo, kOther, 0, true},
      {"this user's own link", Kind::kLink, kOther, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const stdfs::path shared = dir / "shared";
    stdfs::create_directory(shared);
    write_file(dir / "private", "mine");
    const stdfs::path entry = shared / "out.json";
    switch (c.kind) {
      case Kind::kFile:
        write_file(entry, "theirs");
        ASSERT_EQ(::chmod(entry.c_str(), 0666), 0);
        break;
      case Kind::kFifo:
        ASSERT_EQ(::mkfifo(entry.c_str(), 0666), 0);
        break;
      case Kind::kDevice:
        ASSERT_EQ(::mknod(entry.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        break;
      case Kind::kLink:
        stdfs::create_symlink(dir / "private", entry);
        break;
    }
    ASSERT_EQ(::lchown(entry.c_str(), c.entry_owner, c.entry_owner), 0);
    ASSERT_EQ(::chown(shared.c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.dir_mode), 0);
    // A reader for the FIFO, so that an allowed write has somewhere to go.
    int reader = c.kind == Kind::kFifo ? ::open(entry.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    auto checked = check_destination(entry, ReplaceOptions::named_by_user());
    auto opened = open_named(entry);
    EXPECT_EQ(checked.has_value(), c.allowed);
    EXPECT_EQ(opened.has_value(), c.allowed);
    if (!c.allowed) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().code(), EACCES);
      EXPECT_EQ(checked.error().error.message(), opened.error().message());
      const std::string expected =
          c.kind == Kind::kLink
              ? entry.string() +
                    " is a symbolic link of another user (uid 4242) in the shared "
                    "directory " +
                    shared.string() + "; not followed"
              : entry.string() + " belongs to another user (uid 4242) in the shared directory " +
                    shared.string() + "; it is neither written through nor replaced";
      EXPECT_EQ(opened.error().message(), expected);
    } else {
      ASSERT_TRUE(opened) << opened.error().message();
      ASSERT_TRUE(opened->write("new"));
      ASSERT_TRUE(opened->commit());
      if (c.kind == Kind::kFifo) {
        char got[8] = {};
        EXPECT_EQ(::read(reader, got, sizeof got), 3);
      }
    }
    if (reader >= 0) ::close(reader);
    // Only a link that is followed leads to the private file; the link itself stays.
    EXPECT_EQ(read_file(dir / "private"), c.allowed && c.kind == Kind::kLink ? "new" : "mine");
    EXPECT_TRUE(c.kind != Kind::kLink || stdfs::is_symlink(entry));
    EXPECT_EQ(names_in(shared), std::vector<std::string>{"out.json"});
  }
}

// Files that must be renamed into place (the batch's pair) refuse a FIFO or a device at their
// names, by the check and the open alike, and none of them is waited on.
TEST(StreamedFileTest, AFifoOrDeviceWhereAFileIsReplacedIsRefused) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  for (const char* target : {"fifo", "/dev/null"}) {
    SCOPED_TRACE(target);
    const stdfs::path path = target[0] == '/' ? stdfs::path(target) : dir / target;
    auto checked = check_destination(path, {.regular_only = true});
    auto opened = StreamedFile::open(path, {.regular_only = true});
    ASSERT_FALSE(checked);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().error.code(), EINVAL);
    EXPECT_EQ(opened.error().error.message(), path.string() + " is not a regular file");
    EXPECT_EQ(checked.error().error.message(), opened.error().error.message());
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"fifo"});
}

// A rename that a sticky directory will refuse (over an entry that is neither this user's nor
// the directory's) is known before anything is written, and refused then.
TEST(StreamedFileTest, ARenameTheStickyBitWillRefuseIsRefusedFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  const stdfs::path shared = dir / "shared";
  stdfs::create_directory(shared);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  // The directory's owner's file, writable by all: the write would pass, the rename would not.
  write_file(shared / "root.json", "root's");
  ASSERT_EQ(::chmod((shared / "root.json").c_str(), 0666), 0);
  write_file(shared / "own.json", "own");
  ASSERT_EQ(::chown((shared / "own.json").c_str(), kNobody, kNobody), 0);
  int status = in_child([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    auto checked = check_destination(shared / "root.json", ReplaceOptions::named_by_user());
    auto opened = StreamedFile::open(shared / "root.json", ReplaceOptions::named_by_user());
    if (checked || opened || opened.error().error.code() != EPERM) ::_exit(3);
    if (opened.error().error.message() !=
        (shared / "root.json").string() +
            " belongs to another user (uid 0), and the sticky directory " + shared.string() +
            " lets only its owner or the directory's replace it") {
      ::_exit(4);
    }
    if (!write_whole(shared / "own.json", "new")) ::_exit(5);
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(shared / "root.json"), "root's");
  EXPECT_EQ(read_file(shared / "own.json"), "new");
  EXPECT_EQ(names_in(shared), (std::vector<std::string>{"own.json", "root.json"}));
}

// A replaced file keeps its mode, but set-user-ID and set-group-ID only while its owner stays the
// same: root replacing another user's set-user-ID program must not leave a root-owned one.
// The set-user-ID and set-group-ID bits of a replaced file, as chown(2) treats them: set-user-ID
// goes when the owner changes, set-group-ID when the group does (the new file is this user's, of
// the group its folder gives it).
TEST(StreamedFileTest, SetIdBitsAreNeverCarriedToANewOwnerOrGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {
      {"another user's set-user-ID file", 4242, 4242, 04755, 0755},
      {"another user's set-group-ID file", 4242, 4242, 02755, 0755},
      {"this user's own", 0, 0, 06755, 06755},
      {"this user's own, set-group-ID, of another group", 0, 12345, 02755, 0755},
      {"this user's own, both bits, of another group", 0, 12345, 06755, 04755},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const stdfs::path file = dir / "tool";
    write_file(file, "old");
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    ASSERT_TRUE(write_whole(file, "server's bytes"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
  }
}

// A file the user may not write is refused as a shell redirect refuses it, although the directory
// would let a rename replace it; root keeps root's rights.
TEST(StreamedFileTest, AWriteProtectedFileIsRefusedButNotToRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  constexpr uid_t kNobody = 65534;
  TempDir dir;
  const stdfs::path mine = dir / "mine";
  stdfs::create_directory(mine);
  // Root's folder, which the other user may pass: another user's folder in the shared /tmp would be
  // refused to root as well.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(mine.c_str(), kNobody, kNobody), 0);
  write_file(mine / "doc.json", "theirs");
  ASSERT_EQ(::chmod((mine / "doc.json").c_str(), 0444), 0);
  int status = in_child([&] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    for (const ReplaceOptions& options : {ReplaceOptions::named_by_user(), ReplaceOptions{}}) {
      auto f = StreamedFile::open(mine / "doc.json", options);
      if (f || f.error().error.code() != EACCES ||
          f.error().error.message() != (mine / "doc.json").string() + " is write-protected") {
        ::_exit(3);
      }
    }
  });
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(mine / "doc.json"), "theirs");
  EXPECT_EQ(names_in(mine), std::vector<std::string>{"doc.json"});
  ASSERT_TRUE(write_whole(mine / "doc.json", "root's"));
  EXPECT_EQ(read_file(mine / "doc.json"), "root's");
}

// What sits at a fixed temporary name: a leftover of any kind is removed by its name (never
// followed, never emptied through a second link) and the temporary made anew. Only what cannot be
// removed is refused, named, and left as it is.
TEST(StreamedFileTest, WhatSitsAtAFixedTemporaryName) {
  enum class Entry { kStale, kHardLink, kSymlink, kFifo, kDirectory };
  struct Case {
    const char* name;
    Entry entry;
    bool written;
  };
  const Case cases[] = {
      {"a stale temporary, removed", Entry::kStale, true},
      {"a hard link, removed by its name", Entry::kHardLink, true},
      {"a symbolic link, removed by its name", Entry::kSymlink, true},
      {"a FIFO, removed by its name", Entry::kFifo, true},
      {"a directory, refused", Entry::kDirectory, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "other", "other");
    write_file(dir / "target", "old");
    const stdfs::path temp = dir / "target.tmp";
    switch (c.entry) {
      case Entry::kStale:
        write_file(temp, "half of an earlier run");
        break;
      case Entry::kHardLink:
        stdfs::create_hard_link(dir / "other", temp);
        break;
      case Entry::kSymlink:
        stdfs::create_symlink(dir / "other", temp);
        break;
      case Entry::kFifo:
        ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
        break;
      case Entry::kDirectory:
        stdfs::create_directory(temp);
        break;
    }
    auto replaced = replace_file(
        dir / "target", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("new"), 3),
        {.temp_name = "target.tmp", .through_link = false});
    EXPECT_EQ(replaced.has_value(), c.written);
    EXPECT_EQ(read_file(dir / "target"), c.written ? "new" : "old");
    EXPECT_EQ(read_file(dir / "other"), "other");
    if (c.written) {
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other", "target"}));
      continue;
    }
    ASSERT_EQ(replaced.error().step, ReplaceError::Step::kTemporary);
    EXPECT_EQ(replaced.error().path, temp);
    EXPECT_EQ(replaced.error().error.code(), EEXIST);
    struct stat st {};
    ASSERT_EQ(::lstat(temp.c_str(), &st), 0) << "the refused entry was removed";
    switch (c.entry) {
      case Entry::kHardLink:
        EXPECT_EQ(st.st_nlink, 2u);
        break;
      case Entry::kSymlink:
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        break;
      case Entry::kFifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        break;
      case Entry::kDirectory:
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        break;
      case Entry::kStale:
        break;
    }
  }
}

// Two files are replaced together or not at all: when the second rename fails, the first is put
// back (the old file kept aside until both are in place, swapped or, where the file system cannot
// swap, renamed aside; a new one removed again), and the error says that both are as they were.
//
// An observer is told what each target holds after each rename and each put-back.
TEST(StreamedFileTest, APairIsReplacedTogetherOrNotAtAll) {
  using Holds = std::vector<std::pair<std::size_t, TargetHolds>>;
  constexpr TargetHolds kOld = TargetHolds::kOld, kNew = TargetHolds::kNew,
                        kNeither = TargetHolds::kNeither;
  struct Case {
    const char* name;
    bool first_exists;
    int fail_second;
    bool no_exchange;
    Holds holds;
  };
  const Case cases[] = {
      {"both replaced", true, 0, false, {{0, kNew}, {1, kNew}}},
      {"the second rename refused", true, EPERM, false, {{0, kNew}, {0, kOld}}},
      {"the second rename refused, the first file new",
       false,
       EPERM,
       false,
       {{0, kNew}, {0, kOld}}},
      {"both replaced without a swap", true, 0, true, {{0, kNeither}, {0, kNew}, {1, kNew}}},
      {"the second rename refused without a swap",
       true,
       EPERM,
       true,
       {{0, kNeither}, {0, kNew}, {0, kOld}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.first_exists) write_file(dir / "rows.jsonl", "old rows");
    write_file(dir / "recipe.json", "old recipe");
    rename_fault_for_test = [&](const stdfs::path& target) {
      return target == dir / "recipe.json" ? c.fail_second : 0;
    };
    exchange_unsupported_for_test = c.no_exchange;
    std::expected<Committed, ReplaceError> committed;
    Holds holds;
    {
      auto rows = open_named(dir / "rows.jsonl");
      auto recipe = open_named(dir / "recipe.json");
      ASSERT_TRUE(rows && recipe);
      ASSERT_TRUE(rows->write("new rows") && recipe->write("new recipe"));
      StreamedFile* pair[] = {&*rows, &*recipe};
      committed = StreamedFile::commit_together(
          pair, [&](std::size_t file, TargetHolds now) { holds.emplace_back(file, now); });
    }
    rename_fault_for_test = nullptr;
    exchange_unsupported_for_test = false;
    EXPECT_EQ(holds, c.holds);
    if (c.fail_second == 0) {
      ASSERT_TRUE(committed) << committed.error().error.message();
      EXPECT_EQ(read_file(dir / "rows.jsonl"), "new rows");
      EXPECT_EQ(read_file(dir / "recipe.json"), "new recipe");
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"recipe.json", "rows.jsonl"}));
      continue;
    }
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().path, dir / "recipe.json");
    EXPECT_EQ(committed.error().error.message(),
              "Operation not permitted (os error 1); nothing was replaced: " +
                  (dir / "rows.jsonl").string() + " and " + (dir / "recipe.json").string() +
                  " are both as they were");
    EXPECT_EQ(read_file(dir / "recipe.json"), "old recipe");
    if (c.first_exists) {
      EXPECT_EQ(read_file(dir / "rows.jsonl"), "old rows");
      EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"recipe.json", "rows.jsonl"}));
    } else {
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"recipe.json"});
    }
  }
}

// When a rename of a pair fails and putting an old file back fails too, the old file is never
// removed: the error says where it is kept, and a terminating signal that follows leaves it (its
// name is no temporary of this process's any more). Both ways of keeping it aside are tried:
// swapped with the temporary, and renamed aside where the file system cannot swap.
//
// The observer hears of no put-back that failed: what it last heard is what is on disk. And a
// signal that arrives during the renames, held until they are over, leaves the old file too.
TEST(StreamedFileTest, AnOldFileThatCannotBePutBackIsKept) {
  using Holds = std::vector<std::pair<std::size_t, TargetHolds>>;
  constexpr TargetHolds kNew = TargetHolds::kNew, kNeither = TargetHolds::kNeither;
  struct Case {
    const char* name;
    bool no_exchange;
    const char* failing;  // the target whose new file is refused
    bool signal_during_renames;
    Holds holds;
  };
  const Case cases[] = {
      {"swapped, the second rename refused", false, "recipe.json", false, {{0, kNew}}},
      {"renamed aside, the second rename refused",
       true,
       "recipe.json",
       false,
       {{0, kNeither}, {0, kNew}}},
      {"renamed aside, its own rename refused", true, "rows.jsonl", false, {{0, kNeither}}},
      {"swapped, the second rename refused, a signal meanwhile",
       false,
       "recipe.json",
       true,
       {{0, kNew}}},
      {"renamed aside, its own rename refused, a signal meanwhile",
       true,
       "rows.jsonl",
       true,
       {{0, kNeither}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "rows.jsonl", "old rows");
    write_file(dir / "recipe.json", "old recipe");
    const stdfs::path out = dir / "message";
    const stdfs::path heard = dir / "heard";
    int status = in_child([&] {
      rename_fault_for_test = [&](const stdfs::path& target) {
        if (target != dir / c.failing) return 0;
        // Held until the renames are over: it must then find the old file out of its reach.
        if (c.signal_during_renames) ::raise(SIGTERM);
        return EPERM;
      };
      put_back_fault_for_test = [&](const stdfs::path& target) {
        return target == dir / "rows.jsonl" ? EIO : 0;
      };
      exchange_unsupported_for_test = c.no_exchange;
      auto rows = open_named(dir / "rows.jsonl");
      auto recipe = open_named(dir / "recipe.json");
      if (!rows || !recipe || !rows->write("new rows") || !recipe->write("new recipe")) {
        ::_exit(2);
      }
      StreamedFile* pair[] = {&*rows, &*recipe};
      std::string told;
      auto committed = StreamedFile::commit_together(pair, [&](std::size_t file, TargetHolds now) {
        told += std::to_string(file) + ":" + std::to_string(static_cast<int>(now)) + " ";
        write_file(heard, told);
      });
      if (committed) ::_exit(3);
      write_file(out, committed.error().error.message());
      // While both files are still open: what was kept must outlive the signal's clean-up.
      ::raise(SIGTERM);
      ::_exit(4);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(read_file(dir / "recipe.json"), "old recipe");
    std::string expected_heard;
    for (const auto& [file, now] : c.holds) {
      expected_heard += std::to_string(file) + ":" + std::to_string(static_cast<int>(now)) + " ";
    }
    EXPECT_EQ(read_file(heard), expected_heard);
    // The old rows are somewhere, under the name the message gives.
    std::vector<std::string> names = names_in(dir.path());
    std::string kept;
    for (const std::string& n : names) {
      if (n != "recipe.json" && n != "rows.jsonl" && n != "message" && n != "heard") kept = n;
    }
    ASSERT_FALSE(kept.empty()) << ::testing::PrintToString(names);
    EXPECT_EQ(read_file(dir / kept), "old rows");
    // The signal ended the process before the error could be told.
    if (c.signal_during_renames) {
      EXPECT_FALSE(stdfs::exists(out));
      continue;
    }
    const std::string message = read_file(out);
    EXPECT_NE(message.find("kept as " + (dir / kept).string()), std::string::npos) << message;
    EXPECT_EQ(message.find("nothing was replaced"), std::string::npos) << message;
    if (std::string(c.failing) == "rows.jsonl") {
      EXPECT_FALSE(stdfs::exists(dir / "rows.jsonl"));
      EXPECT_EQ(message,
                "Operation not permitted (os error 1); and putting the old file back "
                "failed: " +
                    (dir / "rows.jsonl").string() + " is missing, its old file kept as " +
                    (dir / kept).string() + " (Input/output error (os error 5))");
    } else {
      EXPECT_EQ(read_file(dir / "rows.jsonl"), "new rows");
      EXPECT_EQ(message,
                "Operation not permitted (os error 1); and putting back the files "
                "renamed before it failed: " +
                    (dir / "rows.jsonl").string() +
                    " (Input/output error (os error 5), the old one kept as " +
                    (dir / kept).string() + ") holds the new content");
    }
  }
}

// Two writers of one fixed temporary name (two installs at once): the first holds its temporary
// under a lock from its making to its rename, so the second makes nothing and leaves it alone. A
// process that ignores the lock and takes the name anyway is found out before the rename: the
// first renames nothing and leaves that process's file alone.
TEST(StreamedFileTest, AFixedTemporaryIsWrittenByOneWriterAtATime) {
  TempDir dir;
  write_file(dir / "target", "old");
  const ReplaceOptions options{.temp_name = "target.tmp", .through_link = false};
  auto first = StreamedFile::open(dir / "target", options);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->write("first, "));
  auto second = StreamedFile::open(dir / "target", options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().step, ReplaceError::Step::kTemporaryHeld);
  EXPECT_EQ(second.error().path, dir / "target.tmp");
  EXPECT_EQ(second.error().error.message(),
            (dir / "target.tmp").string() + " is held by another process writing it");
  ASSERT_TRUE(first->write("whole"));
  ASSERT_TRUE(first->commit());
  EXPECT_EQ(read_file(dir / "target"), "first, whole");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});

  // Once renamed, the name is free again.
  auto third = StreamedFile::open(dir / "target", options);
  ASSERT_TRUE(third);
  ASSERT_TRUE(third->write("third, cut short"));
  ASSERT_EQ(::unlink((dir / "target.tmp").c_str()), 0);
  write_file(dir / "target.tmp", "another process's");
  auto committed = third->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().step, ReplaceError::Step::kTemporaryTaken);
  EXPECT_EQ(committed.error().path, dir / "target.tmp");
  EXPECT_EQ(committed.error().error.message(),
            (dir / "target.tmp").string() +
                " no longer holds the file written here: another process took that name "
                "meanwhile");
  EXPECT_EQ(read_file(dir / "target"), "first, whole");
  EXPECT_EQ(read_file(dir / "target.tmp"), "another process's");
}

// Folders are made with the bits asked for, less the process mask, and never at or above the one
// named as the floor; those already there keep theirs. A folder held is walked into one name at a
// time: a link there is not followed, and nothing is made when only holding is asked for.
TEST(FolderTest, FoldersAreMadeOnlyBelowTheFloorWithTheBitsAskedFor) {
  TempDir dir;
  const mode_t mask = ::umask(022);
  struct Case {
    const char* name;
    stdfs::path make;
    stdfs::path floor;
    int error;                      // 0: made
    std::vector<stdfs::path> made;  // the folders made, mode 0700; or the one never made
  };
  const Case cases[] = {
      {"below an existing floor",
       dir / "home/a/b",
       dir / "home",
       0,
       {dir / "home/a", dir / "home/a/b"}},
      {"the floor itself missing", dir / "gone/a", dir / "gone", ENOENT, {dir / "gone"}},
      {"the floor named with a trailing separator",
       dir / "home/c",
       dir / "home/",
       0,
       {dir / "home/c"}},
      {"a path that leaves the floor",
       dir / "home/../other/a",
       dir / "home",
       ENOENT,
       {dir / "other"}},
      {"a dangling link that leads out", dir / "home/out/a", dir / "home", ENOENT, {dir / "led"}},
  };
  stdfs::create_directory(dir / "home");
  stdfs::create_directory_symlink(dir / "led", dir / "home/out");
  stdfs::permissions(dir / "home", stdfs::perms(0755));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = make_folder(c.make, {.mode = 0700, .made_only_below = c.floor});
    if (c.error != 0) {
      ASSERT_FALSE(held);
      EXPECT_EQ(held.error().error.code(), c.error);
      EXPECT_FALSE(stdfs::exists(c.made.front()));
      continue;
    }
    ASSERT_TRUE(held) << held.error().error.message();
    for (const stdfs::path& p : c.made) {
      EXPECT_EQ(stdfs::status(p).permissions(), stdfs::perms(0700)) << p;
    }
  }
  EXPECT_EQ(stdfs::status(dir / "home").permissions(), stdfs::perms(0755));
  ::umask(mask);

  auto root = make_folder(dir / "home");
  ASSERT_TRUE(root);
  stdfs::create_directory_symlink(dir / "home/a", dir / "home/link");
  auto linked = make_folder_in(*root, "link");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().error.code(), ELOOP);
  auto missing = make_folder_in(*root, "missing", {.make_missing = false});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().error.code(), ENOENT);
  EXPECT_FALSE(stdfs::exists(dir / "home/missing"));
  auto made = make_folder_in(*root, "new");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->path, dir / "home/new");
  EXPECT_TRUE(stdfs::is_directory(dir / "home/new"));
}

// A signal removes the temporary from the folder it was made in, even once that folder has been
// renamed away and another put at its name holding a file of the temporary's name.
TEST(SignalCleanupTest, TheTemporaryIsRemovedFromTheFolderItWasMadeIn) {
  TempDir dir;
  stdfs::create_directory(dir / "out");
  int status = in_child([&] {
    auto f = open_named(dir / "out/data.csv");
    if (!f || !f->write("partial")) ::_exit(2);
    std::error_code ec;
    stdfs::rename(dir / "out", dir / "moved", ec);
    if (ec) ::_exit(2);
    stdfs::create_directory(dir / "out");
    write_file(dir / "out" / f->temporary().filename(), "not ours");
    ::raise(SIGTERM);
    ::_exit(3);
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_TRUE(stdfs::is_empty(dir / "moved"));
  const std::vector<std::string> left = names_in(dir / "out");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(read_file(dir / "out" / left.front()), "not ours");
}

TEST(SignalCleanupTest, EveryTerminatingSignalRemovesTheTemporaryAndEndsTheProcess) {
  TempDir dir;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    write_file(dir / "out.csv", "old");
    int status = in_child([&] {
      auto f = open_named(dir / "out.csv");
      if (!f || !f->write("partial")) ::_exit(2);
      ::raise(sig);
      ::_exit(3);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.csv"});
    EXPECT_EQ(read_file(dir / "out.csv"), "old");
  }
  // An ignored signal (nohup) stays ignored.
  int status = in_child([&] {
    ::signal(SIGHUP, SIG_IGN);
    auto f = open_named(dir / "out.csv");
    if (!f || !f->write("new")) ::_exit(2);
    ::raise(SIGHUP);
    if (!f->commit()) ::_exit(3);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(dir / "out.csv"), "new");
}

// The window between creating a file and registering it: a signal that lands on another thread
// (as on libcurl's resolver thread) must wait for the registration, not end the process at once.
TEST(SignalCleanupTest, ASignalOnAnotherThreadWaitsForTheRegistration) {
  TempDir dir;
  const stdfs::path temp = dir / "temp";
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    int status = in_child([&] {
      int go[2], done[2];
      if (::pipe(go) != 0 || ::pipe(done) != 0) ::_exit(2);
      pthread_t other;
      struct Ends {
        int go, done, sig;
      } ends{go[0], done[1], sig};
      auto body = [](void* arg) -> void* {
        auto* e = static_cast<Ends*>(arg);
        char c;
        if (::read(e->go, &c, 1) != 1) return nullptr;
        // Delivered to this thread before pthread_kill returns.
        ::pthread_kill(::pthread_self(), e->sig);
        if (::write(e->done, "x", 1) != 1) ::_exit(2);
        return nullptr;
      };
      if (::pthread_create(&other, nullptr, body, &ends) != 0) ::_exit(2);
      std::optional<TerminationSignalsHeld> held;
      held.emplace();
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
      if (fd < 0) ::_exit(2);
      ::close(fd);
      char c;
      if (::write(go[1], "x", 1) != 1 || ::read(done[0], &c, 1) != 1) ::_exit(2);
      UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      RemoveOnTermination registered(folder.get(), "temp");
      // The signal lands now, and the registration removes the file.
      held.reset();
      ::_exit(3);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_FALSE(stdfs::exists(temp));
  }
}

}  // namespace
}  // namespace quorvex::platform::fs
