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

TEST(Process, ExitStatusInWords) {
  // Wait statuses as the kernel encodes them: exit code in the second byte, the signal in the
  // low seven bits, 0x80 for a core dump.
  struct Case {
    int wait_status;
    const char* text;
  } cases[] = {
      {0, "exit status: 0"},
      {3 << 8, "exit status: 3"},
      {255 << 8, "exit status: 255"},
      {SIGKILL, "signal: 9 (SIGKILL)"},
      {SIGTERM, "signal: 15 (SIGTERM)"},
      {SIGSEGV | 0x80, "signal: 11 (SIGSEGV) (core dumped)"},
      {SIGRTMIN + 1, nullptr},  // no conventional name: the number alone
  };
  for (const auto& c : cases) {
    Finished f;
    f.wait_status = c.wait_status;
    std::string want = c.text != nullptr ? c.text : "signal: " + std::to_string(SIGRTMIN + 1);
    EXPECT_EQ(f.exit_status(), want);
  }
  auto killed = run({"sh", "-c", "kill -9 $$"});
  ASSERT_TRUE(killed);
  EXPECT_EQ(killed->exit_status(), "signal: 9 (SIGKILL)");
  auto failed = run({"sh", "-c", "exit 7"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->exit_status(), "exit status: 7");
}

TEST(Process, BothStreamsCapturedApartWithoutDeadlock) {
  // Each stream gets far more than a pipe holds, the error stream first: reading one stream to
  // its end before the other would leave the child blocked forever.
  auto done = run({"sh", "-c",
                   "head -c 1048576 /dev/zero | tr '\\0' e >&2; head -c 1048576 /dev/zero | tr "
                   "'\\0' o; printf tail >&2"},
                  {.error_output = ErrorOutput::kCapture});
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_TRUE(done->success());
  EXPECT_EQ(done->output, std::string(1048576, 'o'));
  EXPECT_EQ(done->error_text, std::string(1048576, 'e') + "tail");
  EXPECT_FALSE(done->truncated);

  // The cap holds for each stream; the rest is drained and dropped.
  auto capped = run({"sh", "-c", "head -c 300000 /dev/zero >&2; printf abc"},
                    {.error_output = ErrorOutput::kCapture, .max_output = 4});
  ASSERT_TRUE(capped);
  EXPECT_EQ(capped->output, "abc");
  EXPECT_EQ(capped->error_text.size(), 4u);
  EXPECT_TRUE(capped->truncated);
}

TEST(Process, OutputSinkSeesEveryByteInOrder) {
  std::string seen;
  int calls = 0;
  auto done =
      run({"sh", "-c", "seq 1 200000; echo err >&2"}, {.error_output = ErrorOutput::kCapture,
                                                       .max_output = 100,
                                                       .output_sink = [&](std::string_view piece) {
                                                         seen.append(piece);
                                                         ++calls;
                                                       }});
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->output.empty());
  EXPECT_EQ(done->error_text, "err\n");
  std::string want;
  for (int i = 1; i <= 200000; ++i) want += std::to_string(i) + "\n";
  EXPECT_EQ(seen, want);
  EXPECT_GT(calls, 1);
}

TEST(Process, EnvironmentChangesApplyOverOursOrOverNothing) {
  ::setenv("QX_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("QX_PROCESS_TEST_DROP", "dropped", 1);
  ::setenv("QX_PROCESS_TEST_SET", "old", 1);
  const std::string show =
      "printf '%s|%s|%s|%s\n' \"${QX_PROCESS_TEST_KEEP-unset}\" \"${QX_PROCESS_TEST_DROP-unset}\" "
      "\"${QX_PROCESS_TEST_SET-unset}\" \"${QX_PROCESS_TEST_NEW-unset}\"";
  auto changed = run({"sh", "-c", show}, {.env_changes = {{"QX_PROCESS_TEST_DROP", std::nullopt},
                                                          {"QX_PROCESS_TEST_SET", "new value"},
                                                          {"QX_PROCESS_TEST_NEW", "a=b"}}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->output, "kept|unset|new value|a=b\n");
  // A later change of the same name wins; a name that is only a prefix of another is not touched.
  auto later = run({"sh", "-c", show}, {.env_changes = {{"QX_PROCESS_TEST", "x"},
                                                        {"QX_PROCESS_TEST_SET", "1"},
                                                        {"QX_PROCESS_TEST_SET", "2"}}});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->output, "kept|dropped|2|unset\n");
  // From nothing: the program is still found on our PATH, and sees only what was given.
  auto clean = run({"sh", "-c", "env"}, {.env_changes = {{"ONLY", "this"}}, .clear_env = true});
  ::unsetenv("QX_PROCESS_TEST_KEEP");
  ::unsetenv("QX_PROCESS_TEST_DROP");
  ::unsetenv("QX_PROCESS_TEST_SET");
  ASSERT_TRUE(clean) << clean.error().message();
  EXPECT_NE(clean->output.find("ONLY=this\n"), std::string::npos) << clean->output;
  EXPECT_EQ(clean->output.find("QX_PROCESS_TEST"), std::string::npos) << clean->output;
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
                       " ] && echo leaked || echo closed; "
                       // Read with builtins only: while the shell forks a command it blocks
                       // every signal for a moment, which a forked grep would see.
                       "while IFS= read -r l; do case $l in SigIgn:*|SigBlk:*) echo \"$l\";; esac; "
                       "done < /proc/$$/status";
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
