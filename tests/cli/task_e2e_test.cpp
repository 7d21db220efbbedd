// `task start` and `task close` refuse a binding they could not then write before they ask the
// server to make or close a task: a task made on the server must never be left unrecorded. Once
// the server has made or closed the task, every way they end names it: an error, a terminating
// signal, running out of memory.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "cli/conn_flags.hpp"
#include "cli/raw_server.hpp"
#include "platform/fs.hpp"
#include "support/answer_shapes.hpp"
#include "support/no_core_dumps.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr uid_t kOther = 4242;

class TaskBindingTest : public CliTest {
 protected:
  // Runs `task ...` as uid 65534 in `dir`, with a home of that user's.
  RunResult task_as_nobody(const fs::path& dir, std::vector<std::string> args) {
    fs::create_directories(cwd() / "home");
    EXPECT_EQ(::chown((cwd() / "home").c_str(), kNobody, kNobody), 0);
    fs::permissions(cwd(), fs::perms(0711));
    std::vector<std::string> full = {"task"};
    full.insert(full.end(), args.begin(), args.end());
    for (const char* a : {"--url", "", "--token", "tok", "--workspace", "ws_1"}) full.push_back(a);
    full[full.size() - 5] = server.url();
    return run_as_nobody(dir, cwd() / "home", full);
  }
};

TEST_F(TaskBindingTest, ABindingThatCannotBeWrittenIsRefusedBeforeTheTaskIsMade) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
  server.on("POST", "/v1/workspaces/ws_1/tasks", Reply::json(R"({"id":"task_1"})", 201));
  server.on("POST", "/v1/workspaces/ws_1/tasks/task_1/close", Reply::json(R"({"id":"task_1"})"));
  const fs::path shared = cwd() / "shared";
  const fs::path own = cwd() / "own";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    fs::path dir;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"another user's link at .quorvex in a shared directory",
       [&] {
         fs::create_directory(shared);
         fs::permissions(shared, fs::perms(01777));
         write_file(cwd() / "home/private", "mine");
         ASSERT_EQ(::chown((cwd() / "home/private").c_str(), kNobody, kNobody), 0);
         fs::create_symlink(cwd() / "home/private", shared / ".quorvex");
         ASSERT_EQ(::lchown((shared / ".quorvex").c_str(), kOther, kOther), 0);
       },
       shared,
       {"start", "--intent", "i"},
       "Error: write .quorvex\n\nCaused by:\n    .quorvex belongs to another user (uid 4242); it "
       "is neither written through nor replaced\n"},
      {"the directory owner's binding in a shared directory",
       [&] {
         fs::create_directory(shared);
         fs::permissions(shared, fs::perms(01777));
         write_file(shared / ".quorvex", R"({"workspace":"ws_1"})");
         fs::permissions(shared / ".quorvex", fs::perms(0666));
       },
       shared,
       {"start", "--intent", "i"},
       "Error: write .quorvex\n\nCaused by:\n    .quorvex belongs to another user (uid 0); it is "
       "neither written through nor replaced\n"},
      {"the user's own write-protected binding, at start",
       [&] {
         fs::create_directory(own);
         ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
         write_file(own / ".quorvex", R"({"workspace":"ws_1"})");
         ASSERT_EQ(::chown((own / ".quorvex").c_str(), kNobody, kNobody), 0);
         fs::permissions(own / ".quorvex", fs::perms(0444));
       },
       own,
       {"start", "--intent", "i"},
       "Error: write " + (own / ".quorvex").string() + "\n\nCaused by:\n    " +
           (own / ".quorvex").string() + " is write-protected\n"},
      {"the user's own write-protected binding, at close",
       [&] {
         fs::create_directory(own);
         ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
         write_file(own / ".quorvex", R"({"workspace":"ws_1","task":"task_1"})");
         ASSERT_EQ(::chown((own / ".quorvex").c_str(), kNobody, kNobody), 0);
         fs::permissions(own / ".quorvex", fs::perms(0444));
       },
       own,
       {"close"},
       "Error: write " + (own / ".quorvex").string() + "\n\nCaused by:\n    " +
           (own / ".quorvex").string() + " is write-protected\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto r = task_as_nobody(c.dir, c.args);
    EXPECT_EQ(r.status, 1) << r;
    // A binding the search skipped is named in a warning first.
    EXPECT_THAT(r.err, ::testing::EndsWith(c.error));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(server.requests().empty());
    if (fs::exists(cwd() / "home/private")) {
      EXPECT_EQ(read_file(cwd() / "home/private"), "mine");
    }
    fs::remove_all(shared);
    fs::remove_all(own);
  }
  // The user's own writable binding: the task is made and bound.
  fs::create_directory(own);
  ASSERT_EQ(::chown(own.c_str(), kNobody, kNobody), 0);
  auto r = task_as_nobody(own, {"start", "--intent", "i"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(read_file(own / ".quorvex"), "{\n  \"task\": \"task_1\"\n}");
}

constexpr const char* kTasks = "/v1/workspaces/ws_1/tasks";
constexpr const char* kClose1 = "/v1/workspaces/ws_1/tasks/task_1/close";
constexpr const char* kClose2 = "/v1/workspaces/ws_1/tasks/task_2/close";

class TaskTest : public CliTest {
 protected:
  // The binding in the working directory as the commands name it.
  std::string binding_path() const {
    return (std::filesystem::canonical(cwd()) / ".quorvex").string();
  }

  // A command stopped by a signal: its arguments, the binding laid before it (none: no file),
  // which it must leave as it was, and the one line it prints.
  struct StopCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> binding;
    std::string line;
  };

  // Runs each case under each terminating signal, on the binding the case lays: `stopped` runs
  // the case's command and stops it by the signal where the test holds it, after its one request.
  // Each ends by that signal with the case's one line on standard error, nothing on standard
  // output, and the binding as it was (none: no file).
  template <class Stopped>
  void stop_each(std::span<const StopCase> cases, Stopped stopped) {
    const NoCoreDumps no_core_dumps;  // SIGQUIT would dump core
    for (const StopCase& c : cases) {
      for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(c.name + std::string(" ") + std::to_string(sig));
        fs::remove(cwd() / ".quorvex");
        if (c.binding) write_binding(*c.binding);
        const std::size_t requests = server.requests().size();
        const RunResult r = stopped(c, sig);
        EXPECT_EQ(r.status, 128 + sig) << r;
        EXPECT_EQ(r.err, c.line) << r;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(server.requests().size(), requests + 1);
        if (c.binding) {
          EXPECT_EQ(read_file(cwd() / ".quorvex"), *c.binding);
        } else {
          EXPECT_FALSE(fs::exists(cwd() / ".quorvex"));
        }
      }
    }
  }
};

// A terminating signal once the server has made or closed the task, before the binding is written
// (the test holds the command there), ends the command by that signal with one line naming the
// task, and what the binding still names.
TEST_F(TaskTest, AStopBeforeTheBindingIsWrittenNamesTheTask) {
  server.on("POST", kTasks, Reply::json(R"({"id":"task_\u00e9\u001b","intent":"i"})"));
  server.on("POST", kClose1, Reply::json(R"({"id":"task_1","closed":true})"));
  server.on("POST", kClose2, Reply::json(R"({"id":"task_2","closed":true})"));
  const fs::path fifo = cwd() / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  set_env("QUORVEX_TEST_TASK_BINDING_FIFO", fifo.string());
  const std::string bound = R"({"workspace":"ws_1","task":"task_1"})";
  const StopCase cases[] = {
      {"start",
       {"start", "--intent", "i"},
       std::nullopt,
       "stopped: task task_\xC3\xA9\xEF\xBF\xBD was created on the server, but it was not bound in "
       ".quorvex; set QUORVEX_TASK=task_\xC3\xA9\xEF\xBF\xBD to work under it, or close it with "
       "`quorvex task close --task task_\xC3\xA9\xEF\xBF\xBD`\n"},
      {"close of the bound task",
       {"close"},
       bound,
       "stopped: task task_1 was closed on the server, but the project binding was not cleared: " +
           binding_path() + " still names it\n"},
      {"close of another task",
       {"close", "--task", "task_2"},
       bound,
       "stopped: task task_2 was closed on the server, but the project binding was not cleared: " +
           binding_path() + " still names task task_1\n"},
      {"close where no task is bound",
       {"close", "--task", "task_2"},
       R"({"workspace":"ws_1"})",
       "stopped: task task_2 was closed on the server, but the project binding was not "
       "cleared\n"},
  };
  stop_each(cases, [&](const StopCase& c, int sig) {
    platform::fs::UniqueFd held;
    // The command has the answer and waits at the FIFO once a writer can open it without
    // waiting; holding it open keeps the command there.
    std::vector<std::string> args = {"task"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    return run_interrupted(with_conn({}, args, server.url()), sig, [&] {
      if (held.get() < 0)
        held = platform::fs::UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
      return held.get() >= 0;
    });
  });
  unset_env("QUORVEX_TEST_TASK_BINDING_FIFO");
}

// Output that cannot be written once the binding is written names the task and the binding: the
// task started, then closed again.
TEST_F(TaskTest, AnAnswerThatCannotBePrintedNamesTheTask) {
  server.on("POST", kTasks, Reply::json(R"({"id":"task_9"})"));
  server.on("POST", "/v1/workspaces/ws_1/tasks/task_9/close", Reply::json(R"({"id":"task_9"})"));
  set_stdout_file("/dev/full");
  auto r = run(with_conn({"task", "start", "--intent", "i"}, {}, server.url()));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "[task bound in .quorvex]\nError: task task_9 was created and bound in .quorvex, but "
            "the command did not finish\n\nCaused by:\n    0: write standard output\n    1: No "
            "space left on device\n");
  r = run(with_conn({"task", "close"}, {}, server.url()));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err, "[task binding cleared in " + binding_path() +
                       "]\nError: task task_9 was closed and the binding cleared in " +
                       binding_path() +
                       ", but the command did not finish\n\nCaused by:\n    0: write standard "
                       "output\n    1: No space left on device\n");
  EXPECT_FALSE(fs::exists(cwd() / ".quorvex"));
}

// A close the server accepted but whose answer cannot be read names the closed task and leaves the
// binding, which still names it, as it was.
TEST_F(TaskTest, AClosedTaskWhoseAnswerCannotBeReadIsNamed) {
  server.on("POST", kClose1, Reply::json(R"({"id":"task_1",)"));
  const std::string bound = R"({"workspace":"ws_1","task":"task_1"})";
  write_file(cwd() / ".quorvex", bound);
  auto r = run(with_conn({"task", "close"}, {}, server.url()));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, ::testing::StartsWith(
                         "Error: task task_1 was closed on the server, but its answer could not be "
                         "read and the project binding was not cleared: " +
                         binding_path() +
                         " still names it\n\nCaused by:\n    0: parse JSON response of POST " +
                         server.url() + kClose1 + "\n"));
  EXPECT_EQ(read_file(cwd() / ".quorvex"), bound);
  EXPECT_EQ(server.requests().size(), 1u);
}

// A start whose answer is lost once the request went out (the connection cut mid-answer or closed
// without one, a body that is not JSON, a 2xx answer without a task id) says that the server may
// hold a task and how to find it; a request that never reached the server says nothing of a task.
// Nothing is bound.
TEST_F(TaskTest, AStartWhoseAnswerIsLostSaysTheServerMayHoldATask) {
  constexpr const char* kFindIt =
      "`quorvex context` lists the open tasks, and `quorvex task close --task <id>` closes one";
  const std::string lost =
      "Error: the task's answer was lost: the server may hold a task made by this request, which "
      "was not bound in .quorvex; " +
      std::string(kFindIt) + "\n\nCaused by:\n    0: ";
  const std::string unread =
      "Error: the server made a task, but its id could not be read from the answer and it was not "
      "bound in .quorvex; " +
      std::string(kFindIt) + "\n\nCaused by:\n    ";
  enum class Fault { kCut, kClosed, kNotJson, kNoId, kRefused };
  struct Case {
    const char* name;
    Fault fault;
    std::string starts;  // the report up to the transport's own words
    std::string cause;   // in those words
  };
  const Case cases[] = {
      {"cut mid-answer", Fault::kCut,
       lost + "read body of POST {url}" + kTasks + "\n    1: ", "Transferred a partial file"},
      {"closed without an answer", Fault::kClosed,
       lost + "POST {url}" + kTasks + "\n    1: ", "Server returned nothing"},
      {"an answer that is not JSON", Fault::kNotJson,
       unread + "0: parse JSON response of POST {url}" + kTasks + "\n    1: ", ""},
      {"an answer without a task id", Fault::kNoId, unread + "task id in response\n", ""},
      {"a connection refused", Fault::kRefused,
       "Error: POST {url}" + std::string(kTasks) + "\n\nCaused by:\n    ", "Couldn't connect"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer raw(201, "application/json",
                  c.fault == Fault::kNotJson ? "<html>"
                  : c.fault == Fault::kNoId  ? R"({"intent":"i","task":{"id":"task_1"}})"
                                             : R"({"id":"task_1","intent":"i"})");
    if (c.fault == Fault::kCut) raw.cut_body_at(10);
    if (c.fault == Fault::kClosed) raw.answer_nothing(RawServer::Silence::kClose);
    const std::string url = c.fault == Fault::kRefused ? "http://127.0.0.1:1" : raw.url();
    auto r = run(with_conn({"task", "start", "--intent", "i"}, {}, url));
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "");
    std::string starts = c.starts;
    if (const auto at = starts.find("{url}"); at != std::string::npos) starts.replace(at, 5, url);
    EXPECT_THAT(r.err, ::testing::StartsWith(starts)) << r;
    EXPECT_THAT(r.err, ::testing::HasSubstr(c.cause)) << r;
    if (c.fault == Fault::kNoId) {
      EXPECT_EQ(r.err, starts);
    }
    if (c.fault == Fault::kRefused) {
      EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("may hold")));
    }
    const auto requests = raw.requests();
    ASSERT_EQ(requests.size(), c.fault == Fault::kRefused ? 0u : 1u);
    if (!requests.empty()) {
      EXPECT_THAT(requests[0],
                  ::testing::StartsWith("POST /v1/workspaces/ws_1/tasks HTTP/1.1\r\n"));
    }
    EXPECT_FALSE(std::filesystem::exists(cwd() / ".quorvex"));
  }
  // A close cut mid-answer names the task it may have closed, and leaves the binding naming it.
  const std::string bound = R"({"workspace":"ws_1","task":"task_1"})";
  write_file(cwd() / ".quorvex", bound);
  RawServer raw(200, "application/json", R"({"id":"task_1","closed":true})");
  raw.cut_body_at(10);
  auto r = run(with_conn({"task", "close"}, {}, raw.url()));
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err,
              ::testing::StartsWith(
                  "Error: the close's answer was lost: the server may have closed task "
                  "task_1, and the project binding was not cleared: " +
                  binding_path() + " still names it\n\nCaused by:\n    0: read body of POST " +
                  raw.url() + kClose1 + "\n    1: Transferred a partial file"))
      << r;
  EXPECT_EQ(raw.requests().size(), 1u);
  EXPECT_EQ(read_file(cwd() / ".quorvex"), bound);
}

// A stop while the answer is still arriving (the server holds it back after its first bytes) says
// what the server may hold: a task made by this request, and how to find it, or the task closed,
// and what the binding still names.
TEST_F(TaskTest, AStopWhileTheAnswerArrivesSaysWhatTheServerMayHold) {
  server.on("POST", kTasks, Reply::stalled_body(201, R"({"id":)"));
  server.on("POST", kClose1, Reply::stalled_body(200, R"({"id":)"));
  const std::string bound = R"({"workspace":"ws_1","task":"task_1"})";
  const StopCase cases[] = {
      {"start",
       {"task", "start", "--intent", "i"},
       std::nullopt,
       "stopped: the task's answer was still arriving: the server may hold a task made by this "
       "request, which was not bound in .quorvex; `quorvex context` lists the open tasks, and "
       "`quorvex task close --task <id>` closes one\n"},
      {"close",
       {"task", "close"},
       bound,
       "stopped: the close's answer was still arriving: the server may have closed task task_1, "
       "and the project binding was not cleared: " +
           binding_path() + " still names it\n"},
  };
  stop_each(cases, [&](const StopCase& c, int sig) {
    // The request has arrived, so the command is waiting for the rest of the answer.
    const std::size_t requests = server.requests().size();
    return run_interrupted(with_conn({}, c.args, server.url()), sig,
                           [&] { return server.requests().size() > requests; });
  });
}

// Running out of memory once the answer is in names the task, wherever it happens: the answer is
// an object whose members need an index to be printed, so caps from too small to read it to
// enough for everything cross the point where the answer is read but cannot be printed. The task
// id is taken from the answer's text before anything is built of it.
TEST_F(TaskTest, RunningOutOfMemoryAfterTheAnswerNamesTheTaskUnderAnAddressSpaceCap) {
  if (kProgramSanitized) GTEST_SKIP() << "a sanitized program cannot start under the cap";
  const std::string members = descending_members(std::size_t{24} << 20);
  server.on("POST", kTasks, Reply::json(R"({"id":"task_9","x":)" + members + "}"));
  server.on("POST", kClose1, Reply::json(R"({"id":"task_1","x":)" + members + "}"));
  set_stdout_file(cwd() / "out.txt");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> named;  // the reports that name the task
  };
  const Case cases[] = {
      {"start",
       {"task", "start", "--intent", "i"},
       {"Error: task task_9 was created on the server, but it could not be bound in .quorvex; set "
        "QUORVEX_TASK=task_9 to work under it, or close it with `quorvex task close --task "
        "task_9`\n\nCaused by:\n    out of memory\n",
        "Error: task task_9 was created and bound in .quorvex, but the command did not "
        "finish\n\nCaused by:\n    out of memory\n"}},
      {"close",
       {"task", "close"},
       {"Error: task task_1 was closed on the server, but the project binding could not be "
        "cleared: " +
            binding_path() + " still names it\n\nCaused by:\n    out of memory\n",
        "Error: task task_1 was closed and the binding cleared in " + binding_path() +
            ", but the command did not finish\n\nCaused by:\n    out of memory\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool named_seen = false;
    bool passed = false;
    for (uint64_t cap = 32; cap <= 512 && !passed; cap += 4) {
      SCOPED_TRACE(cap);
      fs::remove(cwd() / ".quorvex");
      if (std::string(c.name) == "close") write_binding(R"({"workspace":"ws_1","task":"task_1"})");
      set_address_space_mib(cap);
      auto r = run(with_conn({}, c.args, server.url()));
      set_address_space_mib(std::nullopt);
      if (r.status == 0) {
        passed = true;
        continue;
      }
      EXPECT_EQ(r.status, 1) << r;
      // Before the answer is in there is no task to name; one that could not be read whole may
      // hold one; after it, the report names it.
      if (r.err.starts_with("Error: POST ")) continue;
      if (r.err.starts_with("Error: the task's answer was lost: ") ||
          r.err.starts_with("Error: the server made a task, but its id could not be read ") ||
          r.err.starts_with("Error: the close's answer was lost: ")) {
        EXPECT_THAT(r.err, ::testing::HasSubstr("\n\nCaused by:\n    0: ")) << r;
        continue;
      }
      const std::size_t report = r.err.find("Error: ");
      ASSERT_NE(report, std::string::npos) << r;
      EXPECT_THAT(c.named, ::testing::Contains(r.err.substr(report))) << r;
      named_seen = true;
    }
    EXPECT_TRUE(named_seen) << "no cap fell between reading the answer and printing it";
    EXPECT_TRUE(passed) << "no cap was large enough";
  }
}

}  // namespace
}  // namespace quorvex::testing
