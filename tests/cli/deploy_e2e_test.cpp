// `quorvex deploy` end to end: the real binary drives fake `kubectl` and `docker` programs on
// PATH, which record their arguments and answer from a scenario.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "support/fake_tool.hpp"
#include "support/run_cli.hpp"

namespace quorvex::testing {
namespace {

using Args = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Checks what the deploy subcommands send to each backend and what they print back, by comparing
// the tools' recorded argument lists, standard output, standard error and exit status with exact
// values. The fixture puts both fakes in one directory and makes that directory the whole PATH, so
// a run can find no other copy of either tool. A test sets a reply before the run that should
// receive it, and reads the calls afterwards. Recorded calls add up over a test, so later checks
// index past earlier runs or count the total.
class DeployTest : public CliTest {
 protected:
  DeployTest() : kubectl(bin_.path(), "kubectl"), docker(bin_.path(), "docker") {
    set_env("PATH", bin_.path().string());
  }

  // Prepends the arguments every compose call shares, so a test lists only what differs. The path
  // is fixed, so it matches only runs given `--compose-file stack/compose.yml`.
  static Args compose(Args rest) {
    Args all = {"compose", "-f", "stack/compose.yml"};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
  }

  // Must stay declared before the two fakes: members are initialised in declaration order, and
  // both constructors use its path.
  TempDir bin_;
  FakeTool kubectl;
  FakeTool docker;
};

TEST_F(DeployTest, ApplyOnKubernetes) {
  auto r = run({"deploy", "apply", "--name", "api", "--image", "repo/api:1", "--backend", "k8s",
                "--compose-file", "ignored.yml"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_EQ(r.err, "");
  // Without --replicas it scales to 1; without --namespace the value is an empty argument.
  EXPECT_THAT(kubectl.calls(), ElementsAre(Args{"set", "image", "deployment/api", "api=repo/api:1",
                                                "--namespace", ""},
                                           Args{"scale", "deployment/api", "--replicas=1"}));
  EXPECT_THAT(docker.calls(), IsEmpty());

  // An explicit 0 has to reach kubectl as `--replicas=0` and not fall back to the default of 1.
  // The first run left calls 0 and 1, so this one's are at 2 and 3.
  r = run({"deploy", "apply", "--name", "api", "--image", "repo/api:2", "--replicas", "0",
           "--namespace", "prod", "--backend", "k8s"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(kubectl.calls().at(2), ElementsAre("set", "image", "deployment/api", "api=repo/api:2",
                                                 "--namespace", "prod"));
  // The scale step follows the image into the namespace it was set in.
  EXPECT_THAT(kubectl.calls().at(3),
              ElementsAre("scale", "deployment/api", "--replicas=0", "--namespace", "prod"));
}

// On compose, apply and scale both become the same `up -d` command, naming the service twice: once
// in `--scale` and once as the only service to bring up. The image and namespace given to apply
// appear nowhere in the docker arguments.
TEST_F(DeployTest, ApplyAndScaleOnCompose) {
  auto r =
      run({"deploy", "apply", "--name", "web", "--image", "any", "--replicas", "3", "--namespace",
           "ignored", "--backend", "local", "--compose-file", "stack/compose.yml"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "ok\n");
  // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value, and must come through without
  // wrapping or turning negative.
  r = run({"deploy", "scale", "--name", "web", "--replicas", "4294967295", "--backend", "local",
           "--compose-file", "stack/compose.yml"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "ok\n");
  EXPECT_THAT(docker.calls(), ElementsAre(compose({"up", "-d", "--scale=web=3", "web"}),
                                          compose({"up", "-d", "--scale=web=4294967295", "web"})));
  EXPECT_THAT(kubectl.calls(), IsEmpty());
}

TEST_F(DeployTest, ScaleAndLogsOnKubernetes) {
  auto r = run({"deploy", "scale", "--name", "api", "--replicas", "5", "--backend", "k8s"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "ok\n");
  // One reply covers several line rules: `\r\n` becomes `\n`, the blank line and the indentation
  // stay, and the unfinished last line gains a newline. What a successful tool writes to standard
  // error is not passed on.
  kubectl.reply({.out = "first\r\n\n  indented\nlast without end", .err = "noise"});
  r = run({"deploy", "logs", "--name", "api", "--backend", "k8s"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "first\n\n  indented\nlast without end\n");
  EXPECT_EQ(r.err, "");
  kubectl.reply({});
  r = run({"deploy", "logs", "--name", "api", "--lines", "0", "--backend", "k8s"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(kubectl.calls(), ElementsAre(Args{"scale", "deployment/api", "--replicas=5"},
                                           Args{"logs", "deployment/api", "--tail=100"},
                                           Args{"logs", "deployment/api", "--tail=0"}));
}

TEST_F(DeployTest, LogsOnCompose) {
  docker.reply({.out = "web-1  | started\nweb-1  | ready\n"});
  auto r = run({"deploy", "logs", "--name", "web", "--lines", "2", "--backend", "local",
                "--compose-file", "stack/compose.yml"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.out, "web-1  | started\nweb-1  | ready\n");
  EXPECT_THAT(docker.calls(), ElementsAre(compose({"logs", "--tail=2", "web"})));
}

// A UTC time whose fraction is absent or has exactly 3, 6 or 9 digits: `05Z` and `05.123Z` match
// as seconds, `05.12Z` does not. The clock value can't be predicted, so only its shape is checked.
const char* const kTimestamp = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.(\d{3}|\d{6}|\d{9}))?Z)";

TEST_F(DeployTest, StatusOnKubernetesPrintsTheRecordInFieldOrder) {
  kubectl.reply({.out = R"({"spec":{"replicas":3,"template":{"spec":{"containers":[
      {"image":"repo/\"api\":1 \u00e9"}]}}},"status":{"readyReplicas":2}})"});
  auto r = run(
      {"deploy", "status", "--name", "api", "--backend", "k8s", "--compose-file", "ignored.yml"});
  ASSERT_EQ(r.status, 0) << r;
  EXPECT_THAT(kubectl.calls(), ElementsAre(Args{"get", "deployment", "api", "-o", "json"}));
  EXPECT_THAT(docker.calls(), IsEmpty());
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(r.out, m,
                       std::regex("\\{\n"
                                  "  \"name\": \"api\",\n"
                                  "  \"ready_replicas\": 2,\n"
                                  "  \"desired_replicas\": 3,\n"
                                  "  \"current_image\": \"repo/\\\\\"api\\\\\":1 \xC3\xA9\",\n"
                                  "  \"last_observed_at\": \"" +
                                  std::string(kTimestamp) + "\"\n\\}\n")))
      << r.out;
}

TEST_F(DeployTest, StatusOnComposeWithoutImageOrNotRunning) {
  struct Case {
    const char* answer;
    // Expected for both the ready and the desired count; a running container gives 1 and 1, an
    // exited one 0 and 0.
    int replicas;
  } cases[] = {
      {"{\"State\":\"running\"}\n", 1},
      {"{\"State\":\"exited\"}\n", 0},
      {"[]\n", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    docker.reply({.out = c.answer});
    auto r = run({"deploy", "status", "--name", "web", "--backend", "local", "--compose-file",
                  "stack/compose.yml"});
    ASSERT_EQ(r.status, 0) << r;
    // An absent image is printed as null, never left out.
    std::string want =
        "\\{\n  \"name\": \"web\",\n  \"ready_replicas\": " + std::to_string(c.replicas) +
        ",\n  \"desired_replicas\": " + std::to_string(c.replicas) +
        ",\n  \"current_image\": null,\n  \"last_observed_at\": \"" + kTimestamp + "\"\n\\}\n";
    EXPECT_TRUE(std::regex_match(r.out, std::regex(want))) << c.answer << "\n" << r.out;
  }
  // Four cases and four calls, so each status run asks docker exactly once, even when the answer
  // is empty.
  EXPECT_EQ(docker.calls().size(), 4u);
  EXPECT_THAT(docker.calls().at(0),
              ElementsAre("compose", "-f", "stack/compose.yml", "ps", "web", "--format", "json"));
}

TEST_F(DeployTest, FailuresPrintTheSubcommandWordAndTheCause) {
  // The reply matters only for cases that get as far as a tool. The expected text begins with the
  // subcommand word, except that apply reports `deploy`, and the missing compose file is reported
  // with no word or cause list.
  struct Case {
    Args args;
    ToolReply reply;
    std::string err;
  } cases[] = {
      {{"apply", "--name", " ", "--image", "x", "--backend", "k8s"},
       {},
       "Error: deploy\n\nCaused by:\n    invalid deployment spec: name must not be empty\n"},
      {{"apply", "--name", "api", "--image", "", "--backend", "local", "--compose-file", "c.yml"},
       {},
       "Error: deploy\n\nCaused by:\n    invalid deployment spec: image must not be empty\n"},
      {{"status", "--name=-oyaml", "--backend", "k8s"},
       {},
       "Error: status\n\nCaused by:\n    invalid deployment spec: name must not start with "
       "\"-\"\n"},
      {{"apply", "--name", "api", "--image", "repo/api:1", "--backend", "k8s"},
       {.err = "error: deployments.apps \"api\" not found\n", .code = 1},
       "Error: deploy\n\nCaused by:\n    backend `k8s` failed: kubectl set image failed: error: "
       "deployments.apps \"api\" not found\n"},
      {{"scale", "--name", "api", "--replicas", "2", "--backend", "k8s"},
       {.err = "Forbidden\n", .code = 1},
       "Error: scale\n\nCaused by:\n    backend `k8s` failed: kubectl [\"scale\", "
       "\"deployment/api\", \"--replicas=2\"] exited exit status: 1: Forbidden\n"},
      {{"logs", "--name", "web", "--backend", "local", "--compose-file", "c.yml"},
       {.err = "killed", .signal = SIGKILL},
       "Error: logs\n\nCaused by:\n    backend `local` failed: docker compose [\"logs\", "
       "\"--tail=100\", \"web\"] exited signal: 9 (SIGKILL): killed\n"},
      {{"status", "--name", "api", "--backend", "k8s"},
       {.out = "No resources found in default namespace.\n"},
       "Error: status\n\nCaused by:\n    backend `k8s` failed: decode kubectl json: expected "
       "value at line 1 column 1\n"},
      {{"logs", "--name", "web", "--backend", "local"},
       {},
       "Error: --backend local requires --compose-file pointing at a docker-compose.yml\n"},
  };
  for (const auto& c : cases) {
    // Both fakes get the same reply, since the case's own arguments decide which backend runs.
    kubectl.reply(c.reply);
    docker.reply(c.reply);
    Args args = {"deploy"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << r;
    EXPECT_EQ(r.out, "") << r;
    // Compares the whole text, so the tool's message must end in one newline whether it came with
    // one (`Forbidden\n`) or without (`killed`).
    EXPECT_EQ(r.err, c.err) << r;
  }
  // The refusals above happen before any tool starts.
  EXPECT_EQ(kubectl.calls().size(), 3u);
  EXPECT_EQ(docker.calls().size(), 1u);
}

TEST_F(DeployTest, MissingToolAndUsageErrors) {
  // Moves PATH away from the fakes' directory, so neither tool can be found.
  set_env("PATH", cwd().string());
  auto r = run({"deploy", "status", "--name", "api", "--backend", "k8s"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: status\n\nCaused by:\n    backend `k8s`: tool `kubectl` not found on PATH\n");
  r = run({"deploy", "scale", "--name", "web", "--replicas", "1", "--backend", "local",
           "--compose-file", "c.yml"});
  EXPECT_EQ(r.status, 1) << r;
  EXPECT_EQ(r.err,
            "Error: scale\n\nCaused by:\n    backend `local`: tool `docker` not found on PATH\n");

  // There but not runnable: the I/O error, shown again as the cause.
  TempDir denied;
  write_file(denied.path() / "kubectl", "#!/bin/sh\n");
  set_env("PATH", denied.path().string());
  r = run({"deploy", "logs", "--name", "api", "--backend", "k8s"});
  EXPECT_EQ(r.status, 1) << r;
  // Two causes are numbered from 0, whereas a single cause is printed without a number.
  EXPECT_EQ(r.err,
            "Error: logs\n\nCaused by:\n    0: io: Permission denied (os error 13)\n    1: "
            "Permission denied (os error 13)\n");

  // Brings the fakes back within reach, so that an empty call list at the end shows the arguments
  // were rejected before kubectl was started.
  set_env("PATH", bin_.path().string());
  // In turn: scale without `--replicas`, which has no default here as it does for apply; no
  // `--backend`; and a backend name in the wrong case. These exit with 2, unlike the 1 of a failed
  // deployment step.
  for (const Args& args : {Args{"deploy", "scale", "--name", "api", "--backend", "k8s"},
                           Args{"deploy", "status", "--name", "api"},
                           Args{"deploy", "status", "--name", "api", "--backend", "K8S"}}) {
    r = run(args);
    EXPECT_EQ(r.status, 2) << r;
    EXPECT_EQ(r.out, "") << r;
  }
  EXPECT_THAT(kubectl.calls(), IsEmpty());
}

}  // namespace
}  // namespace quorvex::testing
