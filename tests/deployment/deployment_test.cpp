// The deployment backends against fake `kubectl` and `docker` programs on PATH: the exact
// argument lists, how answers are read, and every failure text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "deployment/k8s.hpp"
#include "deployment/local.hpp"
#include "support/fake_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::deployment {
namespace {

using Args = std::vector<std::string>;
using ::testing::ElementsAre;
using testing::FakeTool;
using testing::ToolReply;

// Fixture that points PATH at one temporary directory holding only the two fakes, so neither
// backend can reach a real kubectl or docker. Tests script a fake with reply or reply_to, call a
// backend, then read the recorded argument lists through calls().
class BackendTest : public ::testing::Test {
 protected:
  BackendTest() : kubectl_(bin_.path(), "kubectl"), docker_(bin_.path(), "docker") {
    env_.set("PATH", bin_.path().string());
  }

  // Declared before the fakes because the constructor hands its path to both, and members are
  // built in declaration order. Moved below them, it would be read before it exists.
  testing::TempDir bin_;
  testing::ScopedEnv env_;
  FakeTool kubectl_;
  FakeTool docker_;
  K8sDeployment k8s_;
  // The path is expected unchanged after `-f` in each docker call. No test here creates the file,
  // since the fake docker stands in for compose.
  LocalDeployment local_{"deploy/compose.yml"};
};

// Four operations give five calls, because deploy runs `set image` and then `scale`. ElementsAre
// checks both the count and the order.
TEST_F(BackendTest, KubernetesCommandLines) {
  ASSERT_TRUE(k8s_.deploy({"api", "repo/api:1", 3, std::nullopt}));
  ASSERT_TRUE(k8s_.scale("api", 0));
  kubectl_.reply({.out = "one\n"});
  ASSERT_TRUE(k8s_.logs("api", 100));
  // status parses the output as JSON and treats empty output as an error, so a bare object is set
  // up here. Its missing fields read as zero counts and no image.
  kubectl_.reply({.out = "{}"});
  ASSERT_TRUE(k8s_.status("api"));
  EXPECT_THAT(kubectl_.calls(),
              ElementsAre(
                  // Without a namespace `--namespace` still comes, with an empty value.
                  Args{"set", "image", "deployment/api", "api=repo/api:1", "--namespace", ""},
                  Args{"scale", "deployment/api", "--replicas=3"},
                  Args{"scale", "deployment/api", "--replicas=0"},
                  Args{"logs", "deployment/api", "--tail=100"},
                  Args{"get", "deployment", "api", "-o", "json"}));
  EXPECT_TRUE(docker_.calls().empty());
}

// 4294967295 is the largest 32-bit replica count, and a signed conversion would print it as -1.
// Both steps must carry the namespace, or the scale could act on a deployment other than the one
// whose image was set.
TEST_F(BackendTest, KubernetesDeployScalesInTheNamespaceItSetTheImageIn) {
  ASSERT_TRUE(k8s_.deploy({"api", "repo/api:2", 4294967295u, "prod"}));
  EXPECT_THAT(
      kubectl_.calls(),
      ElementsAre(Args{"set", "image", "deployment/api", "api=repo/api:2", "--namespace", "prod"},
                  Args{"scale", "deployment/api", "--replicas=4294967295", "--namespace", "prod"}));
}

TEST_F(BackendTest, ComposeCommandLines) {
  // The image only has to be there: the compose file decides what runs.
  ASSERT_TRUE(local_.deploy({"web", "ignored:tag", 2, "ignored-namespace"}));
  // For compose, scaling is the same `up -d --scale` command that deploy runs, so only the count
  // differs between the first two expected calls.
  ASSERT_TRUE(local_.scale("web", 5));
  // Empty output is enough for the two calls below: it splits into no log lines, and compose
  // status reads it as zero replicas instead of failing.
  docker_.reply({.out = ""});
  ASSERT_TRUE(local_.logs("web", 7));
  ASSERT_TRUE(local_.status("web"));
  const Args file = {"compose", "-f", "deploy/compose.yml"};
  auto with = [&](Args rest) {
    Args all = file;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  };
  EXPECT_THAT(docker_.calls(), ElementsAre(with({"up", "-d", "--scale=web=2", "web"}),
                                           with({"up", "-d", "--scale=web=5", "web"}),
                                           with({"logs", "--tail=7", "web"}),
                                           with({"ps", "web", "--format", "json"})));
  EXPECT_TRUE(kubectl_.calls().empty());
}

// The name mixes a space, a semicolon, a command substitution, a glob, a newline and both quote
// marks. A shell would split or expand it, so finding it whole in one argument shows that none was
// involved.
TEST_F(BackendTest, ArgumentsPassLiterallyWithoutAShell) {
  const std::string name = "a b;$(touch pwned)*\n'\"";
  ASSERT_TRUE(k8s_.scale(name, 1));
  ASSERT_TRUE(local_.scale(name, 1));
  EXPECT_EQ(kubectl_.calls().at(0).at(1), "deployment/" + name);
  // Index 5 follows from the prefix: compose, -f, the file, up and -d take 0 to 4, then come the
  // scale option and the service name.
  EXPECT_EQ(docker_.calls().at(0).at(5), "--scale=" + name + "=1");
  EXPECT_EQ(docker_.calls().at(0).at(6), name);
  // Had the substitution in the name been run, `touch` would have left this file in the working
  // directory.
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// The cases fix the order of the checks: blank name, blank image, then a leading dash. So "-n"
// with an empty image reports the image, and a name of only blanks counts as empty.
TEST_F(BackendTest, SpecsAndNamesRefusedBeforeAnyToolStarts) {
  struct Case {
    DeploymentSpec spec;
    const char* message;
  } cases[] = {
      {{"  \t", "img", 1, std::nullopt}, "invalid deployment spec: name must not be empty"},
      {{"", "", 1, std::nullopt}, "invalid deployment spec: name must not be empty"},
      {{"api", " ", 1, std::nullopt}, "invalid deployment spec: image must not be empty"},
      // An option-looking name or image is refused; the blank checks come first.
      {{"-n", "img", 1, std::nullopt}, "invalid deployment spec: name must not start with \"-\""},
      {{"-n", "", 1, std::nullopt}, "invalid deployment spec: image must not be empty"},
      {{"api", "--kubeconfig=/x", 1, std::nullopt},
       "invalid deployment spec: image must not start with \"-\""},
  };
  for (const auto& c : cases) {
    // The casts give both list elements one type. Without them the range-for could not deduce an
    // initializer list from two different pointer types.
    for (const Deployment* backend :
         {static_cast<const Deployment*>(&k8s_), static_cast<const Deployment*>(&local_)}) {
      auto r = backend->deploy(c.spec);
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error().kind(), DeploymentError::Kind::kInvalidSpec);
      EXPECT_EQ(r.error().message(), c.message);
      // A refused spec has no underlying error, so the cause list stays empty, unlike the I/O
      // failure in MissingAndUnstartableTools.
      EXPECT_TRUE(r.error().causes().empty());
    }
  }
  // The other operations take a name alone; a leading "-" is refused there too, while a name
  // that only contains one, or starts with a blank, passes as it is.
  const char* dash = "invalid deployment spec: name must not start with \"-\"";
  for (const Deployment* backend :
       {static_cast<const Deployment*>(&k8s_), static_cast<const Deployment*>(&local_)}) {
    EXPECT_EQ(backend->status("-o").error().message(), dash);
    EXPECT_EQ(backend->scale("--all", 1).error().message(), dash);
    EXPECT_EQ(backend->logs("-f", 1).error().message(), dash);
  }
  // These checks must come before the accepted scale calls below, which do reach kubectl. They
  // cover all the refusals above, for both backends.
  EXPECT_TRUE(kubectl_.calls().empty());
  EXPECT_TRUE(docker_.calls().empty());
  ASSERT_TRUE(k8s_.scale(" -x", 1));
  ASSERT_TRUE(k8s_.scale("a-b", 1));
  EXPECT_EQ(kubectl_.calls().size(), 2u);
}

// Each reply is played to both backends, and the text is built from the quoted arguments, the exit
// status or signal, and stderr with its outer whitespace trimmed. Stdout is left out, inner line
// breaks stay, and the invalid byte 0xFF becomes the replacement character EF BF BD. With empty
// stderr the text still ends in ": ".
TEST_F(BackendTest, FailedToolGivesArgumentsStatusAndTrimmedErrors) {
  struct Case {
    ToolReply reply;
    std::string k8s_detail;
    // Here the arguments start at `up`: the text says `docker compose` and leaves out `-f` and the
    // file path, although both were passed to the program.
    std::string local_detail;
  } cases[] = {
      {{.err = "boom\n", .code = 1},
       R"(kubectl ["scale", "deployment/api", "--replicas=2"] exited exit status: 1: boom)",
       R"(docker compose ["up", "-d", "--scale=api=2", "api"] exited exit status: 1: boom)"},
      {{.out = "partial output", .err = "  \n\tmulti\nline \xff error \n\n", .code = 42},
       "kubectl [\"scale\", \"deployment/api\", \"--replicas=2\"] exited exit status: 42: "
       "multi\nline \xEF\xBF\xBD error",
       "docker compose [\"up\", \"-d\", \"--scale=api=2\", \"api\"] exited exit status: 42: "
       "multi\nline \xEF\xBF\xBD error"},
      {{.err = "dying", .signal = SIGKILL},
       R"(kubectl ["scale", "deployment/api", "--replicas=2"] exited signal: 9 (SIGKILL): dying)",
       R"(docker compose ["up", "-d", "--scale=api=2", "api"] exited signal: 9 (SIGKILL): dying)"},
      {{.code = 3},
       R"(kubectl ["scale", "deployment/api", "--replicas=2"] exited exit status: 3: )",
       R"(docker compose ["up", "-d", "--scale=api=2", "api"] exited exit status: 3: )"},
  };
  for (const auto& c : cases) {
    kubectl_.reply(c.reply);
    docker_.reply(c.reply);
    auto k = k8s_.scale("api", 2);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().kind(), DeploymentError::Kind::kBackend);
    EXPECT_EQ(k.error().message(), "backend `k8s` failed: " + c.k8s_detail);
    auto l = local_.scale("api", 2);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().message(), "backend `local` failed: " + c.local_detail);
  }
}

TEST_F(BackendTest, ArgumentListQuotesEscapes) {
  kubectl_.reply({.err = "no", .code = 1});
  auto r = k8s_.logs("a\"b\\c\td\x01\x7f\xc3\xa9'", 5);
  ASSERT_FALSE(r);
  // detail() is the bare text, without the "backend `k8s` failed: " prefix that message() puts
  // before it.
  EXPECT_EQ(r.error().detail(),
            "kubectl [\"logs\", \"deployment/a\\\"b\\\\c\\td\\u{1}\\u{7f}\xc3\xa9'\", "
            "\"--tail=5\"] exited exit status: 1: no");
  EXPECT_EQ(quote_arguments({}), "[]");
  // The second literal is converted from a C string, which ends at the NUL, so the x is lost
  // before quoting and only \n\r remains.
  EXPECT_EQ(quote_arguments({"", "\n\r\0x"}), "[\"\", \"\\n\\r\"]");
  EXPECT_EQ(quote_text(std::string("\0\x1b\xc2\x85", 4)), "\"\\0\\u{1b}\\u{85}\"");
}

// A failed `set image` has its own wording, with the trimmed stderr but no argument list or exit
// status. A failed scale inside deploy uses the general form.
TEST_F(BackendTest, KubernetesSetImageFailureNamesTheStepAndStopsThere) {
  kubectl_.reply_to(1, {.out = "ignored", .err = "\n  image not found  \n", .code = 1});
  auto r = k8s_.deploy({"api", "repo/api:9", 2, std::nullopt});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "backend `k8s` failed: kubectl set image failed: image not found");
  // One call in total means the scale was not started once the image step had failed.
  EXPECT_EQ(kubectl_.calls().size(), 1u);

  // A failing scale step after a good `set image` reports the scale step; nothing is undone.
  kubectl_.reply_to(3, {.err = "forbidden", .code = 1});
  // Calls are numbered over the life of the fake. The first deploy used number 1, so this one's
  // `set image` is 2 and its scale is 3, the one told to fail.
  auto s = k8s_.deploy({"api", "repo/api:9", 2, "ns"});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(),
            "backend `k8s` failed: kubectl [\"scale\", \"deployment/api\", \"--replicas=2\", "
            "\"--namespace\", \"ns\"] exited exit status: 1: forbidden");
  EXPECT_EQ(kubectl_.calls().size(), 3u);
}

// Does not use the BackendTest fixture, because that puts both fakes on PATH. Here the directory
// starts empty, so the lookup itself has to fail.
TEST(Backend, MissingAndUnstartableTools) {
  testing::TempDir bin;
  testing::ScopedEnv env;
  env.set("PATH", bin.path().string());
  K8sDeployment k8s;
  LocalDeployment local("c.yml");
  auto k = k8s.status("api");
  ASSERT_FALSE(k);
  EXPECT_EQ(k.error().kind(), DeploymentError::Kind::kToolMissing);
  EXPECT_EQ(k.error().message(), "backend `k8s`: tool `kubectl` not found on PATH");
  EXPECT_TRUE(k.error().causes().empty());
  auto set_image = k8s.deploy({"api", "img", 1, std::nullopt});
  // A missing tool keeps its own message even in the first step of deploy; it is not reworded as a
  // failed `set image`.
  EXPECT_EQ(set_image.error().message(), "backend `k8s`: tool `kubectl` not found on PATH");
  auto l = local.logs("api", 1);
  EXPECT_EQ(l.error().message(), "backend `local`: tool `docker` not found on PATH");

  // A program that is there but may not be run is an I/O failure; its message comes twice.
  testing::write_file(bin.path() / "kubectl", "#!/bin/sh\n");
  ::chmod((bin.path() / "kubectl").c_str(), 0644);
  // Mode 0644 has no execute bit, so starting the file fails with error 13. That is kept apart
  // from kToolMissing because the name was found on PATH.
  auto denied = k8s.scale("api", 1);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), DeploymentError::Kind::kIo);
  EXPECT_EQ(denied.error().message(), "io: Permission denied (os error 13)");
  EXPECT_THAT(denied.error().causes(), ElementsAre("Permission denied (os error 13)"));
}

// Status is lenient about shape once the JSON parses. Counts above the 32-bit range are clamped,
// so 4294967296 reads as 4294967295, while negative, fractional, text or null counts read as 0.
// The image comes from the first container only, and only if it is a string.
TEST_F(BackendTest, KubernetesStatusReadsCountsAndImage) {
  struct Case {
    const char* answer;
    std::uint32_t ready;
    std::uint32_t desired;
    std::optional<std::string> image;
  } cases[] = {
      {R"({"spec":{"replicas":3,"template":{"spec":{"containers":[{"image":"repo/api:1"},
          {"image":"side:2"}]}}},"status":{"readyReplicas":2}})",
       2, 3, "repo/api:1"},
      // A missing readyReplicas (nothing ready yet) is 0.
      {R"({"spec":{"replicas":1},"status":{}})", 0, 1, std::nullopt},
      {R"({"spec":{"replicas":4294967296},"status":{"readyReplicas":18446744073709551615}})",
       4294967295u, 4294967295u, std::nullopt},
      {R"({"spec":{"replicas":-1},"status":{"readyReplicas":1.5}})", 0, 0, std::nullopt},
      {R"({"spec":{"replicas":"3"},"status":{"readyReplicas":null}})", 0, 0, std::nullopt},
      {R"({"spec":[1],"status":7})", 0, 0, std::nullopt},
      {R"({"spec":{"template":{"spec":{"containers":[]}}}})", 0, 0, std::nullopt},
      {R"({"spec":{"template":{"spec":{"containers":[{"image":5}]}}}})", 0, 0, std::nullopt},
      {R"({"spec":{"template":{"spec":{"containers":{"image":"x"}}}}})", 0, 0, std::nullopt},
      {" \n[1, 2]\r\n\t", 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    kubectl_.reply({.out = c.answer});
    // The two readings bracket the call, which shows that last_observed_at is taken while status
    // runs and not read from the answer.
    auto before = platform::UtcDateTime::now();
    auto s = k8s_.status("api");
    auto after = platform::UtcDateTime::now();
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful result.
    ASSERT_TRUE(s) << c.answer << ": " << s.error().message();
    EXPECT_EQ(s->name, "api");
    EXPECT_EQ(s->ready_replicas, c.ready) << c.answer;
    EXPECT_EQ(s->desired_replicas, c.desired) << c.answer;
    EXPECT_EQ(s->current_image, c.image) << c.answer;
    EXPECT_LE(before, s->last_observed_at);
    EXPECT_LE(s->last_observed_at, after);
  }
}

// Only text that is not one JSON value is an error, in contrast to the odd shapes accepted above.
// In "{} {}" the space is skipped and the second brace, the fourth character, is the one reported.
TEST_F(BackendTest, KubernetesStatusRefusesUnreadableJson) {
  const char* answers[][2] = {
      {"", "decode kubectl json: EOF while parsing a value at line 1 column 0"},
      {"{} {}", "decode kubectl json: trailing characters at line 1 column 4"},
      {"No resources found.\n", "decode kubectl json: expected value at line 1 column 1"},
  };
  for (const auto& [answer, detail] : answers) {
    kubectl_.reply({.out = answer});
    auto s = k8s_.status("api");
    ASSERT_FALSE(s) << answer;
    EXPECT_EQ(s.error().message(), std::string("backend `k8s` failed: ") + detail);
  }
}

// Only the first output line counts, and State must be exactly "running" in lower case. An exited
// container still reports its image. A leading blank line, an array or plain text gives zero
// replicas and no image, not an error.
TEST_F(BackendTest, ComposeStatusIsRunningOrNot) {
  struct Case {
    const char* answer;
    std::uint32_t replicas;
    std::optional<std::string> image;
  } cases[] = {
      {"{\"State\":\"running\",\"Image\":\"web:1\"}\n{\"State\":\"exited\"}\n", 1, "web:1"},
      {"{\"State\":\"running\"}\r\n", 1, std::nullopt},
      {"{\"State\":\"exited\",\"Image\":\"web:1\"}", 0, "web:1"},
      {"{\"State\":\"Running\"}", 0, std::nullopt},
      {"[{\"State\":\"running\",\"Image\":\"web:1\"}]", 0, std::nullopt},
      {"", 0, std::nullopt},
      {"\n{\"State\":\"running\"}", 0, std::nullopt},
      {"not json", 0, std::nullopt},
      {"{\"State\":true,\"Image\":[\"x\"]}", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    docker_.reply({.out = c.answer});
    auto s = local_.status("web");
    ASSERT_TRUE(s) << c.answer;
    EXPECT_EQ(s->name, "web");
    EXPECT_EQ(s->ready_replicas, c.replicas) << c.answer;
    // Ready and desired are the same 0 or 1, so a service scaled to 5 would still show as 1.
    EXPECT_EQ(s->desired_replicas, c.replicas) << c.answer;
    EXPECT_EQ(s->current_image, c.image) << c.answer;
  }
}

// A newline ends a line and does not open another, so "a\nb\n" is two lines and "\n" is one empty
// line. A carriage return is dropped only before a newline, so the final "x\r" keeps its own.
TEST_F(BackendTest, LogsSplitIntoLines) {
  struct Case {
    const char* output;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n\r\nlast", {"a", "b", "", "last"}},
      {"  keeps blanks \t\n\nx\r", {"  keeps blanks \t", "", "x\r"}},
      {"bad \xff byte\n", {"bad \xEF\xBF\xBD byte"}},
  };
  for (const auto& c : cases) {
    kubectl_.reply({.out = c.output});
    docker_.reply({.out = c.output});
    for (const Deployment* backend :
         {static_cast<const Deployment*>(&k8s_), static_cast<const Deployment*>(&local_)}) {
      auto logs = backend->logs("api", 10);
      ASSERT_TRUE(logs);
      std::vector<std::string> got;
      for (const auto& l : *logs) {
        got.push_back(l.line);
        // Neither backend splits a time off the line, so the optional timestamp stays unset.
        EXPECT_FALSE(l.timestamp);
      }
      EXPECT_EQ(got, c.lines) << c.output;
    }
  }
}

TEST(Backend, DebugTexts) {
  EXPECT_EQ(K8sDeployment().debug_text(), "K8sDeployment");
  EXPECT_EQ(LocalDeployment("dir/my \"compose\".yml").debug_text(),
            "LocalDeployment { compose_file: \"dir/my \\\"compose\\\".yml\" }");
  // The debug form quotes and escapes the detail, so a line break shows as \n, while message()
  // carries it raw.
  EXPECT_EQ(DeploymentError::backend("k8s", "x\ny").debug_text(),
            "Backend { backend: \"k8s\", detail: \"x\\ny\" }");
  EXPECT_EQ(DeploymentError::tool_missing("local", "docker").debug_text(),
            "ToolMissing { backend: \"local\", tool: \"docker\" }");
  EXPECT_EQ(DeploymentError::invalid_spec("name must not be empty").debug_text(),
            "InvalidSpec { reason: \"name must not be empty\" }");
}

}  // namespace
}  // namespace quorvex::deployment
