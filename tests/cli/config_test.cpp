// Settings file and project binding: strict reading, declared-order writing, modes, walk-up.
#include "cli/config.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::cli {
namespace {

using ::testing::HasSubstr;
using testing::read_file;
using testing::ScopedCwd;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Only the nine permission bits are kept, so file type and sticky bits never enter a comparison
// such as 0600u. stat follows symlinks, so a link would report the mode of its target.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// Each row pairs a text with whether parse_config accepts it. The want field matters only for
// accepted rows; rejected rows carry an empty Config as filler.
TEST(ConfigParse, AcceptsAndRejects) {
  struct Case {
    const char* text;
    bool ok;
    Config want;
  };
  // Config is filled by position here: url, token, workspace, userId, expiresAt. Since these are
  // all optional strings, reordering the struct's fields would still compile but put values in the
  // wrong places.
  Config full{"http://h", "ses_x", "ws_1", "usr_1", "2030-01-01T00:00:00Z"};
  // Null counts as absent, yet still uses up the key: {"url":null,"url":"b"} is refused as a
  // repeat. Keys are case-sensitive, so "Url" is just an unknown key and that row yields only the
  // token "t". Whitespace may surround the object, but a second value or stray text after it is an
  // error.
  const Case cases[] = {
      {R"({"url":"http://h","token":"ses_x","workspace":"ws_1","userId":"usr_1","expiresAt":"2030-01-01T00:00:00Z"})",
       true, full},
      {"  \n{}\n\t ", true, {}},
      {R"({"url":null,"extra":{"deep":[1,2,{"x":null}]}})", true, {}},
      {R"({"Url":"x","token":"t"})",
       true,
       {std::nullopt, "t", std::nullopt, std::nullopt, std::nullopt}},
      {R"({"other":1,"other":2})", true, {}},  // unknown keys may repeat
      {R"({"url":5})", false, {}},
      {R"({"token":true})", false, {}},
      {R"({"url":"a","url":"b"})", false, {}},
      {R"({"url":null,"url":"b"})", false, {}},
      {R"({} x)", false, {}},
      {R"({}{})", false, {}},
      {"", false, {}},
      {R"("just text")", false, {}},
      {"null", false, {}},
      {"[]", false, {}},
      {R"({"url":"a",})", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_config(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.text;
    // The result is dereferenced only when parsing succeeded. A mismatch has already been recorded
    // by the non-fatal check above, so the remaining rows still run.
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want) << c.text;
    }
  }
}

// Every input holds the token ses_secret next to a different syntax error. The message must give a
// position (" at line ") without containing "secret", because parse errors may be shown or logged
// while the settings file holds credentials.
TEST(ConfigParse, FailureTextsNeverQuoteTheFile) {
  const char* cases[] = {
      "{\"token\":\"ses_secret\n\"}",          // raw line break inside the token
      R"({"token":"ses_secret\q"})",           // invalid escape
      R"({"token":"ses_secret" ses_secret})",  // junk after a member
      R"({"token":"ses_secret"} ses_secret)",  // trailing text
      "{\"token\":\"ses_secret\xff\"}",        // not UTF-8
  };
  for (const char* text : cases) {
    auto r = parse_config(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error().message(), ::testing::Not(HasSubstr("secret"))) << r.error().message();
    EXPECT_THAT(r.error().message(), HasSubstr(" at line ")) << r.error().message();
  }
  // A repeated key is reported by name alone, so the whole text can be compared. The token inside
  // x sits one level down and does not count towards the repeat; the second top-level token does.
  auto dup = parse_config(R"({"token":"ses_secret","x":{"token":1},"token":"ses_secret"})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), "duplicate field `token` in struct Config");
  EXPECT_TRUE(parse_config(R"({"token":"t","x":{"token":1,"token":2}})"));  // nested: not ours
}

TEST(ConfigParse, RefusesDeepNestingWithoutCrashing) {
  // The nesting sits under the unknown key x, so the depth limit has to hold even for values that
  // are otherwise ignored. At 100000 levels, unbounded recursion could exhaust the stack and kill
  // the test process instead of returning an error.
  std::string deep = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = parse_config(deep);
  ASSERT_FALSE(r);
  EXPECT_THAT(r.error().message(), HasSubstr("recursion limit"));
}

// Unset fields are left out rather than written as null, and a record with no fields becomes "{}"
// on one line. Otherwise each member gets its own line with a two-space indent.
TEST(ConfigRender, DeclaredOrderNoTrailingNewline) {
  EXPECT_EQ(render_config({}), "{}");
  Config only_token;
  only_token.token = "t";
  EXPECT_EQ(render_config(only_token), "{\n  \"token\": \"t\"\n}");
  Config all{"u", "t", "w", "usr", "exp"};
  EXPECT_EQ(render_config(all),
            "{\n  \"url\": \"u\",\n  \"token\": \"t\",\n  \"workspace\": \"w\",\n  \"userId\": "
            "\"usr\",\n  \"expiresAt\": \"exp\"\n}");
  Config quoted;
  // Quote, backslash and line break must be escaped, while é goes out as plain UTF-8. Parsing the
  // output again proves that the escapes are undone exactly.
  quoted.workspace = "a\"b\\c\nd é";
  EXPECT_EQ(render_config(quoted), "{\n  \"workspace\": \"a\\\"b\\\\c\\nd é\"\n}");
  EXPECT_EQ(*parse_config(render_config(quoted)), quoted);
  ProjectBinding b{"ws", "task_1"};
  EXPECT_EQ(render_binding(b), "{\n  \"workspace\": \"ws\",\n  \"task\": \"task_1\"\n}");
}

// Points HOME at a fresh temporary directory, so load_config and save_config work on a settings
// file private to each test. Members are destroyed in reverse order: env goes before the directory
// HOME was pointing at.
class ConfigFiles : public ::testing::Test {
 protected:
  ConfigFiles() { env.set("HOME", home.path().string()); }
  fs::path settings() const { return home.path() / ".config" / "quorvex" / "config.json"; }
  TempDir home;
  ScopedEnv env;
};

// A missing settings file is a success with all fields unset, unlike an empty file, which is a
// parse error.
TEST_F(ConfigFiles, MissingFileIsEmptyRecord) {
  auto r = load_config();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, Config{});
}

// Nothing exists under HOME at first, so both directory levels are made by save_config. They come
// out as 0700 and the file as 0600, which keeps the token from other users. The two unset fields
// are missing from the text and return as unset on load.
TEST_F(ConfigFiles, SaveCreatesPrivateDirsAndFileAndRoundTrips) {
  Config c{"http://x", "tok", std::nullopt, "usr", std::nullopt};
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(mode_of(home.path() / ".config"), 0700u);
  EXPECT_EQ(mode_of(home.path() / ".config" / "quorvex"), 0700u);
  EXPECT_EQ(mode_of(settings()), 0600u);
  EXPECT_EQ(read_file(settings()),
            "{\n  \"url\": \"http://x\",\n  \"token\": \"tok\",\n  \"userId\": \"usr\"\n}");
  EXPECT_EQ(*load_config(), c);
  // Nothing is left beside the file.
  int entries = 0;
  // config.json itself is the one expected entry; a leftover temporary file would make the count
  // two.
  for ([[maybe_unused]] auto& e : fs::directory_iterator(settings().parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(ConfigFiles, SaveTightensAnExistingFileAndDropsUnknownKeys) {
  // The unknown key color is accepted on load but has no place in Config, so the next save loses
  // it.
  write_file(settings(), R"({"token":"old","color":"blue"})");
  ::chmod(settings().c_str(), 0644);
  // 0755 differs from the 0700 given to new directories, so the later check can tell an untouched
  // directory from a tightened one.
  fs::permissions(home.path() / ".config", fs::perms(0755));
  Config c = *load_config();
  c.workspace = "ws_2";
  ASSERT_TRUE(save_config(c));
  EXPECT_EQ(mode_of(settings()), 0600u);
  EXPECT_EQ(mode_of(home.path() / ".config"), 0755u);  // existing dirs are left alone
  EXPECT_EQ(read_file(settings()), "{\n  \"token\": \"old\",\n  \"workspace\": \"ws_2\"\n}");
}

// Saving must write to the file behind the link. Replacing the link itself would leave the real
// file with the old content and cut the user's dotfiles setup loose. The target is tightened to
// 0600 as well.
TEST_F(ConfigFiles, SaveThroughASymlinkReplacesItsTarget) {
  fs::path real = home.path() / "dotfiles" / "quorvex.json";
  write_file(real, R"({"token":"old"})");
  fs::create_directories(settings().parent_path());
  fs::create_symlink(real, settings());
  Config c = *load_config();
  c.workspace = "ws_1";
  ASSERT_TRUE(save_config(c));
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(read_file(real), "{\n  \"token\": \"old\",\n  \"workspace\": \"ws_1\"\n}");
  EXPECT_EQ(mode_of(real), 0600u);
}

TEST_F(ConfigFiles, ReadAndParseFailuresNameThePath) {
  // The path exists but cannot be read as a file, so this must surface as a read error and not
  // pass for a missing file.
  fs::create_directories(settings());  // a directory where the file should be
  auto r = load_config();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "read config at " + settings().string());
  // The chain starts with the outer message and is followed by its cause, hence two entries.
  EXPECT_EQ(r.error().chain().size(), 2u);
  // remove works on a directory only when it is empty, as this one is; the path is then free for a
  // real file.
  fs::remove(settings());
  write_file(settings(), "");
  r = load_config();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "parse config at " + settings().string());
  EXPECT_EQ(r.error().chain().size(), 2u);
}

TEST_F(ConfigFiles, SaveFailsWhenTheDirectoryCannotBeMade) {
  // A regular file in place of .config makes it impossible to create quorvex below it. The error
  // names the full directory that was wanted, not the component that blocked it.
  write_file(home.path() / ".config", "a file, not a directory");
  auto r = save_config({});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "create config dir " + (home.path() / ".config" / "quorvex").string());
}

TEST_F(ConfigFiles, HomeUnsetOrEmptyIsRefused) {
  env.unset("HOME");
  auto r = load_config();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "cannot locate config: $HOME is not set (needed for ~/.config/quorvex/config.json)");
  EXPECT_FALSE(save_config({}));
  // An empty HOME gets its own message. Joined as it is, it would give a relative path and put the
  // settings under the current directory.
  env.set("HOME", "");
  r = load_config();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "cannot locate config: $HOME is empty (needed for ~/.config/quorvex/config.json)");
}

class BindingFiles : public ::testing::Test {
 protected:
  // Initialisers run in declaration order: root, nested, cwd. The comma expression creates a/b
  // before ScopedCwd receives it, since a process cannot enter a directory that does not exist.
  // Each test therefore starts in root/a/b, with two parent levels to search.
  BindingFiles() : nested(root.path() / "a" / "b"), cwd((fs::create_directories(nested), nested)) {}
  TempDir root;
  fs::path nested;
  // Declared last, so it is destroyed first, while the temporary tree still exists.
  ScopedCwd cwd;
};

TEST_F(BindingFiles, NearestRegularFileWins) {
  EXPECT_FALSE(find_project_binding());
  write_file(root.path() / ".quorvex", R"({"workspace":"ws_root"})");
  EXPECT_EQ(find_project_binding(), root.path() / ".quorvex");
  fs::create_directories(nested / ".quorvex");  // a directory does not stop the search
  EXPECT_EQ(find_project_binding(), root.path() / ".quorvex");
  EXPECT_EQ(read_project_binding()->workspace, "ws_root");
  // The nearer file hides the one at root completely. Bindings are not merged, so the workspace
  // reads as unset although root still says ws_root.
  write_file(root.path() / "a" / ".quorvex", R"({"task":"task_a"})");
  EXPECT_EQ(find_project_binding(), root.path() / "a" / ".quorvex");
  EXPECT_EQ(read_project_binding(), (ProjectBinding{std::nullopt, "task_a"}));
  // A nearest file that cannot be parsed gives no binding at all; reading does not fall back to
  // the valid one at root.
  write_file(root.path() / "a" / ".quorvex", "not json");
  EXPECT_FALSE(read_project_binding());
}

TEST_F(BindingFiles, SymlinkToARegularFileCountsADanglingOneDoesNot) {
  write_file(root.path() / ".quorvex", R"({"workspace":"ws_root"})");
  // The link in a leads nowhere, so the search passes it and goes on to root.
  fs::create_symlink(root.path() / "missing", root.path() / "a" / ".quorvex");
  EXPECT_EQ(find_project_binding(), root.path() / ".quorvex");
  write_file(root.path() / "elsewhere.json", R"({"task":"task_link"})");
  fs::create_symlink(root.path() / "elsewhere.json", nested / ".quorvex");
  // The path returned is that of the link, not of elsewhere.json.
  EXPECT_EQ(find_project_binding(), nested / ".quorvex");
  EXPECT_EQ(read_project_binding(), (ProjectBinding{std::nullopt, "task_link"}));
}

TEST_F(BindingFiles, SettingATaskWithoutBindingCreatesOneHere) {
  auto p = write_task_binding("task_1");
  ASSERT_TRUE(p);
  // A binding created in the current directory is reported by its relative name, whereas one found
  // higher up is reported by its full path.
  EXPECT_EQ(*p, fs::path(".quorvex"));
  EXPECT_EQ(read_file(nested / ".quorvex"), "{\n  \"task\": \"task_1\"\n}");
  EXPECT_EQ(mode_of(nested / ".quorvex"), 0600u);
}

TEST_F(BindingFiles, SettingATaskRewritesTheParentBindingKeepingOnlyItsWorkspace) {
  write_file(root.path() / ".quorvex", R"({"workspace":"ws_1","task":"old","x":1})");
  auto p = write_task_binding("task_2");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, root.path() / ".quorvex");
  EXPECT_EQ(read_file(root.path() / ".quorvex"),
            "{\n  \"workspace\": \"ws_1\",\n  \"task\": \"task_2\"\n}");
  // Clearing the task leaves the workspace, so the file is rewritten, not deleted.
  ASSERT_TRUE(write_task_binding(std::nullopt));
  EXPECT_EQ(read_file(root.path() / ".quorvex"), "{\n  \"workspace\": \"ws_1\"\n}");
}

// With the task gone no field remains, and the file is removed instead of being written as "{}".
TEST_F(BindingFiles, ClearingTheLastFieldDeletesTheFile) {
  write_file(nested / ".quorvex", R"({"task":"t"})");
  auto p = write_task_binding(std::nullopt);
  ASSERT_TRUE(p);
  EXPECT_FALSE(fs::exists(nested / ".quorvex"));
  p = write_task_binding(std::nullopt);  // nothing anywhere: nothing happens
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fs::path(".quorvex"));
  EXPECT_FALSE(fs::exists(nested / ".quorvex"));
  write_file(nested / ".quorvex", "garbage");  // unreadable counts as absent
  ASSERT_TRUE(write_task_binding(std::nullopt));
  EXPECT_FALSE(fs::exists(nested / ".quorvex"));
}

TEST_F(BindingFiles, ADirectoryNamedLikeTheBindingIsNeverTouched) {
  fs::create_directories(nested / ".quorvex" / "inside");
  // A directory is not a binding, so clearing finds nothing to do and succeeds. Setting a task
  // does need that name for a file, and fails.
  auto cleared = write_task_binding(std::nullopt);
  ASSERT_TRUE(cleared) << cleared.error().message();
  EXPECT_EQ(*cleared, fs::path(".quorvex"));
  EXPECT_TRUE(fs::is_directory(nested / ".quorvex" / "inside"));
  auto set = write_task_binding("task_1");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().message(), "write .quorvex");
  EXPECT_TRUE(fs::is_directory(nested / ".quorvex" / "inside"));
  int entries = 0;  // no temporary file is left behind
  for ([[maybe_unused]] auto& e : fs::directory_iterator(nested)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST_F(BindingFiles, ABindingOfAnotherUserIsSkippedAndEndsTheSearch) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  // This binding is valid and the test's own, so finding nothing below proves that the foreign
  // file in a ends the walk instead of being stepped over.
  write_file(root.path() / ".quorvex", R"({"workspace":"ws_mine"})");
  write_file(root.path() / "a" / ".quorvex", R"({"workspace":"ws_planted","task":"t_planted"})");
  ASSERT_EQ(::chown((root.path() / "a" / ".quorvex").c_str(), 65534, 65534), 0);
  platform::log::set_filter("error");
  EXPECT_EQ(find_project_binding(), std::nullopt);
  EXPECT_EQ(read_project_binding(), std::nullopt);
  // A task set here goes into a new binding of this user's own; the planted one is untouched.
  auto p = write_task_binding("task_1");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, fs::path(".quorvex"));
  EXPECT_EQ(read_file(nested / ".quorvex"), "{\n  \"task\": \"task_1\"\n}");
  EXPECT_EQ(read_file(root.path() / "a" / ".quorvex"),
            R"({"workspace":"ws_planted","task":"t_planted"})");
  // A link of this user's to a file of another user counts as foreign too.
  fs::create_symlink(root.path() / "a" / ".quorvex", nested / "link");
  fs::remove(nested / ".quorvex");
  fs::rename(nested / "link", nested / ".quorvex");
  EXPECT_EQ(find_project_binding(), std::nullopt);
  platform::log::set_filter("warn");
}

// Another user's `.quorvex` in a shared sticky directory (a link planted there, or a file) is
// never written through, replaced or removed: setting or clearing the task fails and names it,
// and the file the link leads to (the user's own, in a private directory) stays as it was. Root
// passes every permission check, so the child runs as another user.
TEST(ForeignBinding, IsNeverWrittenThroughReplacedOrRemoved) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kOther = 4242;
  TempDir dir;
  const fs::path shared = dir.path() / "shared";
  const fs::path private_dir = dir.path() / "private";
  fs::create_directory(shared);
  // In a sticky directory anyone may create entries, but only the entry's owner, the directory's
  // owner or root may remove or rename them.
  fs::permissions(shared, fs::perms(01777));
  fs::create_directory(private_dir);
  write_file(private_dir / "notes", "mine");
  ASSERT_EQ(::chown((private_dir / "notes").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(private_dir.c_str(), kNobody, kNobody), 0);
  fs::permissions(private_dir, fs::perms(0700));
  // Search permission without read lets the unprivileged child pass through to shared and private.
  fs::permissions(dir.path(), fs::perms(0711));
  struct Case {
    const char* name;
    bool link;
    std::optional<std::string> task;
    std::string error;
  };
  const Case cases[] = {
      {"a link, the task set", true, "task_1", "write .quorvex"},
      {"a link, the task cleared", true, std::nullopt, "remove empty .quorvex"},
      {"a file, the task set", false, "task_1", "write .quorvex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the entry of the previous row. remove takes away a link and not its target, and a
    // missing entry on the first pass is no error.
    fs::remove(shared / ".quorvex");
    if (c.link) {
      fs::create_symlink(private_dir / "notes", shared / ".quorvex");
    } else {
      write_file(shared / ".quorvex", R"({"task":"t_theirs"})");
    }
    // lchown changes the owner of the link itself; chown would follow it and hand notes to the
    // wrong user.
    ASSERT_EQ(::lchown((shared / ".quorvex").c_str(), kOther, kOther), 0);
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // Only the child gives up root. The parent needs it to set up the next row and to read the
    // private directory.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(pipe_fds[0]);
      // The group must change before the user: once setuid has dropped root, the process may no
      // longer switch to another group.
      if (::chdir(shared.c_str()) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(2);
      }
      platform::log::set_filter("error");
      auto written = write_task_binding(c.task);
      // Test failures recorded in the child would be lost to the parent, so the outcome travels as
      // text: the message, then each entry of the chain, one per line. A success sends "written",
      // which matches no expected text.
      std::string said = written ? "written" : written.error().message() + "\n";
      if (!written) {
        for (const auto& cause : written.error().chain()) said += cause + "\n";
      }
      // A short write exits with 3. _exit ends the child at once, without running exit handlers or
      // flushing buffered output inherited from the parent, and keeps it from carrying on with the
      // tests.
      ssize_t n = ::write(pipe_fds[1], said.data(), said.size());
      ::_exit(n == static_cast<ssize_t>(said.size()) ? 0 : 3);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buf[512];
    // read returns 0 only when no write end is open, so the parent has to close its own copy
    // first. Draining the pipe before waitpid means the child cannot block on a full one.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) said.append(buf, n);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Status 2 means the child could not change directory or user, and 3 that its report was cut
    // short; in both cases the text says nothing about the binding.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string why = c.error.starts_with("remove")
                                ? ".quorvex belongs to another user (uid 4242); it is not removed"
                                : ".quorvex belongs to another user (uid 4242); it is neither "
                                  "written through nor replaced";
    // The outer message appears twice because the chain begins with it. The first row expects
    // "write .quorvex" on two lines, then the line about the owner.
    EXPECT_EQ(said, c.error + "\n" + c.error + "\n" + why + "\n");
    EXPECT_EQ(read_file(private_dir / "notes"), "mine");
    EXPECT_EQ(fs::is_symlink(shared / ".quorvex"), c.link);
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(shared)) ++entries;
    EXPECT_EQ(entries, 1);
  }
}

}  // namespace
}  // namespace quorvex::cli
