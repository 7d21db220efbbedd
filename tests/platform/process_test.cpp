#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace quorvex::platform::process {
namespace {

namespace fs = std::filesystem;

std::string sh(const std::string& script, ErrorOutput errors = ErrorOutput::kDiscard) {
  auto done = run({"sh", "-c", script}, {.error_output = errors});
  EXPECT_TRUE(done.has_value());
  return done ? done->output : std::string();
}

// Waits up to five seconds for a file that a detached child writes.
std::string wait_for_file(const fs::path& path) {
  for (int i = 0; i < 500 && !fs::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Process, RunCollectsOutputAndStatus) {
  auto done = run({"sh", "-c", "printf 'out\\n'; printf 'err\\n' >&2; exit 3"});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->output, "out\n");
  EXPECT_FALSE(done->success());
  EXPECT_EQ(done->describe(), "exit status 3");
  EXPECT_FALSE(done->truncated);

  EXPECT_EQ(sh("printf a; printf b >&2; printf c", ErrorOutput::kMerge), "abc");
  auto ok = run({"true"});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success());
  EXPECT_EQ(ok->describe(), "exit status 0");

  auto killed = run({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->success());
  EXPECT_EQ(killed->describe().rfind("killed by signal 9", 0), 0u) << killed->describe();
}

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  // A shell would expand, split or run these; as list elements they arrive verbatim.
  const std::string tricky[] = {"$(echo pwned)", "a b", "*", "; rm -rf /", "", "'\"\\"};
  std::vector<std::string> argv = {"printf", "%s\\n"};
  argv.insert(argv.end(), std::begin(tricky), std::end(tricky));
  auto done = run(argv);
  ASSERT_TRUE(done);
  std::string want;
  for (const auto& t : tricky) want += t + "\n";
  EXPECT_EQ(done->output, want);
}

TEST(Process, MissingProgramIsAStartFailure) {
  auto done = run({"quorvex-no-such-program-here"});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code(), ENOENT);
  auto detached = spawn_detached({"quorvex-no-such-program-here"});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error().code(), ENOENT);
  EXPECT_FALSE(run({}));
}

TEST(Process, OutputBeyondTheLimitIsReadAndDropped) {
  // 1 MiB is far beyond a pipe's buffer: the child would block if the rest were not drained.
  auto done = run({"head", "-c", "1048576", "/dev/zero"}, {.max_output = 10});
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->success());
  EXPECT_EQ(done->output.size(), 10u);
  EXPECT_TRUE(done->truncated);
}

TEST(Process, ChildGetsNullInputNoStrayDescriptorsAndDefaultSignals) {
  // An open descriptor of ours without close-on-exec must not reach the child.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  auto* previous = ::signal(SIGPIPE, SIG_IGN);
  std::string script = "readlink /proc/$$/fd/0; [ -e /proc/$$/fd/" + std::to_string(leaky) +
                       " ] && echo leaked || echo closed; grep -E '^Sig(Ign|Blk)' /proc/$$/status";
  std::string out = sh(script);
  ::signal(SIGPIPE, previous);
  ::close(leaky);
  EXPECT_EQ(out.substr(0, out.find('\n')), "/dev/null") << out;
  EXPECT_NE(out.find("closed\n"), std::string::npos) << out;
  // SIGPIPE is signal 13: bit 12 of the ignored mask, which is the "1" in ...1000.
  auto ign = out.find("SigIgn:");
  ASSERT_NE(ign, std::string::npos) << out;
  unsigned long long mask = std::stoull(out.substr(ign + 7), nullptr, 16);
  EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << out;
  auto blk = out.find("SigBlk:");
  ASSERT_NE(blk, std::string::npos) << out;
  EXPECT_EQ(std::stoull(out.substr(blk + 7), nullptr, 16), 0u) << out;
}

TEST(Process, DetachedChildRunsOnItsOwnWithNullStdio) {
  fs::path dir = fs::temp_directory_path() / ("qx-process-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  fs::path report = dir / "report";
  // The script reports its standard streams, whether our stray descriptor arrived, and whether
  // it leads a session of its own (session id == its pid), then renames the report into place.
  std::string script =
      "s=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$s\" > \"$1.tmp\"; "
      "[ -e /proc/$$/fd/" +
      std::to_string(leaky) +
      " ] && echo leaked >> \"$1.tmp\" || echo closed >> \"$1.tmp\"; "
      "sid=$(cut -d' ' -f6 /proc/$$/stat); [ \"$sid\" = \"$$\" ] && echo leader >> \"$1.tmp\"; "
      "mv \"$1.tmp\" \"$1\"";
  auto started = spawn_detached({"sh", "-c", script, "sh", report.string()});
  ::close(leaky);
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(wait_for_file(report), "/dev/null\n/dev/null\n/dev/null\nclosed\nleader\n");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quorvex::platform::process
