// Each help text of the install, store, columnar, healthz, openapi, deploy, login, doctor,
// workspace, table and entry commands stands on its own argument's row.
#include <gtest/gtest.h>

#include <vector>

#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

const std::vector<RowCase>& rows() {
  static const std::vector<RowCase> kRows = {
      {{"install"}, "--skip-bin", "Skip the binary half (lay the skill down only)"},
      {{"install"}, "--skip-skill", "Skip the skill half (install the binary only)"},
      {{"install"}, "--force", "Re-write every skill file even when the digest already matches"},
      {{"install"},
       "--bin-dir <BIN_DIR>",
       "Directory to install the binary into. Defaults to the directory of the `quorvex` "
       "already on `PATH`, else `~/.local/bin`"},
      {{"install"},
       "--no-build",
       "When running from a repository checkout, do not shell out to the checkout's release "
       "build first; install the running binary as it is"},
      {{"store", "check"},
       "--data-dir <DATA_DIR>",
       "Data directory. Same convention as the server's `store.data_dir`: contains `wal/` + "
       "`oss/` subdirectories [env: QUORVEX_DATA_DIR] [default: data]"},
      {{"columnar", "reverse-export"},
       "--data-dir <DATA_DIR>",
       "Data directory — same layout as the server's `store.data_dir` (`wal/` + `oss/` + "
       "`coldelta`) [env: QUORVEX_DATA_DIR] [default: data]"},
      {{"columnar", "reverse-export"},
       "--sheet <SHEET>",
       "Export a single sheet (`sht_...`). Mutually exclusive with `--all`"},
      {{"columnar", "reverse-export"},
       "--all",
       "Export every sheet with columnar history (read from the ColumnDelta WAL)"},
      {{"columnar", "reverse-export"},
       "--dry-run",
       "Resolve the target sheet set and print the plan without writing any row-major data"},
      {{"columnar", "migrate"},
       "--data-dir <DATA_DIR>",
       "Data directory — same layout as the server's `store.data_dir` [env: QUORVEX_DATA_DIR] "
       "[default: data]"},
      {{"columnar", "migrate"},
       "--workspace <WORKSPACE>",
       "Workspace whose sheets to migrate (`ws_...`)"},
      {{"columnar", "migrate"},
       "--sheet <SHEET>",
       "Migrate a single sheet (`sht_...`) in the workspace. Omit to migrate every sheet in "
       "the workspace"},
      {{"columnar", "migrate"},
       "--force",
       "Re-baseline sheets already recorded as done in the manifest"},
      {{"columnar", "migrate"},
       "--dry-run",
       "Resolve the plan and print it without writing the WAL or manifest"},
      {{"healthz"},
       "--url <URL>",
       "Base URL of the target server. `/healthz` is appended [env: QUORVEX_URL] [default: "
       "http://127.0.0.1:8080]"},
      {{"healthz"}, "--timeout-secs <TIMEOUT_SECS>", "Request timeout in seconds [default: 5]"},
      {{"openapi", "export"},
       "--url <URL>",
       "Base URL of the target server. Falls back to `QUORVEX_URL`, then the config file "
       "(`quorvex login`), then `http://127.0.0.1:8080` — the same resolution every data "
       "command uses"},
      {{"openapi", "export"},
       "--out <OUT>",
       "Optional output path. If omitted, the JSON is pretty-printed to stdout"},
      {{"openapi", "export"}, "--timeout-secs <TIMEOUT_SECS>", "[default: 10]"},
      {{"openapi", "dump"},
       "--out <OUT>",
       "Optional output path. If omitted, JSON is printed to stdout"},
      {{"deploy", "apply"}, "--name <NAME>", "Deployment / service name"},
      {{"deploy", "apply"}, "--image <IMAGE>", "Image ref (`registry/repo:tag`)"},
      {{"deploy", "apply"}, "--replicas <REPLICAS>", "[default: 1]"},
      {{"deploy", "apply"}, "--backend <BACKEND>", "[possible values: k8s, local]"},
      {{"deploy", "apply"},
       "--compose-file <COMPOSE_FILE>",
       "docker-compose file (required for --backend local)"},
      {{"deploy", "logs"}, "--lines <LINES>", "[default: 100]"},
      {{"login"},
       "--url <URL>",
       "Base URL of the target server (also persisted for later commands) [env: QUORVEX_URL]"},
      {{"login"},
       "--user-id <USER_ID>",
       "Dev (password-less) login: exchange this user id for a session token via `POST "
       "/v1/auth:login`"},
      {{"login"},
       "--new-dev-user",
       "Dev bootstrap: mint a brand-new identity and log in as it. For a local "
       "`quorvex-server` you just started and have no account on — the server provisions a "
       "default workspace on first login. Rejected by any server that does not serve the dev "
       "login route"},
      {{"login"},
       "--token <TOKEN>",
       "Store an already-minted bearer token / API key directly (no server round-trip)"},
      {{"login"},
       "--no-save",
       "Mint the token and print it — do **not** touch `~/.config/quorvex/config.json`. This "
       "is the way to reach a second server without repointing the machine: the printed "
       "`export` lines feed `QUORVEX_URL`/`QUORVEX_TOKEN` for that shell only"},
      {{"login"},
       "--no-browser",
       "Pairing only: print the approval link instead of opening a browser. For a machine "
       "with no display — an SSH session, a container, CI"},
      {{"login"},
       "--ttl-seconds <TTL_SECONDS>",
       "Session TTL in seconds (dev login only). Defaults to the 7-day maximum"},
      {{"login"}, "--timeout-secs <TIMEOUT_SECS>", "Request timeout in seconds [default: 30]"},
      {{"doctor"},
       "--ledger",
       "Inspect the semantic ledger instead: unattributed writes, plus a result-index reverse "
       "check of every derivation target's projection (`projections[].healthy`)"},
      {{"doctor"},
       "--limit <LIMIT>",
       "Max records to inspect (`--ledger` only — bounds the unattributed-write window; the "
       "projection check always covers every derivation) [default: 50]"},
      {{"doctor"},
       "--repair-projection",
       "Rebuild every unhealthy derivation target's projection from its ledger payloads (the "
       "source of truth), then re-run the check (`--ledger` only)"},
      {{"workspace", "create"}, "<NAME>", "Display name for the new workspace"},
      {{"workspace", "create"},
       "--slug <SLUG>",
       "URL-safe identifier (lowercase letters / digits / `-`), unique per server. Defaults to "
       "a slugified form of the name"},
      {{"workspace", "use"}, "<WID>", "Workspace id to make the default (`ws_...`)"},
      {{"table", "schema"}, "<SID>", "Sheet id (`sht_...`)"},
      {{"table", "create"}, "<NAME>", "Sheet name"},
      {{"table", "create"},
       "--columns <COLUMNS>",
       "Comma-separated column specs `code[:kind][:modifier…]`, e.g. "
       "`name:text,amount:number,joined:date,email:text:required`. Kind defaults to `text`; "
       "kinds: text, number, number(N), bool (alias checkbox), date, datetime, json, auto. "
       "Modifiers: required, unique — both enforced on write (a duplicate in a unique column is "
       "a 409). The first column becomes the primary key"},
      {{"table", "create"},
       "--description <DESCRIPTION>",
       "What this table is for. On a raw collection sheet this is the **crawl brief** — what "
       "to fetch and where from — which the 「collect one round」 instruction inlines verbatim "
       "and `quorvex table schema` prints back. A collection table without one leaves its agent "
       "no brief to work from"},
      {{"table", "create"},
       "--append-only",
       "ADR 0059 v4 ⑥ — make this an append-only raw sheet (create only, no in-place update / "
       "delete). Crawler sinks accumulate; dedupe / clean downstream via an engine edge"},
      {{"table", "describe"}, "<SID>", "Sheet id (`sht_...`)"},
      {{"table", "describe"},
       "[BRIEF]",
       "The new description. On a collection table: what to crawl and where from. Omit it to "
       "print the current one instead of writing"},
      {{"table", "describe"},
       "--clear",
       "Clear the description. Mutually exclusive with passing a new one"},
      {{"table", "add-column"}, "<SID>", "Sheet id (`sht_...`)"},
      {{"table", "add-column"},
       "--columns <COLUMNS>",
       "Comma-separated column specs `code[:kind][:modifier…]` — same spec as `table create "
       "--columns`. Columns are appended in the order given"},
      {{"table", "dedupe"}, "<SOURCE>", "Source sheet id (`sht_…`) to dedupe"},
      {{"table", "dedupe"}, "--name <NAME>", "Derived (净表) name"},
      {{"table", "dedupe"},
       "--on <ON>",
       "Column codes that define a distinct row (the dedupe key), comma-separated"},
      {{"table", "dedupe"},
       "--project <PROJECT>",
       "Column codes to materialize per distinct row (first-seen wins). Defaults to `--on` "
       "when omitted"},
      {{"table", "delete"}, "<SID>", "Sheet id (`sht_...`)"},
      {{"table", "delete"},
       "--hard",
       "Permanently destroy the table and its rows instead of moving it to the recycle bin. "
       "Only works on a table that is *already* soft-deleted, and only together with "
       "`--confirm`"},
      {{"table", "delete"},
       "--confirm",
       "Second confirmation for `--hard`. Without it the command prints what would be "
       "destroyed and changes nothing"},
      {{"table", "restore"}, "<SID>", "Sheet id (`sht_...`) currently in the recycle bin"},
      {{"entry", "query"}, "<SID>", "Sheet id (`sht_...`)"},
      {{"entry", "query"}, "--limit <LIMIT>", "Max rows to fetch"},
      {{"entry", "create"}, "<SID>", "Sheet id (`sht_...`)"},
      {{"entry", "create"}, "--set <SET>", "Column assignment `code=value`. Repeatable"},
      {{"entry", "update"}, "<EID>", "Entry id (`ent_...`)"},
      {{"entry", "update"}, "--set <SET>", "Column assignment `code=value`. Repeatable"},
      {{"entry", "delete"}, "<SID>", "Sheet id (`sht_...`)"},
      {{"entry", "delete"}, "<EID>", "Entry id (`ent_...`)"},
  };
  return kRows;
}

TEST(HelpRows, EachHelpTextStandsOnItsArgumentsRow) {
  for (const auto& row : rows()) expect_row(row);
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
