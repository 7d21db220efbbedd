// `quorvex install` end to end: the built binary with a temporary HOME, PATH and CODEX_HOME.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/foreign_entry.hpp"
#include "support/run_cli.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The pack's files in pack order, as laid down in the source tree.
const std::vector<std::string> kPackPaths = {
    "SKILL.md",
    "agents/openai.yaml",
    "examples/guba-signals/.gitignore",
    "examples/guba-signals/README.md",
    "examples/guba-signals/crawl_guba.py",
    "examples/guba-signals/extract-task.md",
    "examples/guba-signals/morning-report.py",
    "examples/guba-signals/pipeline.env.example",
    "examples/guba-signals/prompt.md",
    "examples/guba-signals/run-pipeline.sh",
    "examples/guba-signals/unattended-agent-loop.md",
    "reference/operations.md",
};

// The expected content comes from the source tree named by QX_SOURCE_DIR, so the tests compare
// what the program lays down with the pack files on disk and not with anything the program reports
// about itself.
fs::path pack_source() { return fs::path(QX_SOURCE_DIR) / "src/cli/skill_pack"; }

// Computed here from the files, independently of the program's own digest code.
std::string expected_digest() {
  // One hash runs over the whole pack: for each file its relative path, a zero byte, the content
  // length in eight bytes, then the content. The order of kPackPaths is part of the result, so a
  // file added to the pack must be listed here at its place in pack order.
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  for (const auto& rel : kPackPaths) {
    std::string content = read_file(pack_source() / rel);
    EVP_DigestUpdate(ctx, rel.data(), rel.size());
    // The zero byte ends the path and the fixed-width length bounds the content, so bytes cannot
    // move between a path, its content and the next path and still give the same digest.
    unsigned char zero = 0;
    EVP_DigestUpdate(ctx, &zero, 1);
    unsigned char len[8];
    uint64_t n = content.size();
    // Least significant byte first whatever the host's byte order: a 300-byte file (0x012C) gives
    // 2C 01 and then six zero bytes.
    for (int i = 0; i < 8; ++i) len[i] = static_cast<unsigned char>(n >> (8 * i));
    EVP_DigestUpdate(ctx, len, 8);
    EVP_DigestUpdate(ctx, content.data(), content.size());
  }
  unsigned char out[32];
  unsigned int out_len = 0;
  EVP_DigestFinal_ex(ctx, out, &out_len);
  EVP_MD_CTX_free(ctx);
  std::string text = "sha256:";
  static const char* hex = "0123456789abcdef";
  // High half of the byte first, so 0xAF becomes "af". The 32 bytes give 64 digits, 71 characters
  // with the prefix.
  for (unsigned i = 0; i < out_len; ++i) {
    text.push_back(hex[out[i] >> 4]);
    text.push_back(hex[out[i] & 15]);
  }
  return text;
}

// The mode is set by chmod after the write, so the umask has no say in it and a script written
// over an earlier one is executable too.
void make_executable(const fs::path& p, const std::string& script) {
  write_file(p, script);
  ::chmod(p.c_str(), 0755);
}

// GoogleTest builds a new fixture for each test, so the temporary directories start empty and
// changes to env_ or file_size_blocks_ last only until the end of that test. Within one test they
// carry over from run to run, and tests change them between runs on purpose.
class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    env_["HOME"] = home_.path().string();
    // tools_ comes before the system directories, so a fake tool placed there is found ahead of an
    // installed one of the same name.
    env_["PATH"] = (tools_.path()).string() + ":/usr/bin:/bin";
    env_["CODEX_HOME"] = std::nullopt;
  }

  // The built binary lives inside this very checkout, so every run that is not about the
  // checkout branch says --no-build.
  RunResult run(std::vector<std::string> args, const fs::path& program = {}) {
    // The flag is added only when no program is named. A caller that passes one, as CheckoutTest
    // does to reach the build step, gets its arguments unchanged and must give --no-build itself
    // if it wants it.
    if (program.empty() && args.size() > 0 && args[0] == "install") args.push_back("--no-build");
    RunOptions o;
    o.cwd = work_.path();
    o.env = env_;
    o.program = program;
    o.file_size_blocks = file_size_blocks_;
    return run_binary(args, o);
  }

  // The status check is not fatal, so a failed run goes on to the parse. With nothing on stdout
  // the parse throws, which GoogleTest also counts as a failure, and the printed result above it
  // shows the real cause.
  Json report(const RunResult& r) {
    EXPECT_EQ(r.status, 0) << r;
    return Json::parse(r.out);
  }

  // Built from home_ and not from env_["HOME"], so it does not apply to runs that point HOME
  // somewhere else, as TargetRoots does.
  fs::path claude_dir() const { return home_.path() / ".claude/skills/quorvex"; }

  TempDir home_;
  TempDir work_;
  TempDir tools_;
  // A variable mapped to std::nullopt is unset for the run, which differs from one set to an empty
  // string; HomeErrors and TargetRoots rely on the difference.
  std::map<std::string, std::optional<std::string>> env_;
  // Counted in blocks of 512 bytes, so 64 means 32768 bytes. Once set it applies to each later
  // run() of the test until it is cleared.
  std::optional<uint64_t> file_size_blocks_;
};

TEST_F(InstallTest, SkippingBothHalvesTouchesNothing) {
  auto r = run({"install", "--skip-bin", "--skip-skill"});
  Json expected = {
      {"binary", {{"status", "skipped"}}},
      {"cliVersion", "0.1.0-beta.2"},
      {"message", "binary: skipped · skill: 0 target(s), 0 updated"},
      {"next",
       "quorvex doctor  # verify: installed == running, skill == CLI, server capabilities online"},
      {"skillDigest", expected_digest()},
      {"skills", Json::array()}};
  // The whole object is compared, so an extra key such as "note" would fail as well. The digest is
  // reported even though no skill is laid. Comparing parsed objects says nothing about key order,
  // which is why the raw text is looked at further down.
  EXPECT_EQ(report(r), expected);
  EXPECT_EQ(r.err, "");
  // The report prints its keys in byte order with two-space indentation.
  EXPECT_EQ(r.out.substr(0, 14), "{\n  \"binary\": ");
  EXPECT_FALSE(fs::exists(home_.path() / ".claude"));
}

TEST_F(InstallTest, FreshLayThenUpToDate) {
  auto r = run({"install", "--skip-bin"});
  Json first = report(r);
  // The new home has neither .codex nor .agents and CODEX_HOME is unset, so a single target is
  // left and the report carries the note.
  ASSERT_EQ(first["skills"].size(), 1u);
  EXPECT_EQ(first["note"],
            "no Codex-side skills root found ($CODEX_HOME / ~/.codex, ~/.agents) — laid the Claude "
            "Code copy only; re-run install once Codex is installed");
  Json lay = first["skills"][0];
  EXPECT_EQ(lay["action"], "created");
  EXPECT_EQ(lay["agent"], "claude-code");
  EXPECT_EQ(lay["dir"], claude_dir().string());
  // Twelve is the number of entries in kPackPaths. The stamp file is written as well but not
  // counted.
  EXPECT_EQ(lay["filesWritten"], 12);
  EXPECT_EQ(lay["filesPruned"], Json::array());
  EXPECT_EQ(first["message"], "binary: skipped · skill: 1 target(s), 1 updated");
  EXPECT_EQ(r.err, "▸ skill created for claude-code: " + claude_dir().string() +
                       " (12 file(s) written)\n");
  for (const auto& rel : kPackPaths) {
    EXPECT_EQ(read_file(claude_dir() / rel), read_file(pack_source() / rel)) << rel;
  }

  std::string stamp_text = read_file(claude_dir() / ".quorvex-install.json");
  EXPECT_EQ(stamp_text.back(), '}');  // no line break after the object
  // A result of 0 means that the stamp starts with this text, which fixes key order and
  // indentation. The text stops at the opening quote of installedAt, because the time differs from
  // run to run.
  ASSERT_EQ(stamp_text.find("{\n  \"schemaVersion\": 1,\n  \"skill\": \"quorvex\",\n"
                            "  \"cliVersion\": \"0.1.0-beta.2\",\n  \"skillDigest\": \"" +
                            expected_digest() + "\",\n  \"installedAt\": \""),
            0u)
      << stamp_text;
  Json stamp = Json::parse(stamp_text);
  EXPECT_EQ(stamp["files"], Json(kPackPaths));
  std::string at = stamp["installedAt"];
  EXPECT_EQ(at.substr(at.size() - 6), "+00:00");

  // The inode is kept for a comparison after the second run: a stamp replaced by a new file would
  // get another inode, even if its text were the same.
  struct stat before {};
  ::stat((claude_dir() / ".quorvex-install.json").c_str(), &before);
  auto again = run({"install", "--skip-bin"});
  Json second = report(again);
  // An up-to-date target has no filesWritten or filesPruned keys at all. Comparing the whole entry
  // checks that they are absent, not merely zero or empty.
  EXPECT_EQ(second["skills"][0], (Json{{"action", "up-to-date"},
                                       {"agent", "claude-code"},
                                       {"dir", claude_dir().string()},
                                       {"skillDigest", expected_digest()}}));
  EXPECT_EQ(second["message"], "binary: skipped · skill: 1 target(s), 0 updated");
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(read_file(claude_dir() / ".quorvex-install.json"), stamp_text);
  struct stat after {};
  ::stat((claude_dir() / ".quorvex-install.json").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);

  // With --force all twelve files are written although their content already matches. Without it
  // an update writes only files that differ, as UpdatePrunesWhatAnOlderPackLeft shows with its
  // count of 1.
  auto forced = run({"install", "--skip-bin", "--force"});
  Json third = report(forced);
  EXPECT_EQ(third["skills"][0]["action"], "updated");
  EXPECT_EQ(third["skills"][0]["filesWritten"], 12);
}

TEST_F(InstallTest, TargetRoots) {
  struct Case {
    bool codex_dir;
    bool agents_dir;
    std::optional<std::string> codex_home;  // relative to HOME when not empty
    std::vector<std::string> agents;
  };
  for (const Case& c : {
           // The cases fix how the codex root is chosen. A non-empty CODEX_HOME decides alone:
           // "elsewhere" does not exist, so there is no codex target even though .codex does. An
           // empty value counts as unset and falls back to .codex. A root that does not exist is
           // left out, never created as a target.
           Case{true, true, std::nullopt, {"claude-code", "codex", "agents"}},
           Case{true, false, std::string(""), {"claude-code", "codex"}},
           Case{false, true, std::nullopt, {"claude-code", "agents"}},
           Case{true, false, std::string("elsewhere"), {"claude-code"}},
           Case{false, false, std::string("alt-codex"), {"claude-code", "codex"}},
       }) {
    // Each case has its own home, so directories made for one case cannot add targets to the next.
    TempDir home;
    env_["HOME"] = home.path().string();
    if (c.codex_dir) fs::create_directories(home.path() / ".codex");
    if (c.agents_dir) fs::create_directories(home.path() / ".agents");
    // Present in each case but named by CODEX_HOME only in the last, so the others also show that
    // an unrelated directory in the home adds no target.
    fs::create_directories(home.path() / "alt-codex");
    if (c.codex_home) {
      env_["CODEX_HOME"] = c.codex_home->empty() ? "" : (home.path() / *c.codex_home).string();
    } else {
      env_["CODEX_HOME"] = std::nullopt;
    }
    Json rep = report(run({"install", "--skip-bin"}));
    std::vector<std::string> agents;
    for (const auto& s : rep["skills"]) agents.push_back(s["agent"]);
    EXPECT_EQ(agents, c.agents);
    // The note belongs to the case where only the first target was laid; one further root of
    // either kind is enough to drop it.
    EXPECT_EQ(rep.contains("note"), c.agents.size() == 1);
    for (const auto& s : rep["skills"]) {
      if (s["agent"] == "codex") {
        fs::path root = c.codex_home && !c.codex_home->empty() ? home.path() / *c.codex_home
                                                               : home.path() / ".codex";
        EXPECT_EQ(s["dir"], (root / "skills/quorvex").string());
      }
    }
  }
}

TEST_F(InstallTest, HomeErrors) {
  env_["HOME"] = std::nullopt;
  auto unset = run({"install", "--skip-bin"});
  EXPECT_EQ(unset.status, 1);
  EXPECT_EQ(unset.err,
            "Error: cannot locate the skills directory: $HOME is not set\n\nCaused by:\n    "
            "environment variable not found\n");
  EXPECT_EQ(unset.out, "");
  // A value of blanks alone is treated as empty and gets its own message, without the "Caused by"
  // part that an unset variable has.
  env_["HOME"] = "  ";
  auto blank = run({"install", "--skip-bin"});
  EXPECT_EQ(blank.status, 1);
  EXPECT_EQ(blank.err, "Error: $HOME is empty\n");
}

TEST_F(InstallTest, UpdatePrunesWhatAnOlderPackLeft) {
  report(run({"install", "--skip-bin"}));
  fs::path stamp_path = claude_dir() / ".quorvex-install.json";
  Json stamp = Json::parse(read_file(stamp_path));
  // A digest that differs from the pack's makes the stamp look like that of another pack, so the
  // next run updates the folder instead of reporting it up to date.
  stamp["skillDigest"] = "sha256:0000";
  stamp["files"].push_back("old/deep/extra.md");
  // Stamp entries are data that a prune must not follow out of the skill folder. This one resolves
  // to .claude/skills/outside.md, which is created below so that its removal would show; the
  // absolute path after it must be passed over too.
  stamp["files"].push_back("../outside.md");
  stamp["files"].push_back("/etc/passwd");
  write_file(stamp_path, stamp.dump());
  fs::create_directories(claude_dir() / "old/deep");
  write_file(claude_dir() / "old/deep/extra.md", "stale");
  // This file is not in the stamp, so it stays, and it also keeps "old" from being empty. The
  // prune removes "old/deep", which it has emptied, and stops there.
  write_file(claude_dir() / "old/keep.md", "not ours to remove");
  write_file(home_.path() / ".claude/skills/outside.md", "outside");
  // The only pack file whose content now differs, hence a filesWritten of 1 below.
  write_file(claude_dir() / "SKILL.md", "edited");

  auto r = run({"install", "--skip-bin"});
  Json lay = report(r)["skills"][0];
  EXPECT_EQ(lay["action"], "updated");
  EXPECT_EQ(lay["filesWritten"], 1);
  EXPECT_EQ(lay["filesPruned"], Json({"old/deep/extra.md"}));
  EXPECT_EQ(r.err, "▸ skill updated for claude-code: " + claude_dir().string() +
                       " (1 file(s) written, 1 pruned)\n");
  EXPECT_FALSE(fs::exists(claude_dir() / "old/deep"));
  EXPECT_TRUE(fs::exists(claude_dir() / "old/keep.md"));
  EXPECT_TRUE(fs::exists(home_.path() / ".claude/skills/outside.md"));
  EXPECT_EQ(read_file(claude_dir() / "SKILL.md"), read_file(pack_source() / "SKILL.md"));
  // The new stamp lists the current pack only, so the pruned file and the two outside paths are
  // not carried on to later runs.
  EXPECT_EQ(Json::parse(read_file(stamp_path))["files"], Json(kPackPaths));
}

TEST_F(InstallTest, UnreadableStampAdoptsWithoutPruning) {
  fs::create_directories(claude_dir() / "old");
  write_file(claude_dir() / "SKILL.md", "someone else's");
  write_file(claude_dir() / "old/x.md", "x");
  // One stamp has a negative schemaVersion, the other none. Both list old/x.md, so if either were
  // accepted as a record the file would be pruned; instead the folder is taken over as "adopted"
  // and nothing is removed. Each pass writes its bad stamp over whatever the run before it left.
  for (
      const char* bad :
      {R"({"schemaVersion":-1,"skill":"quorvex","cliVersion":"1","skillDigest":"d","installedAt":"t","installedBy":"b","files":["old/x.md"]})",
       R"({"skill":"quorvex","cliVersion":"1","skillDigest":"d","installedAt":"t","installedBy":"b","files":["old/x.md"]})"}) {
    write_file(claude_dir() / ".quorvex-install.json", bad);
    Json lay = report(run({"install", "--skip-bin", "--force"}))["skills"][0];
    EXPECT_EQ(lay["action"], "adopted") << bad;
    EXPECT_EQ(lay["filesPruned"], Json::array());
    EXPECT_TRUE(fs::exists(claude_dir() / "old/x.md"));
  }
}

TEST_F(InstallTest, SymbolicLinksInsideTheSkillFolderAreNotFollowed) {
  TempDir outside;
  write_file(outside.path() / "victim.md", "keep me");
  fs::create_directories(claude_dir());
  // A link where a pack directory goes: writing through it would land outside.
  fs::create_directory_symlink(outside.path(), claude_dir() / "examples");
  auto r = run({"install", "--skip-bin"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_NE(r.err.find("Error: create " + (claude_dir() / "examples").string() + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(fs::is_symlink(claude_dir() / "examples"));
  // Counts the entries of the outside directory: victim.md alone gives 1, so no pack file was
  // written through the link.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);

  // A link in place of a pack file is refused, its target untouched.
  fs::remove(claude_dir() / "examples");
  // The failed run may already have laid this file. fs::remove accepts a missing name, while
  // create_symlink would throw if the name were still taken.
  fs::remove(claude_dir() / "SKILL.md");
  fs::create_symlink(outside.path() / "victim.md", claude_dir() / "SKILL.md");
  auto r2 = run({"install", "--skip-bin"});
  EXPECT_EQ(r2.status, 1) << r2;
  EXPECT_NE(r2.err.find("Error: write " + (claude_dir() / "SKILL.md").string() + "\n"),
            std::string::npos)
      << r2.err;
  EXPECT_EQ(read_file(outside.path() / "victim.md"), "keep me");

  // Pruning never removes through a link.
  fs::remove(claude_dir() / "SKILL.md");
  // A complete lay is needed first, so that there is a valid stamp to extend with the two stale
  // entries below.
  report(run({"install", "--skip-bin"}));
  fs::path stamp_path = claude_dir() / ".quorvex-install.json";
  Json stamp = Json::parse(read_file(stamp_path));
  stamp["skillDigest"] = "sha256:old";
  // The two entries cover both ways to meet a link: "linked" is a link on the way to the file, and
  // direct.md is a link itself. Neither is pruned, and the second link stays in place as well.
  stamp["files"].push_back("linked/victim.md");
  stamp["files"].push_back("direct.md");
  write_file(stamp_path, stamp.dump());
  fs::create_directory_symlink(outside.path(), claude_dir() / "linked");
  fs::create_symlink(outside.path() / "victim.md", claude_dir() / "direct.md");
  Json lay = report(run({"install", "--skip-bin"}))["skills"][0];
  EXPECT_EQ(lay["filesPruned"], Json::array());
  EXPECT_EQ(read_file(outside.path() / "victim.md"), "keep me");
  EXPECT_TRUE(fs::is_symlink(claude_dir() / "direct.md"));
}

// In a skill folder that is sticky and open to everyone, another user's folder or link at a name on
// the way is never written into, followed, or pruned through: the lay is refused there, naming it.
TEST_F(InstallTest, AnotherUsersEntriesInsideASharedSkillFolderAreNeverWrittenInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make entries of another user";
  constexpr uid_t kOther = 4242;
  TempDir outside;
  write_file(outside.path() / "victim.md", "keep me");
  const fs::path examples = claude_dir() / "examples";
  for (ForeignKind kind : {ForeignKind::kFolder, ForeignKind::kLink}) {
    SCOPED_TRACE(kind == ForeignKind::kFolder ? "folder" : "link");
    // The first pass leaves an entry of another user at the same name, so the folder is built anew
    // for the second.
    fs::remove_all(claude_dir());
    fs::create_directories(claude_dir());
    fs::permissions(claude_dir(), fs::perms(01777));
    make_foreign_entry(kind, examples, outside.path(), kOther);
    auto r = run({"install", "--skip-bin"});
    EXPECT_EQ(r.status, 1) << r;
    const std::string why =
        kind == ForeignKind::kLink
            ? " is a symbolic link of another user (uid 4242) in the shared directory " +
                  claude_dir().string() + "; not followed\n"
            : " belongs to another user (uid 4242) in the shared directory " +
                  claude_dir().string() + "; it is neither written through nor replaced\n";
    // Only the end of stderr is compared, which leaves room for progress lines before the error.
    EXPECT_THAT(r.err, ::testing::EndsWith("Error: create " + examples.string() +
                                           "\n\nCaused by:\n    " + examples.string() + why));
    // fs::is_empty follows links, and for the link case it would look at the outside directory,
    // which holds victim.md. The count below covers that case.
    if (kind == ForeignKind::kFolder) {
      EXPECT_TRUE(fs::is_empty(examples));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
  }
  // A stale file of the pack under their folder is not pruned through it.
  fs::remove_all(claude_dir());
  fs::create_directories(claude_dir());
  report(run({"install", "--skip-bin"}));
  // The folder is opened to everyone only after the lay, so the first run meets an ordinary folder
  // and leaves a normal stamp.
  fs::permissions(claude_dir(), fs::perms(01777));
  const fs::path stamp_path = claude_dir() / ".quorvex-install.json";
  Json stamp = Json::parse(read_file(stamp_path));
  stamp["skillDigest"] = "sha256:old";
  stamp["files"].push_back("old/x.md");
  write_file(stamp_path, stamp.dump());
  make_foreign_entry(ForeignKind::kFolder, claude_dir() / "old", outside.path(), kOther);
  write_file(claude_dir() / "old/x.md", "theirs");
  // The test runs as root and so creates the file as root's. The change of owner makes it the
  // other user's, like the folder around it.
  ASSERT_EQ(::chown((claude_dir() / "old/x.md").c_str(), kOther, kOther), 0);
  // Unlike a write that meets such a folder, a stale file that cannot be pruned is no error:
  // report() expects exit status 0 here.
  Json lay = report(run({"install", "--skip-bin"}))["skills"][0];
  EXPECT_EQ(lay["filesPruned"], Json::array());
  EXPECT_EQ(read_file(claude_dir() / "old/x.md"), "theirs");
}

TEST_F(InstallTest, BinaryIntoADirectoryOffPath) {
  TempDir bin;
  auto r = run({"install", "--skip-skill", "--bin-dir", bin.path().string()});
  Json rep = report(r);
  fs::path dest = bin.path() / "quorvex";
  std::string export_text = "export PATH=\"" + bin.path().string() + ":$PATH\"";
  EXPECT_EQ(rep["binary"]["status"], "installed");
  EXPECT_EQ(rep["binary"]["path"], dest.string());
  EXPECT_EQ(rep["binary"]["source"], fs::canonical(QX_BINARY_PATH).string());
  EXPECT_EQ(rep["binary"]["onPath"], false);
  EXPECT_EQ(rep["binary"]["builtFromSource"], false);
  EXPECT_EQ(rep["binary"]["fix"], export_text);
  EXPECT_FALSE(rep["binary"].contains("shadowedBy"));
  EXPECT_EQ(rep["message"], "binary: installed · skill: 0 target(s), 0 updated");
  EXPECT_EQ(r.err, "▸ installed " + fs::canonical(QX_BINARY_PATH).string() + " → " + dest.string() +
                       "\n! " + bin.path().string() + " is not on PATH — add it:\n    " +
                       export_text + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(dest.c_str(), &st), 0);
  // The mask keeps the set-ID and sticky bits along with the permissions, so an extra bit would
  // fail the comparison too.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(read_file(dest), read_file(QX_BINARY_PATH));
  EXPECT_FALSE(fs::exists(bin.path() / "quorvex.quorvex-install-tmp"));

  // The installed copy run again with its own directory on PATH: nothing to copy.
  env_["PATH"] = bin.path().string() + ":/usr/bin:/bin";
  // The installed copy is itself the program run, so source and destination are the same file.
  // run() adds no --no-build for a named program.
  auto again = run({"install", "--skip-skill", "--bin-dir", bin.path().string()}, dest);
  Json rep2 = report(again);
  EXPECT_EQ(rep2["binary"]["status"], "already-installed");
  EXPECT_EQ(rep2["binary"]["onPath"], true);
  EXPECT_FALSE(rep2["binary"].contains("fix"));
  EXPECT_EQ(again.err, "");
}

// A copy that fails part-way (the file-size limit here, a full disk alike) leaves the installed
// program as it was and no temporary beside it.
TEST_F(InstallTest, AFailedCopyLeavesNoTemporary) {
  TempDir bin;
  write_file(bin.path() / "quorvex", "old copy");
  file_size_blocks_ = 64;  // 32 KiB: far less than the program
  auto r = run({"install", "--skip-skill", "--bin-dir", bin.path().string()});
  file_size_blocks_ = std::nullopt;
  EXPECT_EQ(r.status, 1) << r;
  // The error names the temporary sibling as the target of the copy, so the limit is hit before
  // the installed file is touched.
  EXPECT_EQ(r.err, "Error: copy " + fs::canonical(QX_BINARY_PATH).string() + " → " +
                       (bin.path() / "quorvex.quorvex-install-tmp").string() +
                       "\n\nCaused by:\n    File too large (os error 27)\n");
  EXPECT_EQ(read_file(bin.path() / "quorvex"), "old copy");
  std::vector<std::string> names;
  // The whole directory is listed, so a leftover would be found under whatever name it had.
  for (const auto& e : fs::directory_iterator(bin.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"quorvex"});
}

// The temporary sibling has a fixed name: one left by an interrupted run is removed by its name
// and the copy written anew through it. A link there is removed, never followed (a plain leftover
// file: DestinationChoiceAndShadowing).
TEST_F(InstallTest, AStaleTemporarySiblingIsRemovedByItsNameNeverFollowed) {
  TempDir bin, elsewhere;
  const fs::path sibling = bin.path() / "quorvex.quorvex-install-tmp";
  write_file(elsewhere.path() / "victim", "kept");
  fs::create_symlink(elsewhere.path() / "victim", sibling);
  auto r = run({"install", "--skip-skill", "--bin-dir", bin.path().string()});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(bin.path() / "quorvex"), read_file(QX_BINARY_PATH));
  EXPECT_FALSE(fs::exists(fs::symlink_status(sibling)));
  EXPECT_EQ(read_file(elsewhere.path() / "victim"), "kept");
}

// Two installs at once into one directory. The first, held (test hook) after its copy is written
// and its temporary sibling checked, right before its rename, holds the sibling under its lock: the
// second takes nothing over and publishes nothing, and says that another install is running. The
// first then installs its whole copy: what stands on PATH is never a fragment.
TEST_F(InstallTest, ASecondInstallDuringTheFirstPublishesNoFragment) {
  TempDir bin, sync;
  const fs::path fifo = sync.path() / "pause";
  // The FIFO is the meeting point of the two processes: opening it for writing blocks until the
  // first install has opened it for reading, so no sleep or polling is needed.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_file(bin.path() / "quorvex", "old copy");
  RunOptions held_run;
  held_run.cwd = work_.path();
  held_run.env = env_;
  held_run.env["QUORVEX_TEST_INSTALL_PAUSE_FIFO"] = fifo.string();
  // Written by the thread and read only after join(), so it needs no lock.
  RunResult first;
  std::thread running([&] {
    first = run_binary({"install", "--skip-skill", "--no-build", "--bin-dir", bin.path().string()},
                       held_run);
  });
  // Opens once the first run waits there, its copy written and checked and not yet renamed.
  int hold = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  RunResult second = run({"install", "--skip-skill", "--bin-dir", bin.path().string()});
  // Read while the first install is still held, which is the moment when a half-published copy
  // would be visible.
  const std::string during = read_file(bin.path() / "quorvex");
  // Closing the write end gives the held install its end of file and lets it go on to the rename.
  // This must come before join(), which would otherwise wait for a process that is waiting for us.
  if (hold >= 0) ::close(hold);
  running.join();
  // Checked only after join(): a fatal assertion returns from the test, and destroying a thread
  // that has not been joined ends the whole test program.
  ASSERT_GE(hold, 0);
  const fs::path sibling = bin.path() / "quorvex.quorvex-install-tmp";
  EXPECT_EQ(second.status, 1) << second;
  EXPECT_EQ(second.err, "Error: copy " + fs::canonical(QX_BINARY_PATH).string() + " → " +
                            sibling.string() +
                            "\n\nCaused by:\n    another install is running and holds " +
                            sibling.string() + "; this run installed nothing\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(during, "old copy");
  EXPECT_EQ(first.status, 0) << first;
  EXPECT_EQ(report(first)["binary"]["status"], "installed");
  EXPECT_EQ(read_file(bin.path() / "quorvex"), read_file(QX_BINARY_PATH));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(bin.path())) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"quorvex"});
}

// The installed program is 0755 whatever stood there: the user's own write-protected copy is
// replaced, as install(1) replaces it, and a set-user-ID bit is never kept.
TEST_F(InstallTest, TheProgramIsWrittenExecutableOverAWriteProtectedCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  constexpr uid_t kNobody = 65534;
  // 0555 is a copy its owner may not write to, and 04755 carries the set-user-ID bit. Replacing a
  // file by rename needs write permission on its directory, not on the file, so the first must not
  // stop the install.
  for (mode_t before : {mode_t{0555}, mode_t{04755}}) {
    SCOPED_TRACE(before);
    TempDir root;
    // Search permission for everyone lets the other user reach "bin" inside this directory without
    // being able to list it.
    fs::permissions(root.path(), fs::perms(0711));
    const fs::path bin = root.path() / "bin";
    fs::create_directory(bin);
    ASSERT_EQ(::chown(bin.c_str(), kNobody, kNobody), 0);
    write_file(bin / "quorvex", "old copy");
    ASSERT_EQ(::chown((bin / "quorvex").c_str(), kNobody, kNobody), 0);
    // The mode is set after the owner, because chown may clear the set-user-ID bit.
    ASSERT_EQ(::chmod((bin / "quorvex").c_str(), before), 0);
    RunOptions o;
    o.cwd = bin;
    o.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", bin.string()}};
    // setpriv is the program started; it drops to the given user and group and then runs the real
    // binary named among its arguments. As run() is not used here, --no-build is given by hand.
    o.program = "/usr/bin/setpriv";
    auto r = run_binary({"--reuid=65534", "--regid=65534", "--clear-groups", QX_BINARY_PATH,
                         "install", "--skip-skill", "--no-build", "--bin-dir", bin.string()},
                        o);
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(read_file(bin / "quorvex"), read_file(QX_BINARY_PATH));
    struct stat st {};
    ASSERT_EQ(::stat((bin / "quorvex").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, kNobody);
  }
}

// In a sticky shared folder the install follows the one rule of every writer: another user's
// folder named as the destination is not written into (root included), and what stands at the
// temporary sibling's name and cannot be taken over is refused, naming the sibling and its owner,
// and left as it is: root's file, which the sticky folder lets no one else remove, and another
// user's file, which is not this run's to take.
TEST_F(InstallTest, AnotherUsersEntriesInASharedFolderAreRefusedAndNamed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  TempDir root;
  fs::permissions(root.path(), fs::perms(0711));
  const fs::path shared = root.path() / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(01777));
  const fs::path theirs = shared / "theirs";
  fs::create_directory(theirs);
  fs::permissions(theirs, fs::perms(0777));
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // This run is root's and the folder has mode 0777, so permissions alone would allow the write.
  // Its owner inside the sticky folder is what makes the install refuse.
  auto r = run({"install", "--skip-skill", "--bin-dir", theirs.string()});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: create " + theirs.string() + "\n\nCaused by:\n    " + theirs.string() +
                       " belongs to another user (uid 65534) in the shared directory " +
                       shared.string() + "; it is neither written through nor replaced\n");
  EXPECT_TRUE(fs::is_empty(theirs));

  const fs::path sibling = shared / "quorvex.quorvex-install-tmp";
  // The start shared by both messages. It ends with the sibling's path, and each case adds the
  // rest, beginning with a space.
  const std::string copy = "Error: copy " + fs::canonical(QX_BINARY_PATH).string() + " → " +
                           sibling.string() + "\n\nCaused by:\n    " + sibling.string();
  struct Case {
    uid_t owner;
    std::string why;
  };
  const Case cases[] = {
      {0,
       " belongs to another user (uid 0) and cannot be removed (Operation not permitted (os "
       "error 1)); it is left as it is\n"},
      {4242, " belongs to another user (uid 4242) in the shared directory " + shared.string() +
                 "; it is left as it is\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner);
    write_file(sibling, "a leftover");
    // The owner is set on each pass, because the file left by the pass before belongs to that
    // pass's user.
    ASSERT_EQ(::chown(sibling.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(::chmod(sibling.c_str(), 0644), 0);
    RunOptions o;
    o.cwd = root.path();
    o.env = {{"PATH", "/usr/bin:/bin"}, {"HOME", root.path().string()}};
    o.program = "/usr/bin/setpriv";
    r = run_binary({"--reuid=65534", "--regid=65534", "--clear-groups", QX_BINARY_PATH, "install",
                    "--skip-skill", "--no-build", "--bin-dir", shared.string()},
                   o);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, copy + c.why);
    EXPECT_EQ(read_file(sibling), "a leftover");
    EXPECT_FALSE(fs::exists(shared / "quorvex"));
  }
}

TEST_F(InstallTest, DestinationChoiceAndShadowing) {
  TempDir first, second, relative_dir;
  // A non-executable quorvex decides the default destination but shadows nothing.
  write_file(second.path() / "quorvex", "old copy");
  make_executable(first.path() / "quorvex", "#!/bin/sh\nexit 0\n");
  // An executable copy in the working directory behind an empty PATH entry: never chosen.
  make_executable(work_.path() / "quorvex", "#!/bin/sh\nexit 0\n");
  write_file(first.path() / "quorvex.quorvex-install-tmp", "leftover");
  // The leading colon is an empty entry, which stands for the working directory. The order
  // searched is therefore work_, second, first, /usr/bin, and second is the first named directory
  // that holds a quorvex.
  env_["PATH"] = ":" + second.path().string() + ":" + first.path().string() + ":/usr/bin";
  Json rep = report(run({"install", "--skip-skill"}));
  fs::path dest = second.path() / "quorvex";
  EXPECT_EQ(rep["binary"]["path"], dest.string());
  EXPECT_EQ(rep["binary"]["onPath"], true);
  // Shadowing: the copies PATH finds before the destination (the relative one included).
  EXPECT_EQ(rep["binary"]["shadowedBy"], Json({"quorvex"}));
  EXPECT_EQ(rep["binary"]["fix"],
            "another quorvex is on PATH first (quorvex) — remove it, or re-run `quorvex install "
            "--bin-dir <that dir>` to update it instead");

  // Destination after another copy: that copy shadows it.
  env_["PATH"] = first.path().string() + ":" + second.path().string();
  // The destination now comes first on PATH. The copy in second, made executable by the run above,
  // is found only after it, so nothing shadows the new one.
  Json rep2 = report(run({"install", "--skip-skill", "--bin-dir", first.path().string()}));
  EXPECT_EQ(rep2["binary"]["status"], "installed");
  EXPECT_FALSE(rep2["binary"].contains("shadowedBy"));
  // The leftover of an interrupted run at the temporary sibling's name went with the copy.
  EXPECT_FALSE(fs::exists(first.path() / "quorvex.quorvex-install-tmp"));

  // No copy on PATH: ~/.local/bin.
  env_["PATH"] = "/usr/bin:/bin";
  Json rep3 = report(run({"install", "--skip-skill"}));
  EXPECT_EQ(rep3["binary"]["path"], (home_.path() / ".local/bin/quorvex").string());
  // PATH unset: the same default, not on PATH.
  env_["PATH"] = std::nullopt;
  Json rep4 = report(run({"install", "--skip-skill"}));
  EXPECT_EQ(rep4["binary"]["onPath"], false);
  EXPECT_FALSE(rep4["binary"].contains("shadowedBy"));
}

// A copy of the binary inside a fake source checkout, with a fake `cmake` that records how it
// was called and lays down a fresh "release build".
class CheckoutTest : public InstallTest {
 protected:
  CheckoutTest() {
    root_ = checkout_.path() / "proj";
    fs::create_directories(root_ / "src/cli");
    fs::create_directories(root_ / "build/asan/bin");
    // Empty files are enough here: the tests need these names to be present, not any content in
    // them.
    for (const char* f : {"CMakeLists.txt", "CMakePresets.json", "src/cli/main.cpp"}) {
      write_file(root_ / f, "");
    }
    // The running program lies outside build/release, so the binary the build lays down is a
    // different file and the tests can tell which of the two was installed.
    program_ = root_ / "build/asan/bin/quorvex";
    fs::copy_file(QX_BINARY_PATH, program_);
    ::chmod(program_.c_str(), 0755);
  }

  // The script first logs its working directory and then its arguments, one per line, and runs the
  // body after that. The log is truncated by each call, so it shows the last one only.
  void fake_cmake(const std::string& body) {
    make_executable(tools_.path() / "cmake", "#!/bin/sh\nprintf '%s\\n' \"$PWD\" \"$@\" > \"" +
                                                 (tools_.path() / "cmake.log").string() + "\"\n" +
                                                 body);
  }

  TempDir checkout_;
  fs::path root_;
  fs::path program_;
};

TEST_F(CheckoutTest, BuildsAndInstallsTheFreshBinary) {
  // The body uses a relative path, so the file lands in the checkout only if cmake is started in
  // root_. Its content is the word "fresh" and no program, which shows that the install copies the
  // result.
  fake_cmake("mkdir -p build/release/bin && printf fresh > build/release/bin/quorvex\n");
  TempDir bin;
  auto r = run({"install", "--skip-skill", "--bin-dir", bin.path().string()}, program_);
  Json rep = report(r);
  fs::path fresh = root_ / "build/release/bin/quorvex";
  EXPECT_EQ(rep["binary"]["builtFromSource"], true);
  EXPECT_EQ(rep["binary"]["source"], fresh.string());
  EXPECT_EQ(read_file(bin.path() / "quorvex"), "fresh");
  EXPECT_EQ(read_file(tools_.path() / "cmake.log"),
            root_.string() + "\n--workflow\n--preset\nrelease\n");
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
            "▸ cmake --workflow --preset release (" + root_.string() + ")");

  auto no_build =
      run({"install", "--skip-skill", "--no-build", "--bin-dir", bin.path().string()}, program_);
  Json rep2 = report(no_build);
  EXPECT_EQ(rep2["binary"]["builtFromSource"], false);
  EXPECT_EQ(rep2["binary"]["source"], program_.string());
}

TEST_F(CheckoutTest, BuildFailures) {
  TempDir bin;
  fake_cmake("exit 3\n");
  auto failed = run({"install", "--skip-skill", "--bin-dir", bin.path().string()}, program_);
  EXPECT_EQ(failed.status, 1);
  // The exit status in the platform's words, e.g. "exit status 3".
  EXPECT_NE(failed.err.find("\nError: cmake build --release failed (exit status"),
            std::string::npos)
      << failed.err;
  EXPECT_NE(failed.err.find("3) — fix the build, or `quorvex install --no-build` to install the "
                            "running binary as-is\n"),
            std::string::npos)
      << failed.err;
  EXPECT_FALSE(fs::exists(bin.path() / "quorvex"));

  fake_cmake("exit 0\n");
  auto missing = run({"install", "--skip-skill", "--bin-dir", bin.path().string()}, program_);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("Error: cmake reported success but " +
                             (root_ / "build/release/bin/quorvex").string() + " is missing\n"),
            std::string::npos)
      << missing.err;

  fs::remove(tools_.path() / "cmake");
  // PATH is cut down to the directory just emptied of its fake, so that a cmake installed on the
  // system cannot be found. The program itself is started by its full path and does not need PATH.
  env_["PATH"] = tools_.path().string();
  auto absent = run({"install", "--skip-skill", "--bin-dir", bin.path().string()}, program_);
  EXPECT_EQ(absent.status, 1);
  EXPECT_NE(absent.err.find(
                "Error: run cmake build (is cmake on PATH? pass --no-build to skip)\n\nCaused by:"),
            std::string::npos)
      << absent.err;
}

}  // namespace
}  // namespace quorvex::testing
