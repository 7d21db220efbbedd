// `install`, `store`, `columnar`, `healthz`, `openapi` and `deploy`: command lines to records,
// refusals, and the texts of their help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/grammar/columnar.hpp"
#include "cli/grammar/deploy.hpp"
#include "cli/grammar/healthz.hpp"
#include "cli/grammar/install.hpp"
#include "cli/grammar/openapi.hpp"
#include "cli/grammar/store.hpp"
#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

const Env kDataDirEnv{{"QUORVEX_DATA_DIR", "/srv/data"}};
const Env kUrlEnv{{"QUORVEX_URL", "http://env:9"}};

TEST(InstallGrammar, CommandLinesYieldRecords) {
  using install::InstallArgs;
  expect_records<InstallArgs>({
      {{"install"}, {}, {}},
      {{"install", "--bin-dir", "/home/u/bin", "--no-build"},
       {},
       {.bin_dir = "/home/u/bin", .no_build = true}},
      {{"install", "--skip-bin", "--skip-skill", "--force"},
       {},
       {.skip_bin = true, .skip_skill = true, .force = true}},
  });
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"install", "--bin-dir"},
           {"install", "--bin-dir", ""},
           {"install", "--force", "--force"},
           {"install", "--url", "http://x"},
           {"install", "--timeout-secs", "3"},
           {"install", "somewhere"},
       }) {
    expect_usage_error(words);
  }
  std::string help = help_of({"install"});
  EXPECT_TRUE(appear_in_order(
      help, {"--skip-bin", "--skip-skill", "--force", "--bin-dir <BIN_DIR>", "--no-build"}))
      << help;
}

TEST(StoreAndColumnarGrammar, DataDirectoryFromFlagEnvironmentOrDefault) {
  using columnar::MigrateArgs;
  using columnar::ReverseExportArgs;
  using store::CheckArgs;
  expect_records<CheckArgs>({
      {{"store", "check"}, {}, {.data_dir = "data"}},
      {{"store", "check"}, kDataDirEnv, {.data_dir = "/srv/data"}},
      {{"store", "check", "--data-dir", "rel/dir"}, kDataDirEnv, {.data_dir = "rel/dir"}},
      {{"store", "check", "--data-dir", "d"}, {{"QUORVEX_DATA_DIR", ""}}, {.data_dir = "d"}},
  });
  // Set but empty is set: its value is checked like the flag's, and an empty path is refused.
  expect_usage_error({"store", "check"}, {{"QUORVEX_DATA_DIR", ""}});
  expect_records<ReverseExportArgs>({
      {{"columnar", "reverse-export"}, {}, {.data_dir = "data"}},
      {{"columnar", "reverse-export", "--sheet", "sht_1", "--all", "--dry-run"},
       kDataDirEnv,
       {.data_dir = "/srv/data", .sheet = "sht_1", .all = true, .dry_run = true}},
  });
  expect_records<MigrateArgs>({
      {{"columnar", "migrate", "--workspace", "ws_1"},
       {},
       {.data_dir = "data", .workspace = "ws_1"}},
      {{"columnar", "migrate", "--workspace=ws_2", "--sheet", "sht_3", "--force", "--dry-run",
        "--data-dir", "d"},
       {},
       {.data_dir = "d", .workspace = "ws_2", .sheet = "sht_3", .force = true, .dry_run = true}},
  });
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"columnar", "migrate"},
           {"columnar", "migrate", "--workspace", "ws_1", "--all"},
           {"columnar", "reverse-export", "--force"},
           {"columnar", "reverse-export", "--url", "http://x"},
           {"store", "check", "--data-dir", ""},
           {"store", "check", "--data-dir"},
           {"store", "check", "--data-dir", "a", "--data-dir", "b"},
       }) {
    expect_usage_error(words);
  }
  // The workspace of `columnar migrate` is its own flag: the connection variable does not fill it.
  expect_usage_error({"columnar", "migrate"}, {{"QUORVEX_WORKSPACE", "ws_env"}});
}

TEST(HealthzAndOpenapiGrammar, CommandLinesYieldRecords) {
  using healthz::HealthzArgs;
  using openapi::DumpArgs;
  using openapi::ExportArgs;
  expect_records<HealthzArgs>({
      {{"healthz"}, {}, {.url = "http://127.0.0.1:8080", .timeout_secs = 5}},
      {{"healthz"}, kUrlEnv, {.url = "http://env:9", .timeout_secs = 5}},
      {{"healthz"}, {{"QUORVEX_URL", ""}}, {.url = "", .timeout_secs = 5}},
      {{"healthz", "--url", "http://flag/"}, kUrlEnv, {.url = "http://flag/", .timeout_secs = 5}},
      {{"healthz", "--timeout-secs", "0"}, {}, {.url = "http://127.0.0.1:8080", .timeout_secs = 0}},
  });
  expect_records<ExportArgs>({
      {{"openapi", "export"}, kUrlEnv, {.timeout_secs = 10}},
      {{"openapi", "export", "--url", "http://h", "--out", "openapi.json", "--timeout-secs", "3"},
       {},
       {.url = "http://h", .out = "openapi.json", .timeout_secs = 3}},
  });
  expect_records<DumpArgs>({
      {{"openapi", "dump"}, {}, {}},
      {{"openapi", "dump", "--out", "openapi.json"}, {}, {.out = "openapi.json"}},
  });
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"healthz", "--timeout-secs", "-1"},
           {"healthz", "--timeout-secs", "2s"},
           {"healthz", "--url"},
           {"healthz", "extra"},
           {"openapi", "dump", "--out", ""},
           {"openapi", "dump", "--timeout-secs", "1"},
           {"openapi", "dump", "--url", "http://h"},
           {"openapi", "export", "--out", "a", "--out", "b"},
       }) {
    expect_usage_error(words);
  }
}

TEST(DeployGrammar, CommandLinesYieldRecords) {
  using deploy::ApplyArgs;
  using deploy::DeployBackend;
  using deploy::LogsArgs;
  using deploy::ScaleArgs;
  using deploy::StatusArgs;
  expect_records<ApplyArgs>({
      {{"deploy", "apply", "--name", "api", "--image", "repo/api:1", "--backend", "k8s"},
       {},
       {.name = "api", .image = "repo/api:1", .replicas = 1, .backend = DeployBackend::kK8s}},
      {{"deploy", "apply", "--name", "", "--image", "", "--backend", "local", "--replicas", "0",
        "--namespace", "prod", "--compose-file", "dc.yml"},
       {},
       {.name = "",
        .image = "",
        .replicas = 0,
        .namespace_ = "prod",
        .backend = DeployBackend::kLocal,
        .compose_file = "dc.yml"}},
  });
  expect_records<StatusArgs>({
      {{"deploy", "status", "--name", "api", "--backend", "local", "--compose-file",
        "docker-compose.yml"},
       {},
       {.name = "api", .backend = DeployBackend::kLocal, .compose_file = "docker-compose.yml"}},
  });
  expect_records<ScaleArgs>({
      {{"deploy", "scale", "--name", "api", "--backend", "k8s", "--replicas", "4294967295"},
       {},
       {.name = "api", .replicas = 4294967295u, .backend = DeployBackend::kK8s}},
  });
  expect_records<LogsArgs>({
      {{"deploy", "logs", "--name", "api", "--backend", "local"},
       {},
       {.name = "api", .lines = 100, .backend = DeployBackend::kLocal}},
  });
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"deploy", "scale", "--name", "api", "--backend", "k8s"},
           {"deploy", "apply", "--name", "api", "--backend", "k8s"},
           {"deploy", "apply", "--image", "i", "--backend", "k8s"},
           {"deploy", "status", "--name", "api"},
           {"deploy", "status", "--name", "api", "--backend", "K8S"},
           {"deploy", "status", "--name", "api", "--backend", "kubernetes"},
           {"deploy", "status", "--name", "api", "--backend", "k8s", "--replicas", "1"},
           {"deploy", "apply", "--name", "a", "--image", "i", "--backend", "k8s", "--lines", "1"},
           {"deploy", "scale", "--name", "a", "--backend", "k8s", "--replicas", "4294967296"},
           {"deploy", "scale", "--name", "a", "--backend", "k8s", "--replicas", "-1"},
           {"deploy", "logs", "--name", "a", "--name", "b", "--backend", "k8s"},
           {"deploy", "logs", "--name", "a", "--backend", "k8s", "extra"},
       }) {
    expect_usage_error(words);
  }
  ParseOutcome bad_backend = run({"deploy", "status", "--name", "a", "--backend", "K8S"});
  EXPECT_NE(bad_backend.err.find("[possible values: k8s, local]"), std::string::npos)
      << bad_backend.err;
}

const HelpCase kHelpCases[] = {
    {{"install"},
     {"Skip the binary half (lay the skill down only)",
      "Skip the skill half (install the binary only)",
      "Re-write every skill file even when the digest already matches",
      "Directory to install the binary into. Defaults to the directory of the `quorvex` already "
      "on `PATH`, else `~/.local/bin`"}},
    {{"store"}, {"Local store inspection", "  check  Open the store and print key counts"}},
    {{"store", "check"},
     {"Open the store and print key counts + WAL size. Used pre-deploy to confirm the WAL is "
      "replay-clean",
      "--data-dir <DATA_DIR>",
      "Data directory. Same convention as the server's `store.data_dir`: contains `wal/` + "
      "`oss/` subdirectories [env: QUORVEX_DATA_DIR] [default: data]"}},
    {{"columnar", "reverse-export"},
     {"Reverse-export columnar → row-major (ADR 0019 P5.4 soft rollback)",
      "Data directory — same layout as the server's `store.data_dir` (`wal/` + `oss/` + "
      "`coldelta`) [env: QUORVEX_DATA_DIR] [default: data]",
      "Export a single sheet (`sht_...`). Mutually exclusive with `--all`",
      "Export every sheet with columnar history (read from the ColumnDelta WAL)",
      "Resolve the target sheet set and print the plan without writing any row-major data"}},
    {{"columnar", "migrate"},
     {"Pre-warm columnar from existing row-major before cutover (ADR 0019 P5.5 migration)",
      "Data directory — same layout as the server's `store.data_dir` [env: QUORVEX_DATA_DIR] "
      "[default: data]",
      "Workspace whose sheets to migrate (`ws_...`)",
      "Migrate a single sheet (`sht_...`) in the workspace. Omit to migrate every sheet in the "
      "workspace",
      "Re-baseline sheets already recorded as done in the manifest",
      "Resolve the plan and print it without writing the WAL or manifest"}},
    {{"healthz"},
     {"Remote healthz probe",
      "Base URL of the target server. `/healthz` is appended [env: QUORVEX_URL] [default: "
      "http://127.0.0.1:8080]",
      "Request timeout in seconds [default: 5]"}},
    {{"openapi"},
     {"OpenAPI spec export", "  export  Fetch + print or save the spec from a running server",
      "  dump    Build the spec in-process"}},
    {{"openapi", "export"},
     {"Fetch + print or save the spec from a running server",
      "Base URL of the target server. Falls back to `QUORVEX_URL`, then the config file "
      "(`quorvex login`), then `http://127.0.0.1:8080` — the same resolution every data command "
      "uses",
      "Optional output path. If omitted, the JSON is pretty-printed to stdout",
      "--timeout-secs <TIMEOUT_SECS>  [default: 10]"}},
    {{"openapi", "dump"},
     {"Build the spec in-process (no running server required) and print or save it. Used by the "
      "frontend codegen pipeline — it doesn't want a runtime dependency on the server being up "
      "just to regenerate TypeScript types",
      "Optional output path. If omitted, JSON is printed to stdout"}},
    {{"deploy"},
     {"Deployment operations (apply / status / scale / logs)",
      "  apply   Roll out a deployment by name + image",
      "  status  Read current replica count / image / readiness",
      "  scale   Resize an existing deployment", "  logs    Tail the last N log lines"}},
    {{"deploy", "apply"},
     {"Deployment / service name", "Image ref (`registry/repo:tag`)",
      "docker-compose file (required for --backend local)", "[default: 1]",
      "[possible values: k8s, local]"}},
    {{"deploy", "logs"}, {"--lines <LINES>", "[default: 100]", "[possible values: k8s, local]"}},
};

TEST(OperatorFamilies, HelpShowsEveryText) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
}

TEST(OperatorFamilies, HelpListsOptionsAndSubcommandsInDeclarationOrder) {
  EXPECT_TRUE(appear_in_order(
      help_of({"deploy", "apply"}),
      {"--name <NAME>", "--image <IMAGE>", "--replicas <REPLICAS>", "--namespace <NAMESPACE>",
       "--backend <BACKEND>", "--compose-file <COMPOSE_FILE>"}));
  EXPECT_TRUE(appear_in_order(help_of({"deploy"}),
                              {"  apply ", "  status ", "  scale ", "  logs ", "  help "}));
  EXPECT_TRUE(
      appear_in_order(help_of({"columnar"}), {"  reverse-export ", "  migrate ", "  help "}));
  EXPECT_TRUE(appear_in_order(help_of({"openapi"}), {"  export ", "  dump ", "  help "}));
  // Only `apply` carries help texts; `status` shows its options bare.
  std::string status = help_of({"deploy", "status"});
  EXPECT_NE(status.find("      --name <NAME>\n"), std::string::npos) << status;
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
