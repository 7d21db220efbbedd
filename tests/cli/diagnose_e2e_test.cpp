// `quorvex diagnose` end to end on real git repositories that the tests build: the report and
// the JSON document, windows, merges, paths that are not ASCII or not UTF-8, failures, and a
// repository whose own settings would make git run a program.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/json.hpp"
#include "platform/process.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
using ::testing::HasSubstr;
using ::testing::Not;

// A git repository made for one test, isolated from the user's and the system's git settings.
class Repo {
 public:
  // Naming the branch `main` keeps the tests independent of git's default, since they check out
  // `main` and expect that name in an error message. The directory is created first because `git
  // -C` needs it to exist.
  explicit Repo(fs::path dir) : dir_(std::move(dir)) {
    fs::create_directories(dir_);
    git({"init", "-q", "-b", "main"});
  }

  const fs::path& dir() const { return dir_; }
  // The root as git prints it (symbolic links resolved).
  std::string root() const { return fs::canonical(dir_).string(); }

  // Runs git in the repository and returns its output. A failure is recorded with EXPECT, since
  // ASSERT cannot be used in a function that returns a value; the test then carries on with
  // whatever output there is.
  std::string git(const Args& args) {
    Args argv = {"git", "-C", dir_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    namespace process = platform::process;
    // With system and global settings shut out, no user name or address would be configured, so
    // the identity comes from the environment; git refuses to commit without one. Merging error
    // output into the result puts git's own message into a test failure.
    auto done = process::run(argv, {.error_output = process::ErrorOutput::kMerge,
                                    .env_changes = {{"GIT_CONFIG_NOSYSTEM", "1"},
                                                    {"GIT_CONFIG_GLOBAL", "/dev/null"},
                                                    {"GIT_AUTHOR_NAME", "T"},
                                                    {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                                    {"GIT_COMMITTER_NAME", "T"},
                                                    {"GIT_COMMITTER_EMAIL", "t@example.com"}}});
    EXPECT_TRUE(done && done->success()) << (done ? done->output : done.error().message());
    return done ? done->output : "";
  }

  // Writes (or, with no content, deletes) files and commits everything.
  void commit(const std::vector<std::pair<std::string, std::optional<std::string>>>& files,
              const Args& extra = {}) {
    for (const auto& [path, content] : files) {
      if (content) {
        write_file(dir_ / path, *content);
      } else {
        fs::remove(dir_ / path);
      }
    }
    // Staging with -A also records the deletions made above, which a plain add of the written
    // paths would miss.
    git({"add", "-A"});
    // An empty commit is allowed, so a list of files that changes nothing still adds to the
    // history. The counter gives successive commits different messages.
    Args args = {"commit", "-q", "--allow-empty", "-m", "change " + std::to_string(++commits_)};
    args.insert(args.end(), extra.begin(), extra.end());
    git(args);
  }

 private:
  fs::path dir_;
  int commits_ = 0;
};

class DiagnoseTest : public CliTest {
 protected:
  // Five commits: two rewrite AGENTS.md, four touch the rule layer, two land data.
  void fill(Repo& r) {
    // AGENTS.md counts both as a constitution and towards the rule layer, so commits 1, 2, 3 and 5
    // make up the rule layer (4 of 5, 80%) and commits 2 and 4 the data (40%). README.md falls in
    // no class, and src/check_rows.py counts for its name rather than its directory. A window of
    // two sees commits 4 and 5: one data, one rule layer.
    r.commit({{"AGENTS.md", "v1"}, {"README.md", "x"}});
    r.commit({{"scripts/build.sh", "1"}, {"data/rows.csv", "a"}});
    r.commit({{"AGENTS.md", "v2"}, {"docs/guide.md", "g"}});
    r.commit({{"data/more.jsonl", "{}"}});
    r.commit({{"src/check_rows.py", "p"}, {"scripts/build.sh", "2"}});
  }
};

// The fixed end of the text report, starting with the blank line that separates it from the
// verdict. It is compared byte for byte, so a change to the wording of the command has to be made
// here as well.
const char* const kFitCheckAndTail =
    "\n"
    "  fit check — a golden-gated pipeline pays off only if all 7 are YES;\n"
    "  any NO → the cheaper tool on the right:\n"
    "    [ ] Evidence sufficiency: does the source row already carry ALL the evidence the target "
    "fields need?\n"
    "        no → fix collection first — evidence the source row never carried cannot be "
    "recovered at the extraction layer\n"
    "    [ ] LLM/semantic extraction with a real error rate?\n"
    "        no → deterministic transforms: `unique` / `required` / `table dedupe`\n"
    "    [ ] Too many rows to eyeball?\n"
    "        no → a dozen rows a round — read them yourself\n"
    "    [ ] Reproducible verdict: under a fixed rule, from the row's evidence alone, would two "
    "independent labellers agree?\n"
    "        no → if it needs taste or off-row context: A/B + consumer feedback, not goldens\n"
    "    [ ] Cost of being wrong: what does the downstream pay for a bad call here?\n"
    "        no → if the downstream re-checks everything anyway, the gate protects a judgement "
    "not worth protecting\n"
    "    [ ] Can you mint ~5 unambiguous goldens (weakest-model-agrees)?\n"
    "        no → a gate with mushy goldens is a noise gate — worse than none\n"
    "    [ ] End-to-end evidence: have 5-10 real rows cleared the final consumer's hard "
    "contract?\n"
    "        no → not yet — run the thin slice by hand first, then come back and build the edge\n"
    "\n"
    "  and note WHICH segment you are answering these about: the gate only\n"
    "  improves one factor of a multiplicative chain (collection × completeness ×\n"
    "  transformation × downstream pickup × terminal contract). All green on the\n"
    "  gated segment is not a healthy pipeline. See \"Pick the edge\" in the skill.\n";

TEST_F(DiagnoseTest, TextReport) {
  Repo repo(cwd() / "repo");
  fill(repo);
  // Any path inside the repository will do.
  fs::create_directories(repo.dir() / "deep/er");
  // The argument is relative to the working directory, so `er` means repo/deep/er, while the
  // report still names the repository's root.
  auto r = run_in(repo.dir() / "deep", {"diagnose", "er"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "");
  // AGENTS.md is listed under constitutions and left out of the rule files, although its commits
  // count in the 80%. scripts/build.sh leads with two commits, and the two files with one commit
  // each follow in path order.
  EXPECT_EQ(r.out,
            "workflow diagnosis · " + repo.root() +
                "\n"
                "  inspected commits : 5 (window: last 2000)\n"
                "  rule layer        : 4 commits (80%) — constitutions, ops/, scripts/, docs/, "
                "validators\n"
                "  data landed       : 2 commits (40%)\n"
                "  constitutions     :\n"
                "    AGENTS.md — rewritten 2×\n"
                "  most-rewritten rule files:\n"
                "    2× scripts/build.sh\n"
                "    1× docs/guide.md\n"
                "    1× src/check_rows.py\n"
                "\n"
                "  verdict [rule-churn-high]: 80% of inspected commits touched the rule layer "
                "(data: 40%), and a constitution file was rewritten 2×. The acceptance rules live "
                "in files the executor itself rewrites — a gate the executor can edit is not a "
                "gate. A server-side process ledger moves the gate out of reach and gives every "
                "batch an account: `quorvex pipeline init` scaffolds it.\n" +
                kFitCheckAndTail);
}

TEST_F(DiagnoseTest, JsonDocumentAndWindow) {
  Repo repo(cwd() / "repo");
  fill(repo);
  auto r = run({"diagnose", "repo", "--json", "--max-commits", "2"});
  ASSERT_EQ(r.status, 0) << r;
  auto doc = platform::read_json(r.out);
  ASSERT_TRUE(doc) << r.out;
  ASSERT_TRUE(r.out.ends_with("}\n"));
  // Checks the raw text, because parsing would hide the key order and the compact `{}` of an empty
  // object.
  EXPECT_TRUE(r.out.starts_with("{\n  \"constitutionCommits\": 0,\n  \"constitutionFiles\": {},\n"))
      << r.out;
  // The two newest commits only.
  platform::Json want = {
      {"constitutionCommits", 0},
      {"constitutionFiles", platform::Json::object()},
      {"dataCommits", 1},
      {"inspectedCommits", 2},
      {"repo", repo.root()},
      {"ruleLayerCommits", 1},
      {"topRuleFiles",
       {{{"commits", 1}, {"file", "scripts/build.sh"}},
        {{"commits", 1}, {"file", "src/check_rows.py"}}}},
      {"verdict", "rule-churn-high"},
      {"verdictText",
       "50% of inspected commits touched the rule layer (data: 50%), and a constitution file was "
       "rewritten 0×. The acceptance rules live in files the executor itself rewrites — a gate "
       "the executor can edit is not a gate. A server-side process ledger moves the gate out of "
       "reach and gives every batch an account: `quorvex pipeline init` scaffolds it."},
  };
  // The size is asserted first because the next check indexes the list. The list is then erased,
  // so the rest of the document can be compared as a whole and an unexpected extra key would fail
  // the test.
  ASSERT_EQ((*doc)["fitCheck"].size(), 7u);
  EXPECT_EQ((*doc)["fitCheck"][2],
            (platform::Json{{"ifNo", "a dozen rows a round — read them yourself"},
                            {"question", "Too many rows to eyeball?"}}));
  doc->erase("fitCheck");
  EXPECT_EQ(*doc, want) << r.out;

  // The largest window git can be asked for reads everything.
  r = run({"diagnose", "repo", "--max-commits", "18446744073709551615"});
  ASSERT_EQ(r.status, 0) << r;
  // The number is 2^64 - 1. It is echoed in the window text, while the inspected count stays at
  // the five commits that exist.
  EXPECT_THAT(r.out, HasSubstr("  inspected commits : 5 (window: last 18446744073709551615)\n"));
}

TEST_F(DiagnoseTest, MergesAndPathsThatAreNotAsciiOrNotUtf8) {
  Repo repo(cwd() / "repo");
  repo.commit({{"README.md", "x"}});
  // The side branch starts at the first commit, and main gains its own commit later, so the two
  // histories diverge and have to be merged.
  repo.git({"checkout", "-q", "-b", "side"});
  // The literals are split because a hex escape takes in as many hex digits as follow it: without
  // the break, the `e` after `\xA9` would become part of the escape. This commit counts once as
  // data, for the upper-case .CSV, and once as rule layer, for ops/.
  repo.commit({{"donn\xC3\xA9"
                "es/gr\xC3\xB6\xC3\x9F"
                "e.CSV",
                "a"},
               {"ops/r\xC3\xA9gle.md", "b"}});
  repo.git({"checkout", "-q", "main"});
  // The second name imitates a commit header of the log but has 39 hex digits and a suffix, so it
  // must be read as a path. This commit therefore counts as constitution, rule layer and data at
  // once.
  repo.commit({{"bad\xFFname/AGENTS.md", "c"}, {"@@" + std::string(39, 'a') + ".csv", "d"}});
  repo.git({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  auto r = run_in(repo.dir(), {"diagnose", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  auto doc = platform::read_json(r.out);
  ASSERT_TRUE(doc) << r.out;
  // The merge commit is inspected and lists no paths of its own.
  EXPECT_EQ((*doc)["inspectedCommits"], 4);
  // One data commit from each branch: the .CSV file on side and the `@@` file on main. The rule
  // layer also gets one from each, through ops/ and AGENTS.md.
  EXPECT_EQ((*doc)["dataCommits"], 2);
  EXPECT_EQ((*doc)["ruleLayerCommits"], 2);
  EXPECT_EQ((*doc)["constitutionCommits"], 1);
  // The byte 0xFF cannot stand in a UTF-8 document, so it appears as U+FFFD.
  EXPECT_EQ((*doc)["constitutionFiles"], (platform::Json{{"bad\xEF\xBF\xBDname/AGENTS.md", 1}}));
  EXPECT_EQ((*doc)["topRuleFiles"],
            (platform::Json::array({{{"commits", 1}, {"file", "ops/r\xC3\xA9gle.md"}}})));
  // Non-ASCII characters are written as they are.
  EXPECT_THAT(r.out, HasSubstr("\"file\": \"ops/r\xC3\xA9gle.md\""));
}

TEST_F(DiagnoseTest, RootWhoseNameIsNotUtf8AndEndsInABlank) {
  // The trailing blank belongs to the directory name. Trimming whitespace from git's answer,
  // rather than just its line end, would lose it and name a different directory.
  Repo repo(cwd() / "odd \xFF dir ");
  repo.commit({{"a.csv", "1"}});
  auto r = run_in(repo.dir(), {"diagnose"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(
      r.out.starts_with("workflow diagnosis · " + cwd().string() + "/odd \xEF\xBF\xBD dir \n"))
      << r.out;
  EXPECT_THAT(r.out, HasSubstr("  data landed       : 1 commits (100%)\n"));
}

TEST_F(DiagnoseTest, RepositoryTextReachesTheTerminalSafe) {
  const std::string bad = "\xEF\xBF\xBD";  // U+FFFD
  // ESC and BEL in the repository's directory name; a CSI (U+009B) and an OSC in committed paths,
  // which git prints unquoted when the repository asks for it.
  Repo repo(cwd() / "repo\x1b[31m\x07");
  // With quoting off, git prints the bytes of U+009B as they are, so the command itself has to
  // deal with them.
  repo.git({"config", "core.quotePath", "false"});
  repo.commit(
      {{"ops/b\xC2\x9B"
        "2J.sh",
        "x"}});
  // An OSC ended by ST, both C1: git quotes a name holding a C0 control whatever it is told.
  const std::string osc_dir =
      "d\xC2\x9D"
      "0;t\xC2\x9C";
  // The file name makes this path a constitution, so it is printed in a different section from the
  // ops/ file and both places are covered.
  repo.commit({{osc_dir + "/AGENTS.md", "y"}});
  // One U+FFFD stands for each control character. Of the escape sequence only ESC is replaced, and
  // its remainder `[31m` stays as ordinary text.
  const std::string safe_root = cwd().string() + "/repo" + bad + "[31m" + bad;

  auto r = run_in(repo.dir(), {"diagnose"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(r.out.starts_with("workflow diagnosis · " + safe_root + "\n")) << r.out;
  EXPECT_THAT(r.out, HasSubstr("    d" + bad + "0;t" + bad + "/AGENTS.md — rewritten 1×\n"));
  EXPECT_THAT(r.out, HasSubstr("    1× ops/b" + bad + "2J.sh\n"));
  // The C1 controls are searched for in their two-byte UTF-8 form, which is how they would reach
  // the terminal.
  for (const char* raw : {"\x1b", "\x07", "\xC2\x9B", "\xC2\x9D", "\xC2\x9C"}) {
    EXPECT_THAT(r.out, Not(HasSubstr(raw)));
  }

  // The JSON document keeps the text; its writer escapes the C0 controls.
  r = run_in(repo.dir(), {"diagnose", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  auto doc = platform::read_json(r.out);
  ASSERT_TRUE(doc) << r.out;
  // After parsing, the root is compared with its original control characters, so the replacement
  // made for the text report must not be applied to the JSON values.
  EXPECT_EQ((*doc)["repo"], repo.root());
  EXPECT_EQ((*doc)["topRuleFiles"][0]["file"],
            "ops/b\xC2\x9B"
            "2J.sh");

  // A window of zero leads to the error message, which prints the root too and needs the same
  // replacement on standard error.
  r = run_in(repo.dir(), {"diagnose", "--max-commits", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: no commits to inspect in " + safe_root + "\n");
}

TEST_F(DiagnoseTest, Failures) {
  Repo empty(cwd() / "empty");
  Repo one(cwd() / "one");
  one.commit({{"x", "1"}});
  fs::create_directories(cwd() / "plain");
  // The rows fail at different stages. In `empty` the root is found, but git log fails on a branch
  // without commits. In `one` git log succeeds and lists nothing, because the window is zero. In
  // the last two rows the search for the root itself fails. The first message also pins the
  // default window, through `-n2000`.
  struct Case {
    Args args;
    std::string err;
  } cases[] = {
      {{"diagnose", "empty"},
       "Error: git log --pretty=format:@@%H --name-only -n2000 failed: fatal: your current branch "
       "'main' does not have any commits yet\n"},
      {{"diagnose", "one", "--max-commits", "0"},
       "Error: no commits to inspect in " + one.root() + "\n"},
      {{"diagnose", "plain"},
       "Error: plain is not inside a git repository\n\nCaused by:\n    git rev-parse "
       "--show-toplevel failed: fatal: not a git repository (or any of the parent directories): "
       ".git\n"},
      {{"diagnose", "missing/dir"},
       "Error: missing/dir is not inside a git repository\n\nCaused by:\n    git rev-parse "
       "--show-toplevel failed: fatal: cannot change to 'missing/dir': No such file or "
       "directory\n"},
  };
  // Keep git from finding a repository above the test's directory.
  set_env("GIT_CEILING_DIRECTORIES", cwd().string());
  for (const auto& c : cases) {
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    // Comparing the whole of standard error pins its layout: a single cause is printed without a
    // number.
    EXPECT_EQ(r.err, c.err) << r;
  }

  // `plain` is an empty directory, so no git can be found through this PATH. It is set after the
  // cases above, which need a working git.
  set_env("PATH", (cwd() / "plain").string());
  auto r = run({"diagnose"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  // With two causes the chain is numbered from 0, outermost first.
  EXPECT_EQ(r.err,
            "Error: . is not inside a git repository\n\nCaused by:\n    0: run git — the "
            "diagnosis reads commit history\n    1: No such file or directory (os error 2)\n");
}

TEST_F(DiagnoseTest, RepositorySettingsRunNoProgram) {
  // A repository that asks git log to check signatures with a program of its choosing, and a
  // signed commit to check: git would run the program on every diagnosis.
  fs::path marker = cwd() / "ran";
  fs::path gpg = cwd() / "fake-gpg";
  write_file(gpg, "#!/bin/sh\necho \"$@\" >> '" + marker.string() +
                      "'\ncat >/dev/null\nprintf '\\n[GNUPG:] SIG_CREATED D 1 8 00 1 X\\n' >&2\n"
                      "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nabc\\n-----END PGP "
                      "SIGNATURE-----\\n'\n");
  ::chmod(gpg.c_str(), 0755);
  Repo repo(cwd() / "repo");
  repo.git({"config", "gpg.program", gpg.string()});
  // Signing runs gpg.program, so that setting has to be in place before this commit.
  repo.commit({{"AGENTS.md", "x"}}, {"-S"});
  repo.git({"config", "log.showSignature", "true"});
  // Quoted, the name below would be printed with octal escapes and end in `.csv"`, which would no
  // longer match the data extension. The data count of 1 further down depends on the command
  // overriding this setting.
  repo.git({"config", "core.quotePath", "true"});
  repo.commit({{"d\xC3\xA9j\xC3\xA0.csv", "x"}});
  // Signing the commit has already created the marker, so it is cleared before the control run.
  fs::remove(marker);
  // An ordinary git log must trigger the program. Without this proof, the marker's absence after
  // diagnose could simply mean that the settings had no effect.
  repo.git({"log", "--format=%H"});
  ASSERT_TRUE(fs::exists(marker)) << "the repository's settings did not take";
  // Cleared again, so that the check after diagnose reflects that run alone.
  fs::remove(marker);

  auto r = run_in(repo.dir(), {"diagnose", "--json"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_FALSE(fs::exists(marker));
  auto doc = platform::read_json(r.out);
  ASSERT_TRUE(doc) << r.out;
  EXPECT_EQ((*doc)["inspectedCommits"], 2);
  // Paths come unquoted whatever the repository says.
  EXPECT_EQ((*doc)["dataCommits"], 1);
  EXPECT_EQ((*doc)["constitutionCommits"], 1);
}

}  // namespace
}  // namespace quorvex::testing
