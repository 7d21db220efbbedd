/*
 * Exercises the file helpers against real files, links, FIFOs and devices, with a fresh temporary
 * directory for each test. Most tests walk a table of cases: arrange what stands on disk, make one
 * call, then compare the error text or errno, the file contents and often the directory listing,
 * which shows up any temporary left behind. Failures a healthy disk will not give on demand come
 * from the `*_fault_for_test` hooks, which return an errno to inject, or 0 to let the operation go
 * ahead. The hooks are shared by the whole program and outlive a test, so one that is set has to
 * be cleared again.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs_stream.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::platform::fs {
namespace {

namespace stdfs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(FsTest, ReadsOnlyRegularFilesWithinTheLimits) {
  TempDir dir;
  write_file(dir / "small", "12345");
  // Nobody ever opens this FIFO for writing, so a plain blocking open for reading would wait
  // forever. The case therefore also shows that the refusal comes without waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A device that never reaches end of file: the kind has to be checked before reading, since a
  // loop that reads to the end would not finish.
  stdfs::create_symlink("/dev/zero", dir / "zero");
  stdfs::create_symlink(dir / "small", dir / "link");
  struct Case {
    std::string name;
    ReadLimits limits;
    std::string content;  // when it reads
    std::string error;    // otherwise
  };
  // `max_bytes` is inclusive: the five bytes of "small" pass a limit of 5 and fail a limit of 4. A
  // link to a regular file reads like the file itself, while a link to a device is judged by the
  // device.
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
  // Only a privileged process can give a file away, so the refusal of a foreign owner is checked
  // only when running as root.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown((dir / "small").c_str(), 65534, 65534), 0);
    auto foreign = read_regular_file(dir / "small", {.owned_by_current_user = true});
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().message(), "not owned by the current user");
    EXPECT_FALSE(owned_by_current_user(dir / "small"));
    // The link still belongs to this user and only its target was given away, so a false answer
    // here means that ownership is taken from the file the link leads to.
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
  // `created` still holds true from the first call, so the false expected below shows that the
  // call sets it both ways and does not merely raise it.
  fd = open_or_create_appendable(dir / "log", created);
  ASSERT_TRUE(fd);
  EXPECT_FALSE(created);
  ::close(*fd);
  write_file(dir / "target", "kept");
  stdfs::create_symlink(dir / "target", dir / "live");
  // A link to a name that does not exist is the subtler case: an ordinary creating open would
  // follow it and make "missing". The last check of this test looks for exactly that.
  stdfs::create_symlink(dir / "missing", dir / "dangling");
  for (const char* name : {"live", "dangling"}) {
    SCOPED_TRACE(name);
    auto refused = open_or_create_appendable(dir / name, created);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "is a symbolic link; not followed");
    EXPECT_EQ(refused.error().code(), ELOOP);
  }
  // The refusal must come before anything touches the target, so its content is compared as well
  // as the error.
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
  // O_NOFOLLOW concerns only the last component of a path. "via/file" passes through a linked
  // directory and still opens, while "via/link" takes the same way and is refused because its
  // final name is a link.
  const Case cases[] = {
      {"real/link", O_RDONLY, ""},
      {"real/link", O_RDONLY | O_NOFOLLOW, "is a symbolic link; not followed"},
      {"real/link", O_RDWR | O_NOFOLLOW, "is a symbolic link; not followed"},
      {"via/file", O_RDWR | O_NOFOLLOW, ""},
      {"via/link", O_RDONLY | O_NOFOLLOW, "is a symbolic link; not followed"},
      {"real/missing", O_RDONLY | O_NOFOLLOW, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    // The same path appears with different flags, so the path alone would not tell which case
    // failed.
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
  // Opens the file anew for each check and closes it before returning, so the result reflects the
  // link count at that moment. The path is handed over as well because the message has to name the
  // file as the caller knows it.
  auto check = [&](const stdfs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    auto r = refuse_shared_file(fd, p);
    ::close(fd);
    return r;
  };
  EXPECT_TRUE(check(dir / "log"));
  stdfs::create_hard_link(dir / "log", dir / "copy");
  // The link count belongs to the file and not to a name, so the original is refused just as the
  // copy is, each under the name it was opened by.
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
  // With the second name gone the count is back to 1 and the same file is accepted again.
  stdfs::remove(dir / "copy");
  EXPECT_TRUE(check(dir / "log"));
  // A directory can be opened for reading, so it gets as far as the check. It is turned away with
  // EINVAL, which keeps it apart from the EMLINK of a shared file.
  auto d = check(dir.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().code(), EINVAL);
}

// Views the characters without copying them, so the text must outlive the span. The callers here
// pass string literals, which last for the whole program.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(FsTest, ReplacementIsWholeOrNothing) {
  TempDir dir;
  write_file(dir / "real", "old");
  stdfs::create_symlink(dir / "real", dir / "link");
  // Writing through the link must replace "real" and leave the link standing. Renaming over the
  // link itself would turn it into a regular file and leave "real" with the old bytes.
  ASSERT_TRUE(replace_file(dir / "link", as_bytes("new"), {.mode = 0600}));
  EXPECT_TRUE(stdfs::is_symlink(dir / "link"));
  EXPECT_EQ(read_file(dir / "real"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A directory in the way: the rename fails, nothing is left behind.
  stdfs::create_directories(dir / "sub" / "busy" / "x");
  EXPECT_FALSE(replace_file(dir / "sub" / "busy", as_bytes("bytes"), {.mode = 0600}));
  // "sub" holds just "busy", so a count of 2 would mean that a temporary was left beside it.
  int entries = 0;
  for ([[maybe_unused]] auto& e : stdfs::directory_iterator(dir / "sub")) ++entries;
  EXPECT_EQ(entries, 1);
}

// Every way a replacement fails leaves the target as it was and no temporary behind, and says
// which step failed; a fixed temporary name and a target are never written through a second
// link.
TEST(FsTest, ReplacementFailuresLeaveNoTemporaryAndNeverWriteThroughALink) {
  TempDir dir;
  write_file(dir / "outside", "precious");
  write_file(dir / "target", "old");
  using Step = ReplaceError::Step;
  struct Case {
    std::string name;
    std::function<void()> arrange;
    ReplaceOptions options;
    std::optional<Step> failure;  // nothing: replaced
    int code = 0;
    // Runs right after the call and before the checks, so that a failed assertion, which leaves
    // the test at once, cannot leave a fault hook set for the tests that follow.
    std::function<void()> undo = [] {};
  };
  const Case cases[] = {
      {"unique temporary", [] {}, {}, std::nullopt},
      {"fixed temporary", [] {}, {.temp_name = "target.tmp"}, std::nullopt},
      {"fixed temporary that is a second link, removed by its name",
       [&] { stdfs::create_hard_link(dir / "outside", dir / "target.tmp"); },
       {.temp_name = "target.tmp"},
       std::nullopt},
      {"target with a second link, refused",
       [&] {
         // "target" becomes a second name for "outside", so any write in place would show up as a
         // change to "precious".
         stdfs::remove(dir / "target");
         stdfs::create_hard_link(dir / "outside", dir / "target");
       },
       {.single_link = true},
       Step::kRename,
       EMLINK,
       [&] {
         // The name has to go before "old" is written: writing first would go through the shared
         // file and overwrite "outside".
         stdfs::remove(dir / "target");
         write_file(dir / "target", "old");
       }},
      {"write fails",
       [] { write_fault_for_test = [] { return ENOSPC; }; },
       {.temp_name = "target.tmp"},
       Step::kTemporary,
       ENOSPC,
       [] { write_fault_for_test = nullptr; }},
      {"sync fails",
       [] { sync_fault_for_test = [] { return EIO; }; },
       {.temp_name = "target.tmp"},
       Step::kTemporary,
       EIO,
       [] { sync_fault_for_test = nullptr; }},
      {"sync of a unique temporary fails",
       [] { sync_fault_for_test = [] { return EIO; }; },
       {},
       Step::kTemporary,
       EIO,
       [] { sync_fault_for_test = nullptr; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An earlier successful case leaves "new" here, so each case starts again from known content.
    write_file(dir / "target", "old");
    c.arrange();
    auto r = replace_file(dir / "target", as_bytes("new"), c.options);
    c.undo();
    if (!c.failure) {
      ASSERT_TRUE(r) << r.error().error.message();
      EXPECT_EQ(read_file(dir / "target"), "new");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().step, *c.failure);
      EXPECT_EQ(r.error().error.code(), c.code);
      // A unique temporary has a name the test cannot know. The reported path is compared only
      // when the rename failed, where it is the target, or when the case fixed the temporary's
      // name.
      if (*c.failure == Step::kRename || !c.options.temp_name.empty()) {
        EXPECT_EQ(r.error().path,
                  dir / (*c.failure == Step::kRename ? "target" : c.options.temp_name));
      }
      EXPECT_EQ(read_file(dir / "target"), "old");
    }
    EXPECT_EQ(read_file(dir / "outside"), "precious");
    // The listing must hold the two seeded names and nothing else, on success as well as on
    // failure, so "target.tmp" may not survive in either outcome.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"outside", "target"}));
  }
}

// Every kind of destination written the one way: replaced through a temporary (and with which
// permission bits), written in place, or refused; none leaves a temporary behind.
TEST(FsTest, EveryKindOfDestinationIsWrittenTheOneWay) {
  // The expected bits of a new file depend on the process's umask, so it is pinned: 0666 without
  // the bits of 022 gives 0644. The previous mask is put back at the end.
  const mode_t mask = ::umask(022);
  auto mode_of = [](const stdfs::path& p) {
    struct stat st {};
    // lstat reports on the entry itself and does not follow a link. The mask 07777 keeps the
    // set-id and sticky bits, so a stray one would fail the comparison too.
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  int held = -1;  // a descriptor a case keeps open until its check
  struct Case {
    std::string name;
    // Makes what stands at the destination and returns the path to write.
    std::function<stdfs::path(const stdfs::path& dir)> arrange;
    ReplaceOptions options;
    // Where the bytes must be, and what else must hold.
    std::function<void(const stdfs::path& dir)> check;
    int refused = 0;  // errno of a refusal
  };
  const Case cases[] = {
      {"nothing there yet",
       [](auto& d) { return d / "f"; },
       {},
       [&](auto& d) {
         EXPECT_EQ(read_file(d / "f"), "new");
         EXPECT_EQ(mode_of(d / "f"), 0644u);
       }},
      {"a file keeps its bits",
       [](auto& d) {
         write_file(d / "f", "old");
         // 0640 differs from the 0644 a new file would get, so the check can tell kept bits from
         // default ones.
         stdfs::permissions(d / "f", stdfs::perms(0640));
         return d / "f";
       },
       {},
       [&](auto& d) { EXPECT_EQ(mode_of(d / "f"), 0640u); }},
      {"exact bits",
       [](auto& d) {
         write_file(d / "f", "old");
         return d / "f";
       },
       {.mode = 0600},
       [&](auto& d) { EXPECT_EQ(mode_of(d / "f"), 0600u); }},
      {"a link, followed",
       [](auto& d) {
         write_file(d / "real", "old");
         // The link's text is relative and must be resolved against the directory that holds the
         // link, not against the working directory of the test.
         stdfs::create_symlink("real", d / "link");
         return d / "link";
       },
       {},
       [](auto& d) {
         EXPECT_TRUE(stdfs::is_symlink(d / "link"));
         EXPECT_EQ(read_file(d / "real"), "new");
       }},
      {"a link, itself replaced",
       [](auto& d) {
         write_file(d / "real", "old");
         stdfs::create_symlink("real", d / "link");
         return d / "link";
       },
       {.through_link = false},
       [](auto& d) {
         EXPECT_FALSE(stdfs::is_symlink(d / "link"));
         EXPECT_EQ(read_file(d / "link"), "new");
         EXPECT_EQ(read_file(d / "real"), "old");
       }},
      {"a dangling link, created where it points",
       [](auto& d) {
         stdfs::create_directory(d / "sub");
         stdfs::create_symlink("sub/new", d / "link");
         return d / "link";
       },
       {},
       [](auto& d) { EXPECT_EQ(read_file(d / "sub" / "new"), "new"); }},
      {"a FIFO the user named, written in place",
       [&](auto& d) {
         ::mkfifo((d / "fifo").c_str(), 0600);
         // Holding the FIFO open for both reading and writing gives the writer a reader, so its
         // open need not wait, and keeps the bytes in the pipe until the check reads them.
         // O_NONBLOCK makes that read fail instead of hanging if nothing was written.
         held = ::open((d / "fifo").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
         return d / "fifo";
       },
       {.in_place_forms = true},
       [&](auto& d) {
         char buf[8] = {};
         // Three bytes is the length of "new". The read comes from the descriptor opened before
         // the write, so it proves that the bytes went into this very FIFO.
         EXPECT_EQ(::read(held, buf, sizeof buf), 3);
         EXPECT_EQ(std::string(buf, 3), "new");
         struct stat st {};
         ASSERT_EQ(::lstat((d / "fifo").c_str(), &st), 0);
         EXPECT_TRUE(S_ISFIFO(st.st_mode));
       }},
      {"a FIFO in the place of the program's own file, replaced",
       [](auto& d) {
         ::mkfifo((d / "fifo").c_str(), 0600);
         // No reader is open here, so a blocking attempt to write into the FIFO would hang.
         // Without `in_place_forms` it is simply an entry to be renamed over, and it ends up as a
         // regular file.
         return d / "fifo";
       },
       {},
       [](auto& d) { EXPECT_EQ(read_file(d / "fifo"), "new"); }},
      {"a device the user named, written in place",
       [](auto&) { return stdfs::path("/dev/null"); },
       {.in_place_forms = true},
       [](auto&) {}},
      {"a descriptor appended to, written through it",
       [&](auto& d) {
         write_file(d / "log", "old\n");
         held = ::open((d / "log").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         // The path leads to the descriptor that is already open, not to a directory entry to
         // replace. The old line must survive: "old\n" followed by "new" is expected, where
         // truncating or replacing the log would leave "new" alone.
         return stdfs::path("/dev/fd/" + std::to_string(held));
       },
       {.in_place_forms = true},
       [](auto& d) { EXPECT_EQ(read_file(d / "log"), "old\nnew"); }},
      {"a fixed temporary name",
       [](auto& d) { return d / "f"; },
       {.temp_name = "f.tmp"},
       [](auto& d) { EXPECT_EQ(read_file(d / "f"), "new"); }},
      {"a directory, refused",
       [](auto& d) {
         stdfs::create_directory(d / "sub");
         return d / "sub";
       },
       {},
       [](auto&) {},
       EISDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    held = -1;
    stdfs::path target = c.arrange(dir.path());
    // Taken after the arrangement, so the files a case puts there itself count as present before
    // the write.
    std::vector<std::string> before = names_in(dir.path());
    auto r = replace_file(target, as_bytes("new"), c.options);
    if (c.refused != 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().step, ReplaceError::Step::kRename);
      EXPECT_EQ(r.error().error.code(), c.refused);
    } else {
      ASSERT_TRUE(r) << r.error().error.message();
      EXPECT_TRUE(r->unconfirmed.empty());
    }
    c.check(dir.path());
    // Closed only after the check, because the FIFO case reads through this descriptor.
    if (held >= 0) ::close(held);
    // Nothing new beside the destination, the file written aside.
    std::vector<std::string> after = names_in(dir.path());
    // "f" is taken out of both lists because some cases create it and others start with it.
    // "f.tmp" stays in, so a fixed temporary left behind still makes the lists differ.
    std::erase(after, "f");
    std::erase(before, "f");
    EXPECT_EQ(after, before);
  }
  ::umask(mask);
}

// After the rename the write has happened: a directory sync that fails is reported as such, on
// the file that is in place, and a pair of files shares one sync of their directory.
TEST(FsTest, AFailedDirectorySyncAfterTheRenameLeavesTheWriteDone) {
  TempDir dir;
  write_file(dir / "a", "old a");
  write_file(dir / "b", "old b");
  // Counts the syncs across both files: calls 1 and 2 are the two temporaries and pass, call 3 is
  // the directory and gets EIO.
  int syncs = 0;
  // The temporaries' syncs succeed, the directory's fails.
  sync_fault_for_test = [&] { return ++syncs > 2 ? EIO : 0; };
  auto a = StreamedFile::open(dir / "a", {});
  auto b = StreamedFile::open(dir / "b", {});
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->write("new a") && b->write("new b"));
  StreamedFile* pair[] = {&*a, &*b};
  auto committed = StreamedFile::commit_together(pair);
  sync_fault_for_test = nullptr;
  ASSERT_TRUE(committed) << committed.error().error.message();
  // Three and not four: a separate directory sync for each file would have added another call.
  EXPECT_EQ(syncs, 3);
  EXPECT_EQ(read_file(dir / "a"), "new a");
  EXPECT_EQ(read_file(dir / "b"), "new b");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(committed->unconfirmed.size(), 1u);
  const Unconfirmed& u = committed->unconfirmed[0];
  EXPECT_TRUE(u.opened);
  EXPECT_EQ(u.error.code(), EIO);
  EXPECT_EQ(u.message(), (dir / "a").string() + " and " + (dir / "b").string() +
                             " were written, but syncing their directory " + dir.path().string() +
                             " failed, so the files are in place but their durability is not "
                             "confirmed: Input/output error (os error 5)");

  // The whole-buffer form says the same of its one file.
  sync_fault_for_test = [n = 0]() mutable { return ++n > 1 ? EIO : 0; };
  // The hook keeps its own counter: call 1 syncs the temporary and passes, call 2 syncs the
  // directory and fails.
  auto one = replace_file(dir / "a", as_bytes("newer"), ReplaceOptions{});
  sync_fault_for_test = nullptr;
  ASSERT_TRUE(one);
  ASSERT_EQ(one->unconfirmed.size(), 1u);
  EXPECT_TRUE(one->unconfirmed[0].message().starts_with((dir / "a").string() + " was written, "));
  EXPECT_EQ(read_file(dir / "a"), "newer");
}

// A pair is written whole before either is renamed: a failed write of the second leaves both
// files as they were; a rename that fails puts back the files renamed before it, discards the
// rest and names the file it failed on.
TEST(FsTest, APairIsReplacedTogetherOrNotAtAll) {
  TempDir dir;
  write_file(dir / "rows", "old rows");
  write_file(dir / "recipe", "old recipe");
  {
    // The inner scope matters: neither stream is committed, and the listing after the block
    // expects their temporaries to be gone once both have been destroyed.
    auto rows = StreamedFile::open(dir / "rows", {});
    auto recipe = StreamedFile::open(dir / "recipe", {});
    ASSERT_TRUE(rows && recipe);
    ASSERT_TRUE(rows->write("new rows"));
    // Set only after "rows" has been written, so the failure falls on the second file while the
    // first already has a complete temporary.
    write_fault_for_test = [] { return ENOSPC; };
    EXPECT_FALSE(recipe->write("new recipe"));
    write_fault_for_test = nullptr;
  }
  EXPECT_EQ(read_file(dir / "rows"), "old rows");
  EXPECT_EQ(read_file(dir / "recipe"), "old recipe");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"recipe", "rows"}));

  auto rows = StreamedFile::open(dir / "rows", {});
  auto recipe = StreamedFile::open(dir / "recipe", {});
  ASSERT_TRUE(rows && recipe);
  ASSERT_TRUE(rows->write("new rows") && recipe->write("new recipe"));
  // Something put in the second file's place meanwhile that it cannot be renamed over.
  stdfs::remove(dir / "recipe");
  // The directory is put there after both temporaries are complete, so nothing fails until the
  // renames. "rows" comes first in the pair and "recipe" then fails with EISDIR, which is the
  // moment when "rows" has to be put back.
  stdfs::create_directories(dir / "recipe" / "x");
  StreamedFile* pair[] = {&*rows, &*recipe};
  auto committed = StreamedFile::commit_together(pair);
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().step, ReplaceError::Step::kRename);
  EXPECT_EQ(committed.error().path, dir / "recipe");
  EXPECT_EQ(committed.error().error.code(), EISDIR);
  EXPECT_EQ(read_file(dir / "rows"), "old rows");
  // "recipe" is now the directory made above. No temporary and no saved copy of the old "rows" may
  // remain beside the two names.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"recipe", "rows"}));
}

// A directory made in a parent that cannot be synced (a write-only drop box) is made all the
// same, and the parent reported, as a replaced file's directory is; the durable form refuses.
TEST(FsTest, DirectoriesMadeInAParentThatCannotBeSynced) {
  TempDir dir;
  const stdfs::path drop = dir / "drop";
  stdfs::create_directory(drop);
  int opens = 0;
  // Two levels are made, each followed by a sync of its parent: call 1 is for "drop" and passes,
  // call 2 is for "drop/new" and fails. That is why the report names "drop/new" as the directory
  // and "deeper" as what was created.
  sync_fault_for_test = [&] { return ++opens == 2 ? EIO : 0; };
  auto made = make_directories(drop / "new" / "deeper");
  sync_fault_for_test = nullptr;
  ASSERT_TRUE(made) << made.error().message();
  EXPECT_TRUE(stdfs::is_directory(drop / "new" / "deeper"));
  ASSERT_EQ(made->unconfirmed.size(), 1u);
  const Unconfirmed& u = made->unconfirmed[0];
  EXPECT_EQ(u.directory, drop / "new");
  EXPECT_EQ(u.message(), (drop / "new" / "deeper").string() +
                             " was created, but syncing its "
                             "directory " +
                             (drop / "new").string() +
                             " failed, so the directory is in place but its durability is not "
                             "confirmed: Input/output error (os error 5)");
  // The same kind of failure comes back as an error from the durable form, where the call above
  // succeeded and only listed it.
  sync_fault_for_test = [] { return EIO; };
  auto durable = create_directories_durably(drop / "other");
  sync_fault_for_test = nullptr;
  ASSERT_FALSE(durable);
  EXPECT_EQ(durable.error().code(), EIO);
}

TEST(FsTest, SingleLinkIsRequiredOnlyWhereAsked) {
  TempDir dir;
  write_file(dir / "one", "1");
  write_file(dir / "two", "2");
  stdfs::create_hard_link(dir / "two", dir / "twin");
  UniqueFd one(::open((dir / "one").c_str(), O_RDONLY));
  UniqueFd two(::open((dir / "two").c_str(), O_RDONLY));
  EXPECT_TRUE(refuse_shared_file(one.get(), dir / "one"));
  auto refused = refuse_shared_file(two.get(), dir / "two");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), EMLINK);
  EXPECT_NE(refused.error().message().find((dir / "two").string()), std::string::npos);
  EXPECT_NE(refused.error().message().find("`cp -al`"), std::string::npos);
  EXPECT_NE(refused.error().message().find("`cp -a`)"), std::string::npos);
  // Reading tolerates a second link by default. The refusal has to be asked for with
  // `single_link`, and even then a file with one name still reads.
  EXPECT_TRUE(read_regular_file(dir / "two"));
  EXPECT_FALSE(read_regular_file(dir / "two", {.single_link = true}));
  EXPECT_TRUE(read_regular_file(dir / "one", {.single_link = true}));
}

// A failed append or sync takes back only this process's bytes: the file is cut only while it
// ends exactly where they end.
TEST(FsTest, CutBackTakesOnlyWhatThisProcessLeft) {
  struct Case {
    std::string name;
    std::string content;
    // `to` is the length before this process wrote and `left` is where its bytes ended, so "good"
    // plus "OWN" gives 4 and 7. Equal values mean that nothing was written.
    uint64_t to, left;
    std::expected<CutBack, int> outcome;
    std::string after;
  };
  // The file is cut only if its size is still `left`. With 7 expected, "goodOWNtheirs" has 13
  // bytes and "go" has 2, so both stay untouched: cutting the first to 4 would destroy another
  // writer's bytes, and truncating the second to 4 would lengthen it with zeros.
  const Case cases[] = {
      {"own bytes at the end", "goodOWN", 4, 7, CutBack::kCut, "good"},
      {"nothing written", "good", 4, 4, CutBack::kNothing, "good"},
      {"another writer appended after them", "goodOWNtheirs", 4, 7, CutBack::kNotOurs,
       "goodOWNtheirs"},
      {"another writer cut the file", "go", 4, 7, CutBack::kNotOurs, "go"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "log", c.content);
    // Truncating needs a descriptor open for writing.
    UniqueFd fd(::open((dir / "log").c_str(), O_RDWR | O_APPEND));
    auto r = cut_back_own(fd.get(), c.to, c.left);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *c.outcome);
    EXPECT_EQ(read_file(dir / "log"), c.after);
  }
  TempDir dir;
  write_file(dir / "log", "goodOWN");
  UniqueFd fd(::open((dir / "log").c_str(), O_RDWR | O_APPEND));
  // The content and both offsets match the case that is cut, so the only thing that can fail is
  // the truncation itself.
  truncate_fault_for_test = [] { return EIO; };
  auto failed = cut_back_own(fd.get(), 4, 7);
  truncate_fault_for_test = nullptr;
  ASSERT_FALSE(failed);
  bool in_doubt = false;
  // Combines the error that began it all with the outcome of the cut. Since the cut failed, the
  // bytes may still be in the file, and the caller learns this from `in_doubt` as well as from the
  // text.
  IoError said = with_cut_back(IoError::from_errno(EIO), failed, 4, 7, "the records", in_doubt);
  EXPECT_TRUE(in_doubt);
  EXPECT_NE(said.message().find("may or may not be in the log, and its next open may apply them"),
            std::string::npos)
      << said.message();
  // `in_doubt` is still true from the call before, so the false expected next shows that a
  // successful cut clears it.
  said = with_cut_back(IoError::from_errno(EIO), CutBack::kCut, 4, 7, "the records", in_doubt);
  EXPECT_FALSE(in_doubt);
  EXPECT_NE(said.message().find("the records were cut off: the log ends at 4 bytes as before"),
            std::string::npos)
      << said.message();
}

}  // namespace
}  // namespace quorvex::platform::fs
