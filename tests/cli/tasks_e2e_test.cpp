// `tasks pull` and `tasks submit` end to end: the pull body, the batch directory's exact files,
// the summary, submit lines and batch-id resolution, and the failures.
#include <fcntl.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/conn_flags.hpp"
#include "cli/raw_server.hpp"
#include "platform/fs.hpp"
#include "support/answer_shapes.hpp"
#include "support/file_size_cap.hpp"
#include "support/foreign_entry.hpp"
#include "support/no_core_dumps.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr const char* kPull = "/v1/workspaces/ws_1/derivations/drv_1/pull";
constexpr const char* kSubmit = "/v1/workspaces/ws_1/derivations/drv_1/submit";
// What a message naming a pulled batch tells the user to do.
constexpr const char* kAgain =
    "the server hands its rows out again once the pull's lease on them runs out (`quorvex derive "
    "status drv_1` lists the batch)";

class TasksTest : public CliTest {
 protected:
  RunResult tasks(std::vector<std::string> args) {
    return run(with_conn({"tasks"}, std::move(args), server.url()));
  }

  // Runs `tasks` as uid 65534 in the working directory, with a home of that user's: root passes
  // every permission check, another user does not.
  RunResult tasks_as_nobody(std::vector<std::string> args) {
    namespace fs = std::filesystem;
    fs::create_directories(cwd() / "nobody");
    EXPECT_EQ(::chown((cwd() / "nobody").c_str(), 65534, 65534), 0);
    fs::permissions(cwd(), fs::perms(0711));
    return run_as_nobody(cwd(), cwd() / "nobody",
                         with_conn({"tasks"}, std::move(args), server.url()));
  }
};

TEST_F(TasksTest, PullWritesTheBatchDirectory) {
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_1","pendingTotal":40,
      "derivation":{"version":3,"id":"drv_1","promptSha256":"abc","goldenSourceIds":["ent_g"],
                    "batchId":"old","name":"n"},
      "rows":[{"sourceEntryId":"ent_1","cells":{"z":1,"a":"x"}},{"cells":{}}]})"));
  auto r = tasks({"pull", "drv_1", "--limit", "2"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().body, R"({"limit":2,"runtime":"quorvex-cli"})");
  EXPECT_EQ(read_file(cwd() / "batch/recipe.json"),
            "{\n  \"batchId\": \"b_1\",\n  \"goldenSourceIds\": [\n    \"ent_g\"\n  ],\n  \"id\": "
            "\"drv_1\",\n  \"name\": \"n\",\n  \"promptSha256\": \"abc\",\n  \"version\": 3\n}");
  EXPECT_EQ(read_file(cwd() / "batch/rows.jsonl"),
            "{\"cells\":{\"a\":\"x\",\"z\":1},\"sourceEntryId\":\"ent_1\"}\n{\"cells\":{}}\n");
  json summary = json::parse(r.out);
  EXPECT_EQ(summary,
            json({{"batchId", "b_1"},
                  {"derivationId", "drv_1"},
                  {"goldenSourceIds", {"ent_g"}},
                  {"next",
                   "compute each row per the prompt in batch/recipe.json → write {sourceEntryId, "
                   "cells} JSONL → quorvex tasks submit drv_1 <out.jsonl> --prompt-hash abc "
                   "--model <id> (batch id auto-read from recipe.json)"},
                  {"pendingTotal", 40},
                  {"promptSha256", "abc"},
                  {"pulledRows", 2},
                  {"recipe", "batch/recipe.json"},
                  {"rows", "batch/rows.jsonl"},
                  {"version", 3}}));
  EXPECT_EQ(r.out, summary.dump(2) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat((cwd() / "batch/rows.jsonl").c_str(), &st), 0);
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask);

  // A second pull into the same directory replaces both files; a bound task joins the body.
  write_binding(R"({"workspace":"ws_1","task":"task_7"})");
  server.on("POST", kPull, Reply::json(R"({"rows":"no"})"));
  r = tasks({"pull", "drv_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().body, R"({"runtime":"quorvex-cli","taskId":"task_7"})");
  EXPECT_EQ(read_file(cwd() / "batch/recipe.json"), "null");
  EXPECT_EQ(read_file(cwd() / "batch/rows.jsonl"), "");
  summary = json::parse(r.out);
  EXPECT_EQ(summary["pulledRows"], 0);
  EXPECT_TRUE(summary["derivationId"].is_null());
  EXPECT_TRUE(summary["promptSha256"].is_null());
  EXPECT_THAT(summary["next"].get<std::string>(), HasSubstr("--prompt-hash ? --model"));

  r = tasks({"pull", "drv_1", "-o", "deep/er/dir"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_TRUE(std::filesystem::exists(cwd() / "deep/er/dir/rows.jsonl"));
}

TEST_F(TasksTest, PullFailures) {
  write_file(cwd() / "file", "x");
  server.on("POST", kPull, Reply::json(R"({"rows":[1]})"));
  // A folder that cannot be made is known before the server hands a batch out.
  auto r = tasks({"pull", "drv_1", "--out", "file/sub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: create file/sub\n\nCaused by:\n    Not a directory (os error 20)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(server.requests().empty());
  server.on("POST", kPull, Reply::text("halted", 409));
  r = tasks({"pull", "drv_1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(std::filesystem::exists(cwd() / "batch"));
}

// A pull that fails while writing leaves the earlier batch's pair as it was: never a recipe
// naming the new batch beside the old rows, nor new rows under the old recipe.
TEST_F(TasksTest, AFailedPullLeavesTheEarlierPair) {
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_1","derivation":{"id":"drv_1"},
      "rows":[{"sourceEntryId":"ent_1"}]})"));
  auto r = tasks({"pull", "drv_1"});
  ASSERT_EQ(r.status, 0) << r;
  const std::string recipe = read_file(cwd() / "batch/recipe.json");
  const std::string rows = read_file(cwd() / "batch/rows.jsonl");
  ASSERT_EQ(rows, "{\"sourceEntryId\":\"ent_1\"}\n");

  // Files are capped at 64 KiB; one of the two new files is larger.
  const std::string big = std::string(100 << 10, 'p');
  // The error names the file that could not be written.
  const std::pair<std::string, std::string> answers[] = {
      {R"({"batchId":"b_2","derivation":{"id":"drv_1","prompt":")" + big +
           R"("},"rows":[{"sourceEntryId":"ent_2"}]})",
       "batch/recipe.json"},
      {R"({"batchId":"b_2","derivation":{"id":"drv_1"},"rows":[{"sourceEntryId":")" + big +
           R"("}]})",
       "batch/rows.jsonl"},
  };
  for (const auto& [answer, failed] : answers) {
    SCOPED_TRACE(answer.substr(0, 60));
    server.on("POST", kPull, Reply::json(answer));
    {
      FileSizeCap cap(64 << 10);
      r = tasks({"pull", "drv_1"});
    }
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err,
              "Error: batch b_2 was pulled, and the server holds it as pulled, but it "
              "could not be written to batch; " +
                  std::string(kAgain) + "\n\nCaused by:\n    0: write " + failed +
                  "\n    1: File too large (os error 27)\n")
        << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(cwd() / "batch/recipe.json"), recipe) << r;
    EXPECT_EQ(read_file(cwd() / "batch/rows.jsonl"), rows);
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(cwd() / "batch")) {
      ++entries;
    }
    EXPECT_EQ(entries, 2u);
  }
}

// The same with SIGXFSZ at its default action, as a shell's `ulimit -f` leaves it: the write
// fails, and no temporary is left beside the pair.
TEST_F(TasksTest, APullPastTheFileSizeLimitLeavesNoTemporary) {
  server.on("POST", kPull,
            Reply::json(R"({"batchId":"b_1","derivation":{"id":"drv_1"},
      "rows":[{"sourceEntryId":")" +
                        std::string(64 << 10, 'r') + R"("}]})"));
  set_file_size_blocks(16);
  auto r = tasks({"pull", "drv_1"});
  set_file_size_blocks(std::nullopt);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: batch b_1 was pulled, and the server holds it as pulled, but it could not be "
            "written to batch; " +
                std::string(kAgain) +
                "\n\nCaused by:\n    0: write batch/rows.jsonl\n    1: File too large "
                "(os error 27)\n");
  EXPECT_TRUE(std::filesystem::is_empty(cwd() / "batch"));
}

// A write-only ("drop box") parent cannot be opened to sync it after the batch directory was
// made in it: a warning, as after a rename, and the pair is written.
TEST_F(TasksTest, PullIntoAWriteOnlyDirectoryWritesThePairWithAWarning) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_1","derivation":{"id":"drv_1"},
      "rows":[{"sourceEntryId":"ent_1"}]})"));
  fs::create_directory(cwd() / "drop");
  ASSERT_EQ(::chown((cwd() / "drop").c_str(), 65534, 65534), 0);
  fs::permissions(cwd() / "drop", fs::perms(0333));
  auto r = tasks_as_nobody({"pull", "drv_1", "--out", "drop/new"});
  fs::permissions(cwd() / "drop", fs::perms(0700));
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err,
            "warning: drop/new was created, but its directory drop could not be opened to sync it, "
            "so the new name may not survive a power loss: Permission denied (os error 13)\n");
  EXPECT_EQ(read_file(cwd() / "drop/new/rows.jsonl"), "{\"sourceEntryId\":\"ent_1\"}\n");
  EXPECT_EQ(read_file(cwd() / "drop/new/recipe.json"),
            "{\n  \"batchId\": \"b_1\",\n  \"id\": \"drv_1\"\n}");
}

// Everything about the batch's folder and files that would make the writes fail is refused
// before the server hands a batch out (which it never hands out again): the folder named being
// another user's link or folder in a sticky shared directory, or a file; another user's file or
// FIFO at a pair name there; a FIFO, a folder or a write-protected file at a pair name.
TEST_F(TasksTest, TheBatchFolderAndFilesAreRefusedBeforeThePull) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  constexpr uid_t kNobody = 65534;
  constexpr uid_t kOther = 4242;
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_2","derivation":{"id":"drv_1"},
      "rows":[{"sourceEntryId":"ent_2"}]})"));
  fs::create_directories(cwd() / "nobody");
  const fs::path shared = cwd() / "shared";
  const auto make_shared = [&] {
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
  };
  const auto give = [](const fs::path& p, uid_t uid) {
    ASSERT_EQ(::lchown(p.c_str(), uid, uid), 0);
  };
  const auto foreign = [](const std::string& p) {
    return p +
           " belongs to another user (uid 4242) in the shared directory shared; it is "
           "neither written through nor replaced";
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string out;
    std::string error;
  };
  const Case cases[] = {
      {"another user's link at the folder named",
       [&] {
         make_shared();
         fs::create_directory(cwd() / "nobody/private");
         give(cwd() / "nobody/private", kNobody);
         fs::create_symlink(cwd() / "nobody/private", shared / "batch");
         give(shared / "batch", kOther);
       },
       "shared/batch",
       "Error: create shared/batch\n\nCaused by:\n    shared/batch is a symbolic link of another "
       "user (uid 4242) in the shared directory shared; not followed\n"},
      {"another user's folder named",
       [&] {
         make_shared();
         fs::create_directory(shared / "batch");
         fs::permissions(shared / "batch", fs::perms(0777));
         give(shared / "batch", kOther);
       },
       "shared/batch",
       "Error: create shared/batch\n\nCaused by:\n    " + foreign("shared/batch") + "\n"},
      {"another user's file at recipe.json",
       [&] {
         make_shared();
         write_file(shared / "recipe.json", "old recipe");
         fs::permissions(shared / "recipe.json", fs::perms(0666));
         give(shared / "recipe.json", kOther);
       },
       "shared",
       "Error: create shared/recipe.json\n\nCaused by:\n    " + foreign("shared/recipe.json") +
           "\n"},
      {"another user's FIFO at recipe.json",
       [&] {
         make_shared();
         ASSERT_EQ(::mkfifo((shared / "recipe.json").c_str(), 0666), 0);
         give(shared / "recipe.json", kOther);
       },
       "shared",
       "Error: create shared/recipe.json\n\nCaused by:\n    " + foreign("shared/recipe.json") +
           "\n"},
      {"a FIFO of the user's own at rows.jsonl",
       [&] {
         fs::create_directory(cwd() / "nobody/batch");
         give(cwd() / "nobody/batch", kNobody);
         ASSERT_EQ(::mkfifo((cwd() / "nobody/batch/rows.jsonl").c_str(), 0600), 0);
         give(cwd() / "nobody/batch/rows.jsonl", kNobody);
       },
       "nobody/batch",
       "Error: create nobody/batch/rows.jsonl\n\nCaused by:\n    nobody/batch/rows.jsonl is not "
       "a regular file\n"},
      {"a folder at rows.jsonl",
       [&] {
         fs::create_directories(cwd() / "nobody/batch/rows.jsonl");
         give(cwd() / "nobody/batch", kNobody);
       },
       "nobody/batch",
       "Error: create nobody/batch/rows.jsonl\n\nCaused by:\n    Is a directory (os error 21)\n"},
      {"a write-protected recipe.json",
       [&] {
         fs::create_directory(cwd() / "nobody/batch");
         give(cwd() / "nobody/batch", kNobody);
         write_file(cwd() / "nobody/batch/recipe.json", "old recipe");
         fs::permissions(cwd() / "nobody/batch/recipe.json", fs::perms(0444));
         give(cwd() / "nobody/batch/recipe.json", kNobody);
       },
       "nobody/batch",
       "Error: create nobody/batch/recipe.json\n\nCaused by:\n    nobody/batch/recipe.json is "
       "write-protected\n"},
      {"a file named as the folder",
       [&] {
         write_file(cwd() / "nobody/batch", "a file");
         give(cwd() / "nobody/batch", kNobody);
       },
       "nobody/batch",
       "Error: create nobody/batch\n\nCaused by:\n    Not a directory (os error 20)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = tasks_as_nobody({"pull", "drv_1", "--out", c.out});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(server.requests().empty());
    fs::remove_all(shared);
    for (const char* name : {"batch", "private"}) fs::remove_all(cwd() / "nobody" / name);
  }
}

// While the pull is in flight (the server's handler holds the command there), another user makes
// an entry of each kind at a name on the batch's way in a sticky shared folder, where nothing stood
// when the command checked it: their folder, a link of theirs to a folder of the user's, their
// FIFO, their file. The writing after the answer walks the path again under the same rule: nothing
// is written into their entry, nor through it, and the command is refused naming the batch.
TEST_F(TasksTest, WhatAnotherUserMakesDuringThePullIsNeverWrittenInto) {
  namespace fs = std::filesystem;
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make entries of another user";
  constexpr uid_t kOther = 65534;
  const fs::path shared = cwd() / "shared";
  const fs::path mine = cwd() / "mine";
  using Kind = ForeignKind;
  struct Case {
    const char* name;
    std::string out;    // --out
    std::string taken;  // the name on the way another user takes during the request
    Kind kind;
  };
  const Case cases[] = {
      {"their folder at the batch's name", "shared/batch", "shared/batch", Kind::kFolder},
      {"their link at the batch's name", "shared/batch", "shared/batch", Kind::kLink},
      {"their FIFO at the batch's name", "shared/batch", "shared/batch", Kind::kFifo},
      {"their file at the batch's name", "shared/batch", "shared/batch", Kind::kFile},
      {"their folder on the way", "shared/sub/batch", "shared/sub", Kind::kFolder},
      {"their link on the way", "shared/sub/batch", "shared/sub", Kind::kLink},
      {"their FIFO on the way", "shared/sub/batch", "shared/sub", Kind::kFifo},
      {"their file on the way", "shared/sub/batch", "shared/sub", Kind::kFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms(01777));
    fs::create_directory(mine);
    const fs::path taken = cwd() / c.taken;
    const std::size_t sent = server.requests().size();
    server.on("POST", kPull, [&](const RecordedRequest&) {
      make_foreign_entry(c.kind, taken, mine, kOther);
      return Reply::json(R"({"batchId":"b_3","derivation":{"id":"drv_1"},
          "rows":[{"sourceEntryId":"ent_3"}]})");
    });
    auto r = tasks({"pull", "drv_1", "--out", c.out});
    EXPECT_EQ(r.status, 1) << r;
    const std::string why =
        c.kind == Kind::kLink
            ? c.taken +
                  " is a symbolic link of another user (uid 65534) in the shared directory "
                  "shared; not followed"
            : c.taken +
                  " belongs to another user (uid 65534) in the shared directory shared; it "
                  "is neither written through nor replaced";
    EXPECT_EQ(r.err,
              "Error: batch b_3 was pulled, and the server holds it as pulled, but it could "
              "not be written to " +
                  c.out + "; " + kAgain + "\n\nCaused by:\n    0: create " + c.out +
                  "\n    1: " + why + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server.requests().size(), sent + 1);
    // Their entry is as they made it, and nothing was made through their link either.
    struct stat st {};
    ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOther);
    if (c.kind == Kind::kFolder) {
      EXPECT_TRUE(fs::is_empty(taken));
    } else if (c.kind == Kind::kFifo) {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    } else if (c.kind == Kind::kFile) {
      EXPECT_EQ(read_file(taken), "theirs");
    }
    EXPECT_TRUE(fs::is_empty(mine));
    fs::remove_all(shared);
    fs::remove_all(mine);
  }
}

// What can be known before the pull is refused before it, with no request sent: a folder to be
// made where this user may not make one, as the kernel judges it now (a folder without write
// permission to another user, the kernel's process folder to root as well).
TEST_F(TasksTest, AFolderThatCannotBeMadeIsRefusedBeforeThePull) {
  namespace fs = std::filesystem;
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_4","rows":[]})"));
  const std::string proc_why =
      ::geteuid() == 0 ? "Operation not permitted (os error 1)" : "Permission denied (os error 13)";
  auto r = tasks({"pull", "drv_1", "--out", "/proc/batch"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: create /proc/batch\n\nCaused by:\n    /proc: " + proc_why + "\n");
  r = tasks({"pull", "drv_1", "--out", "/proc/sub/batch"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "Error: create /proc/sub/batch\n\nCaused by:\n    /proc: " + proc_why + "\n");
  EXPECT_TRUE(server.requests().empty());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  fs::create_directory(cwd() / "ro");
  fs::permissions(cwd() / "ro", fs::perms(0555));
  for (const char* out : {"ro/batch", "ro/sub/batch"}) {
    SCOPED_TRACE(out);
    r = tasks_as_nobody({"pull", "drv_1", "--out", out});
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.err, fmt::format("Error: create {}\n\nCaused by:\n    ro: Permission denied (os "
                                 "error 13)\n",
                                 out));
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(fs::is_empty(cwd() / "ro"));
}

// A terminating signal once the server has handed the batch out (held while rows.jsonl is being
// written) still names the batch: the command ends by that signal, with one line saying which
// batch the server holds, and leaves no temporary behind.
TEST_F(TasksTest, ASignalAfterThePullAnswerNamesTheBatch) {
  namespace fs = std::filesystem;
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_\u00e9\u001b","derivation":{"id":"drv_1"},
      "rows":[{"sourceEntryId":"ent_1"}]})"));
  const fs::path fifo = cwd() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_env("QUORVEX_TEST_PULL_WRITE_FIFO", fifo.string());
  // No core file for SIGQUIT.
  const NoCoreDumps no_core_dumps;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const std::size_t requests = server.requests().size();
    platform::fs::UniqueFd held;
    // The pull has opened the FIFO (so the answer is in and rows.jsonl's temporary is open) once
    // a writer can open it without waiting; holding it open keeps the pull there.
    auto r = run_interrupted(with_conn({"tasks"}, {"pull", "drv_1"}, server.url()), sig, [&] {
      if (held.get() < 0)
        held = platform::fs::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      return held.get() >= 0;
    });
    held = platform::fs::UniqueFd();
    EXPECT_EQ(r.status, 128 + sig) << r;
    EXPECT_EQ(
        r.err,
        "stopped: batch b_\xC3\xA9\xEF\xBF\xBD was pulled, and the server holds it as pulled, "
        "but it was not written to batch; " +
            std::string(kAgain) + "\n")
        << r;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(server.requests().size(), requests + 1);
    EXPECT_TRUE(fs::is_empty(cwd() / "batch"));
  }
  unset_env("QUORVEX_TEST_PULL_WRITE_FIFO");
}

// A stop while the pull's answer is still arriving (the server holds the answer back after its
// first bytes) says that the server may hold a batch, and when it hands the rows out again.
TEST_F(TasksTest, AStopWhileThePullAnswerArrivesSaysTheServerMayHoldABatch) {
  namespace fs = std::filesystem;
  server.on("POST", kPull, Reply::stalled_body(200, R"({"batchId":"b_1","rows":[)"));
  const NoCoreDumps no_core_dumps;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const std::size_t requests = server.requests().size();
    // The request has arrived, so the command is waiting for the rest of the answer.
    auto r =
        run_interrupted(with_conn({"tasks"}, {"pull", "drv_1", "--out", "o\x1but"}, server.url()),
                        sig, [&] { return server.requests().size() > requests; });
    EXPECT_EQ(r.status, 128 + sig) << r;
    EXPECT_EQ(r.err,
              "stopped: the pull's answer was still arriving: the server may hold a batch as "
              "pulled that was not written to o\xEF\xBF\xBDut; " +
                  std::string(kAgain) + "\n")
        << r;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(cwd() / "o\x1but"));
  }
}

// An answer lost once the pull went out (the connection cut mid-answer or closed without one, the
// time-out passed, a body that is not JSON) says that the server may hold a batch, and when it
// hands the rows out again; a request that never reached the server, or one it refused, holds
// nothing and says nothing of a batch.
TEST_F(TasksTest, AnAnswerLostAfterThePullWentOutSaysTheServerMayHoldABatch) {
  namespace fs = std::filesystem;
  const std::string lost =
      "Error: the pull's answer could not be read whole: the server may hold a batch as pulled "
      "that was not written to batch; " +
      std::string(kAgain) + "\n\nCaused by:\n    0: ";
  const std::string answer = R"({"batchId":"b_1","rows":[{"sourceEntryId":"ent_1"}]})";
  enum class Fault { kCut, kClosed, kStalled, kNotJson, kRefused };
  struct Case {
    const char* name;
    Fault fault;
    int status;
    std::string starts;  // the report up to the transport's own words
    std::string cause;   // in those words
  };
  const Case cases[] = {
      {"cut mid-answer", Fault::kCut, 200,
       lost + "read body of POST {url}" + kPull + "\n    1: ", "Transferred a partial file"},
      {"closed without an answer", Fault::kClosed, 200,
       lost + "POST {url}" + kPull + "\n    1: ", "Server returned nothing"},
      {"no answer within the time-out", Fault::kStalled, 200,
       lost + "POST {url}" + kPull + "\n    1: ", "Timeout was reached"},
      {"an answer that is not JSON", Fault::kNotJson, 200,
       lost + "parse JSON response of POST {url}" + kPull + "\n    1: ", ""},
      {"a refused pull", Fault::kNotJson, 409,
       "Error: POST {url}" + std::string(kPull) + " failed: status=409 Conflict", ""},
      {"a connection refused", Fault::kRefused, 200,
       "Error: POST {url}" + std::string(kPull) + "\n\nCaused by:\n    ", "Couldn't connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(c.status, "application/json", c.fault == Fault::kNotJson ? "<html>" : answer);
    if (c.fault == Fault::kCut) raw.cut_body_at(10);
    if (c.fault == Fault::kClosed) raw.answer_nothing(RawServer::Silence::kClose);
    if (c.fault == Fault::kStalled) raw.answer_nothing(RawServer::Silence::kStall);
    const std::string url = c.fault == Fault::kRefused ? "http://127.0.0.1:1" : raw.url();
    // Only the stalled answer waits for the time-out.
    const std::string timeout = c.fault == Fault::kStalled ? "1" : "300";
    auto r = run(with_conn({"tasks"}, {"pull", "drv_1", "--timeout-secs", timeout}, url));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    std::string starts = c.starts;
    starts.replace(starts.find("{url}"), 5, url);
    EXPECT_THAT(r.err, StartsWith(starts)) << r;
    EXPECT_THAT(r.err, HasSubstr(c.cause)) << r;
    if (!c.starts.starts_with(lost)) {
      EXPECT_THAT(r.err, Not(HasSubstr("may hold"))) << r;
    }
    EXPECT_EQ(raw.requests().size(), c.fault == Fault::kRefused ? 0u : 1u);
    EXPECT_FALSE(fs::exists(cwd() / "batch"));
  }
}

// A stop removes the temporary it made from the folder it made it in, even once that folder has
// been renamed away and another put at its name: the pull is held with rows.jsonl's temporary
// open, the folder is renamed and a file of the temporary's name laid in a new folder at the old
// path, then the signal is sent.
TEST_F(TasksTest, AStopRemovesTheTemporaryFromTheFolderItWasMadeIn) {
  namespace fs = std::filesystem;
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_1","derivation":{"id":"drv_1"},
      "rows":[{"sourceEntryId":"ent_1"}]})"));
  const fs::path fifo = cwd() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_env("QUORVEX_TEST_PULL_WRITE_FIFO", fifo.string());
  const fs::path batch = cwd() / "batch";
  const fs::path moved = cwd() / "moved";
  fs::path temporary;
  platform::fs::UniqueFd held;
  auto r = run_interrupted(with_conn({"tasks"}, {"pull", "drv_1"}, server.url()), SIGTERM, [&] {
    if (held.get() < 0) held = platform::fs::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    if (held.get() < 0) return false;
    // The pull waits with its temporary open: the folder goes, another comes at its name.
    for (const auto& e : fs::directory_iterator(batch)) temporary = e.path().filename();
    fs::rename(batch, moved);
    fs::create_directory(batch);
    write_file(batch / temporary, "not the pull's");
    return true;
  });
  held = platform::fs::UniqueFd();
  unset_env("QUORVEX_TEST_PULL_WRITE_FIFO");
  EXPECT_EQ(r.status, 128 + SIGTERM) << r;
  ASSERT_THAT(temporary.string(), StartsWith(".rows.jsonl."));
  EXPECT_TRUE(fs::is_empty(moved));
  EXPECT_EQ(read_file(batch / temporary), "not the pull's");
}

// A stop during the pair's renames (held until they are over) says what they left on disk: the
// new pair, the old pair, or which file holds the new batch. The test holds the pull once
// rows.jsonl is in place, sends the signal there, and may make the rename of recipe.json fail (its
// temporary taken away) and the putting back of rows.jsonl too (the old rows taken away).
TEST_F(TasksTest, APullStoppedDuringItsRenamesSaysWhatIsOnDisk) {
  namespace fs = std::filesystem;
  const fs::path batch = cwd() / "batch";
  const fs::path fifo = cwd() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_env("QUORVEX_TEST_PULL_RENAME_FIFO", fifo.string());
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_1","derivation":{"id":"drv_1"},
      "rows":[{"sourceEntryId":"ent_1"}]})"));
  const std::string new_rows = "{\"sourceEntryId\":\"ent_1\"}\n";
  const std::string new_recipe = "{\n  \"batchId\": \"b_1\",\n  \"id\": \"drv_1\"\n}";
  // The hidden temporary beside `name` in the batch folder.
  auto temporary_of = [&](const std::string& name) {
    for (const auto& e : fs::directory_iterator(batch)) {
      if (e.path().filename().string().starts_with("." + name + ".")) return e.path();
    }
    return fs::path();
  };
  enum class Meddle { kNothing, kRecipeTemporary, kRecipeTemporaryAndOldRows };
  struct Case {
    const char* name;
    Meddle meddle;
    std::string line;
    std::string rows, recipe;
  };
  const Case cases[] = {
      {"both renames land", Meddle::kNothing,
       "stopped: batch b_1 was pulled and written to batch; `tasks submit` reads the batch id "
       "from batch/recipe.json\n",
       new_rows, new_recipe},
      {"the second rename fails and the first is put back", Meddle::kRecipeTemporary,
       "stopped: batch b_1 was pulled, and the server holds it as pulled, but it was not "
       "written to batch; " +
           std::string(kAgain) + "\n",
       "old rows\n", "{\"batchId\":\"b_0\"}"},
      {"the first cannot be put back", Meddle::kRecipeTemporaryAndOldRows,
       "stopped: batch b_1 was pulled, and the server holds it as pulled, but batch does not "
       "hold it whole: batch/rows.jsonl holds its rows, and batch/recipe.json was not written; " +
           std::string(kAgain) + "\n",
       new_rows, "{\"batchId\":\"b_0\"}"},
  };
  const NoCoreDumps no_core_dumps;
  for (const Case& c : cases) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      SCOPED_TRACE(c.name + std::string(" ") + std::to_string(sig));
      fs::remove_all(batch);
      fs::create_directory(batch);
      write_file(batch / "rows.jsonl", "old rows\n");
      write_file(batch / "recipe.json", "{\"batchId\":\"b_0\"}");
      platform::fs::UniqueFd held;
      auto r = run_interrupted(
          with_conn({"tasks"}, {"pull", "drv_1"}, server.url()), sig,
          [&] {
            // The pull is at the pause once a writer can open the FIFO without waiting.
            held = platform::fs::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
            if (held.get() < 0) return false;
            if (c.meddle != Meddle::kNothing) fs::remove(temporary_of("recipe.json"));
            if (c.meddle == Meddle::kRecipeTemporaryAndOldRows) {
              // Swapped out of place, the old rows wait under the temporary's name.
              fs::rename(temporary_of("rows.jsonl"), cwd() / "old-rows");
            }
            return true;
          },
          [&] { held = platform::fs::UniqueFd(); });
      EXPECT_EQ(r.status, 128 + sig) << r;
      EXPECT_EQ(r.err, c.line) << r;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(read_file(batch / "rows.jsonl"), c.rows);
      EXPECT_EQ(read_file(batch / "recipe.json"), c.recipe);
      EXPECT_TRUE(temporary_of("rows.jsonl").empty());
      EXPECT_TRUE(temporary_of("recipe.json").empty());
    }
  }
  unset_env("QUORVEX_TEST_PULL_RENAME_FIFO");
}

// Standard output that cannot be written after the pair is in place is a failure that names the
// batch, which recipe.json holds.
TEST_F(TasksTest, ASummaryThatCannotBePrintedNamesTheWrittenBatch) {
  server.on("POST", kPull,
            Reply::json(R"({"batchId":"b_1","derivation":{"id":"drv_1"},"rows":[]})"));
  set_stdout_file("/dev/full");
  auto r = tasks({"pull", "drv_1"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: batch b_1 was pulled and written to batch, but the command did not finish; "
            "`tasks submit` reads the batch id from batch/recipe.json\n\nCaused by:\n    0: write "
            "standard output\n    1: No space left on device\n");
  EXPECT_EQ(read_file(cwd() / "batch/recipe.json"),
            "{\n  \"batchId\": \"b_1\",\n  \"id\": \"drv_1\"\n}");
}

// The derivation is written from the answer's text: the batch id is set in it in key order
// (replacing every copy of a repeated key), the recipe and the summary keep every value's text as
// sent, and values of any kind stand where the summary names them.
TEST_F(TasksTest, RecipeAndSummaryKeepTheAnswersText) {
  server.on("POST", kPull, Reply::json(R"({"rows":[],"pendingTotal":1.50e2,"batchId":{"k":[1,-0]},
      "derivation":{"z":{"b":1,"a":[]},"batchId":1,"version":"v\u0041","batchId":2,"a":-0.0,
                    "promptSha256":"h\"\u00e9\t","goldenSourceIds":[["x"],{}],"id":null}})"));
  auto r = tasks({"pull", "drv_1", "--out", "o\x01ut"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(
      read_file(cwd() / "o\x01ut/recipe.json"),
      "{\n  \"a\": -0.0,\n  \"batchId\": {\n    \"k\": [\n      1,\n      -0\n    ]\n  },\n"
      "  \"goldenSourceIds\": [\n    [\n      \"x\"\n    ],\n    {}\n  ],\n  \"id\": null,\n"
      "  \"promptSha256\": \"h\\\"é\\t\",\n  \"version\": \"vA\",\n  \"z\": {\n    \"a\": [],\n"
      "    \"b\": 1\n  }\n}");
  EXPECT_EQ(
      r.out,
      "{\n  \"batchId\": {\n    \"k\": [\n      1,\n      -0\n    ]\n  },\n  \"derivationId\": "
      "null,\n"
      "  \"goldenSourceIds\": [\n    [\n      \"x\"\n    ],\n    {}\n  ],\n  \"next\": \"compute "
      "each row per the prompt in o\\u0001ut/recipe.json → write {sourceEntryId, cells} JSONL → "
      "quorvex tasks submit drv_1 <out.jsonl> --prompt-hash h\\\"é\\t --model <id> (batch id "
      "auto-read from recipe.json)\",\n  \"pendingTotal\": 1.50e2,\n  \"promptSha256\": "
      "\"h\\\"é\\t\",\n  \"pulledRows\": 0,\n  \"recipe\": \"o\\u0001ut/recipe.json\",\n  "
      "\"rows\": \"o\\u0001ut/rows.jsonl\",\n  \"version\": \"vA\"\n}\n");
  // A derivation without a batch id gets one, in its place among the keys.
  server.on("POST", kPull, Reply::json(R"({"batchId":"b","derivation":{"c":1,"a":2}})"));
  r = tasks({"pull", "drv_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(cwd() / "batch/recipe.json"),
            "{\n  \"a\": 2,\n  \"batchId\": \"b\",\n  \"c\": 1\n}");
  server.on("POST", kPull, Reply::json(R"({"batchId":"b","derivation":{}})"));
  r = tasks({"pull", "drv_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(cwd() / "batch/recipe.json"), "{\n  \"batchId\": \"b\"\n}");
  server.on("POST", kPull, Reply::json(R"({"derivation":[1]})"));
  r = tasks({"pull", "drv_1"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(read_file(cwd() / "batch/recipe.json"), "[\n  1\n]");
}

// `task start` whose task cannot be bound once the server has made it names the task and what to
// do with it; `task close` whose binding cannot be cleared names the closed task.
TEST_F(TasksTest, ATaskThatCannotBeBoundIsNamed) {
  server.on("POST", "/v1/workspaces/ws_1/tasks", Reply::json(R"({"id":"task_9","intent":"i"})"));
  set_file_size_blocks(0);
  auto r = run(with_conn({"task", "start", "--intent", "i"}, {}, server.url()));
  set_file_size_blocks(std::nullopt);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: task task_9 was created on the server, but it could not be "
                                "bound in .quorvex; set QUORVEX_TASK=task_9 to work under it, or "
                                "close it with `quorvex task close --task task_9`\n\nCaused by:\n"))
      << r;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(server.requests().size(), 1u);

  // So does `task close` whose binding cannot be cleared once the server has closed the task.
  write_binding(R"({"workspace":"ws_1","task":"task_1"})");
  server.on("POST", "/v1/workspaces/ws_1/tasks/task_1/close", Reply::json(R"({"id":"task_1"})"));
  set_file_size_blocks(0);
  r = run(with_conn({"task", "close"}, {}, server.url()));
  set_file_size_blocks(std::nullopt);
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_THAT(r.err, StartsWith("Error: task task_1 was closed on the server, but the project "
                                "binding could not be cleared: " +
                                (std::filesystem::canonical(cwd()) / ".quorvex").string() +
                                " still names it\n\nCaused by:\n"))
      << r;
  EXPECT_EQ(server.requests().size(), 2u);
}

// Running out of memory once the answer is in names the batch too. The answer's one row has its
// members in descending order, so writing it needs an index of them beside the answer: caps from
// too small to read the answer to enough for everything cross the point where the answer is read
// but cannot be written.
TEST_F(TasksTest, RunningOutOfMemoryAfterThePullAnswerNamesTheBatchUnderAnAddressSpaceCap) {
  if (kProgramSanitized) GTEST_SKIP() << "a sanitized program cannot start under the cap";
  const std::string row = descending_members(std::size_t{24} << 20);
  server.on("POST", kPull, Reply::json(R"({"batchId":"b_oom","rows":[)" + row + "]}"));
  set_stdout_file(cwd() / "out.txt");
  const std::string named =
      "Error: batch b_oom was pulled, and the server holds it as pulled, but it could not be "
      "written to batch; " +
      std::string(kAgain) + "\n\nCaused by:\n    out of memory\n";
  bool named_seen = false;
  bool passed = false;
  for (uint64_t cap = 32; cap <= 512 && !passed; cap += 4) {
    SCOPED_TRACE(cap);
    set_address_space_mib(cap);
    auto r = tasks({"pull", "drv_1"});
    if (r.status == 0) {
      passed = true;
      continue;
    }
    EXPECT_EQ(r.status, 1) << r;
    // Before the answer is in there is no batch to name; one that could not be read whole may
    // hold one; after it, the report names it.
    if (r.err.starts_with("Error: POST ")) continue;
    if (r.err.starts_with("Error: the pull's answer could not be read whole: ")) {
      EXPECT_THAT(r.err, HasSubstr("\n\nCaused by:\n    0: read body of POST ")) << r;
      continue;
    }
    EXPECT_EQ(r.err, named) << r;
    named_seen = true;
    if (std::filesystem::exists(cwd() / "batch")) {
      EXPECT_TRUE(std::filesystem::is_empty(cwd() / "batch"));
    }
  }
  set_address_space_mib(std::nullopt);
  EXPECT_TRUE(named_seen) << "no cap fell between reading the answer and writing it";
  EXPECT_TRUE(passed) << "no cap was large enough";
}

TEST_F(TasksTest, SubmitLinesAndBatchIds) {
  server.on("POST", kSubmit, Reply::json(R"({"accepted":true})"));
  std::filesystem::create_directory(cwd() / "batch");
  write_file(cwd() / "batch/recipe.json", R"({"batchId":"b_from_recipe"})");
  write_file(cwd() / "batch/out.jsonl",
             "{\"sourceEntryId\":\"ent_1\",\"cells\":{\"v\":1.50}}\r\n\n  \t\n7\n\"text\"");
  auto r = tasks({"submit", "drv_1", "batch/out.jsonl", "--prompt-hash", "H", "--model", "M"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "{\n  \"accepted\": true\n}\n");
  EXPECT_EQ(
      server.requests().back().body,
      R"({"batchId":"b_from_recipe","model":"M","promptSha256":"H","rows":[{"cells":{"v":1.50},"sourceEntryId":"ent_1"},7,"text"]})");

  r = tasks({"submit", "drv_1", "batch/out.jsonl", "--prompt-hash", "H", "--model", "M",
             "--batch-id", "b_flag"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().back().json()["batchId"], "b_flag");

  // A bare file name looks beside itself, in the working directory; nothing usable there gives
  // a fresh id. A bound task joins the body.
  write_binding(R"({"workspace":"ws_1","task":"task_7"})");
  write_file(cwd() / "empty.jsonl", "");
  std::set<std::string> seen;
  for (const char* recipe : {"", "{", R"({"batchId":5})"}) {
    if (*recipe != 0) write_file(cwd() / "recipe.json", recipe);
    server.on("POST", kSubmit, Reply::empty(204));
    r = tasks({"submit", "drv_1", "empty.jsonl", "--prompt-hash", "H", "--model", "M"});
    ASSERT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out, "null\n");
    json body = server.requests().back().json();
    std::string id = body["batchId"];
    EXPECT_TRUE(std::regex_match(id, std::regex("cli-[0-9A-HJKMNP-TV-Z]{26}"))) << id;
    seen.insert(id);
    EXPECT_EQ(body["rows"], json::array());
    EXPECT_EQ(body["taskId"], "task_7");
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(TasksTest, SubmitFailuresSendNothing) {
  write_file(cwd() / "bad.jsonl", "{}\n\n   \n{oops}\n");
  write_file(cwd() / "bin.jsonl", "{}\n\"\xff\"\n");
  struct Case {
    std::string file, err;
  };
  std::vector<Case> cases = {
      {"bad.jsonl", "Error: bad.jsonl:4: invalid JSON\n\nCaused by:\n    "},
      {"bin.jsonl", "Error: stream did not contain valid UTF-8\n"},
      {"missing.jsonl", "Error: open missing.jsonl\n\nCaused by:\n    No such file"},
  };
  for (const auto& c : cases) {
    auto r = tasks({"submit", "drv_1", c.file, "--prompt-hash", "H", "--model", "M"});
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, StartsWith(c.err));
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quorvex::testing
