// `login`, `doctor`, `whoami`, `workspace`, `table` and `entry`: command lines to records,
// connection flags, refusals, and the texts of their help.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/grammar/doctor.hpp"
#include "cli/grammar/entry.hpp"
#include "cli/grammar/login.hpp"
#include "cli/grammar/table.hpp"
#include "cli/grammar/whoami.hpp"
#include "cli/grammar/workspace.hpp"
#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

// No environment is passed along, so each line has to be refused for its words alone.
void expect_refused(const std::vector<std::vector<std::string>>& lines) {
  for (const auto& words : lines) expect_usage_error(words);
}

TEST(ConnectionFlags, DefaultsValuesAndPlacement) {
  using whoami::WhoamiArgs;
  // All three variables are set, yet the first record below names only the timeout. If the grammar
  // picked up one of them, that record would differ.
  const Env env{{"QUORVEX_URL", "http://env"}, {"QUORVEX_TOKEN", "t"}, {"QUORVEX_WORKSPACE", "w"}};
  // Each row gives the words, the environment and the record they should yield. A field left out
  // of the initializer takes the record's own initial value, so it is still part of what is
  // expected. The empty token and the blank workspace are kept as typed, `+45` is read as 45, and
  // a timeout of 0 is accepted by the grammar.
  expect_records<WhoamiArgs>({
      // The grammar declares no fallback: the resolver reads the environment itself.
      {{"whoami"}, env, {.conn = {.timeout_secs = 30}}},
      {{"whoami", "--timeout-secs", "5"}, {}, {.conn = {.timeout_secs = 5}}},
      {{"whoami", "--timeout-secs", "+45", "--token", "", "--url=http://u", "--workspace", " "},
       {},
       {.conn = {.url = "http://u", .token = "", .workspace = " ", .timeout_secs = 45}}},
      {{"whoami", "--timeout-secs", "0"}, {}, {.conn = {.timeout_secs = 0}}},
  });
  // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit integer can
  // hold; it has to be refused, not wrapped round to 0. A repeated flag is refused as well, so
  // neither the first nor the last value wins silently.
  expect_refused({
      {"whoami", "--timeout-secs", "-1"},
      {"whoami", "--timeout-secs", "1.5"},
      {"whoami", "--timeout-secs", "18446744073709551616"},
      {"whoami", "--url"},
      {"whoami", "--token", "a", "--token", "b"},
      {"whoami", "extra"},
  });
  std::string help = help_of({"whoami"});
  EXPECT_TRUE(appear_in_order(help, conn_flags())) << help;
  EXPECT_NE(help.find("Base URL of the target server. Falls back to `QUORVEX_URL`, then the config "
                      "file, then `http://127.0.0.1:8080`"),
            std::string::npos)
      << help;
  EXPECT_NE(help.find("Bearer token. Falls back to `QUORVEX_TOKEN`, then the config file"),
            std::string::npos);
  EXPECT_NE(help.find("Workspace id (`ws_...`). Falls back to `QUORVEX_WORKSPACE`, then the "
                      "config file"),
            std::string::npos);
  EXPECT_NE(help.find("Request timeout in seconds [default: 30]"), std::string::npos);
  // An `[env: ...]` mark belongs to a flag whose variable the parser reads itself. The connection
  // flags leave that to the resolver, so their help names the variables in prose only. The URL of
  // `login` is the opposite case, and its expected help text further down carries the mark.
  EXPECT_EQ(help.find("[env:"), std::string::npos);
}

TEST(LoginGrammar, CommandLinesYieldRecords) {
  using login::LoginArgs;
  expect_records<LoginArgs>({
      {{"login"}, {}, {}},
      {{"login"}, {{"QUORVEX_URL", "http://env"}}, {.url = "http://env"}},
      {{"login"}, {{"QUORVEX_URL", ""}}, {.url = ""}},
      {{"login", "--url", "http://flag"}, {{"QUORVEX_URL", "http://env"}}, {.url = "http://flag"}},
      {{"login", "--token", "tok", "--no-browser", "--ttl-seconds", "60"},
       {},
       {.token = "tok", .no_browser = true, .ttl_seconds = 60}},
      {{"login", "--user-id", "abc", "--ttl-seconds", "0", "--no-save"},
       {},
       {.user_id = "abc", .no_save = true, .ttl_seconds = 0}},
      {{"login", "--new-dev-user", "--timeout-secs", "9"},
       {},
       {.new_dev_user = true, .timeout_secs = 9}},
  });
  // `--token`, `--user-id` and `--new-dev-user` exclude one another, and each of the three pairs
  // is tried. The first pair appears in both orders because the check must not depend on which
  // flag comes first. `--no-save=1` fails because a switch takes no value, and `--workspace`
  // because `login` does not offer that flag.
  expect_refused({
      {"login", "--user-id", "u", "--token", "t"},
      {"login", "--token", "t", "--user-id", "u"},
      {"login", "--new-dev-user", "--token", "t"},
      {"login", "--user-id", "u", "--new-dev-user"},
      {"login", "--new-dev-user", "--new-dev-user"},
      {"login", "--ttl-seconds", "-5"},
      {"login", "--no-save=1"},
      {"login", "--workspace", "ws"},
      {"login", "positional"},
  });
  // A line can be refused for other reasons, such as an unknown flag, so the message is read to
  // pin this refusal to the conflict.
  ParseOutcome conflict = run({"login", "--user-id", "u", "--token", "t"});
  EXPECT_NE(conflict.err.find("cannot be used with"), std::string::npos) << conflict.err;
}

TEST(DoctorGrammar, CommandLinesYieldRecords) {
  using doctor::DoctorArgs;
  // Rows without `--limit` still spell out 50, the value the grammar supplies, since an omitted
  // field would mean the record's initial value. `--repair-projection` parses without `--ledger`:
  // the grammar does not tie the two together, so a record can hold the one without the other.
  expect_records<DoctorArgs>({
      {{"doctor"}, {}, {.conn = {.timeout_secs = 30}, .limit = 50}},
      {{"doctor", "--repair-projection"}, {}, {.limit = 50, .repair_projection = true}},
      {{"doctor", "--ledger", "--limit", "0"}, {}, {.ledger = true, .limit = 0}},
      {{"doctor", "--ledger", "--workspace", "ws_1"},
       {},
       {.conn = {.workspace = "ws_1"}, .ledger = true, .limit = 50}},
  });
  // A limit must be a whole number from 0 upwards, and a flag without its value is an error.
  // Switches may be given once and take no value, so both a second `--ledger` and `--ledger=yes`
  // are refused.
  expect_refused({
      {"doctor", "--limit", "many"},
      {"doctor", "--limit", "-1"},
      {"doctor", "--limit"},
      {"doctor", "--ledger", "--ledger"},
      {"doctor", "--ledger=yes"},
      {"doctor", "x"},
  });
  std::string help = help_of({"doctor"});
  std::vector<std::string> order = conn_flags();
  // Extending a copy of the shared list checks one unbroken sequence: the connection flags first,
  // then the flags that belong to `doctor`. A new flag placed between them does not fail this
  // check, because only the order of the listed names is compared.
  order.insert(order.end(), {"--ledger", "--limit <LIMIT>", "--repair-projection"});
  EXPECT_TRUE(appear_in_order(help, order)) << help;
}

TEST(WorkspaceGrammar, CommandLinesYieldRecords) {
  using workspace::CreateArgs;
  using workspace::ListArgs;
  using workspace::UseArgs;
  expect_records<ListArgs>({{{"workspace", "list"}, {}, {}}});
  // In the second row `--slug` takes `ops-team` as its value, which leaves `Ops` as the only free
  // word, so it becomes the name although flags stand on both sides of it. The first row leaves
  // the slug out: deriving one from the name is not done while parsing.
  expect_records<CreateArgs>({
      {{"workspace", "create", "Data Team"}, {}, {.name = "Data Team"}},
      {{"workspace", "create", "--slug", "ops-team", "Ops", "--timeout-secs", "3"},
       {},
       {.conn = {.timeout_secs = 3}, .name = "Ops", .slug = "ops-team"}},
  });
  expect_records<UseArgs>({{{"workspace", "use", "abc"}, {}, {.wid = "abc"}}});
  // `use` has no connection flags, so `--workspace` and `--timeout-secs` are errors there, while
  // `create` accepts a timeout. A second free word after `create` is refused and not joined to the
  // name, so a name with spaces has to arrive as one argument, like `Data Team` above.
  expect_refused({
      {"workspace", "create"},
      {"workspace", "create", "a", "b"},
      {"workspace", "create", "a", "--slug", "x", "--slug", "y"},
      {"workspace", "use"},
      {"workspace", "use", "ws_1", "--workspace", "ws_2"},
      {"workspace", "use", "ws_1", "--timeout-secs", "3"},
      {"workspace", "list", "extra"},
  });
}

// Several families have records with the same names, such as ListArgs and CreateArgs. Each test
// therefore brings in one family inside its own scope; with two of these directives in one scope,
// the shared names would be ambiguous.
TEST(TableGrammar, CommandLinesYieldRecords) {
  using namespace table;  // NOLINT: the table family's records
  expect_records<ListArgs>({{{"table", "list"}, {}, {}}});
  expect_records<SchemaArgs>({{{"table", "schema", "sht_1"}, {}, {.sid = "sht_1"}}});
  // `--columns` splits its value at commas and adds up over repeats: `a,b` followed by `c` gives
  // a, b, c in that order. The order matters because the first column becomes the primary key.
  // `--description` is not split, so `crawl a, then b` stays one text. Leaving the columns out is
  // no parse error.
  expect_records<CreateArgs>({
      {{"table", "create", "Leads", "--columns", "url:text:unique,title:text"},
       {},
       {.name = "Leads", .columns = {"url:text:unique", "title:text"}}},
      {{"table", "create", "L", "--columns", "a,b", "--columns", "c", "--append-only",
        "--description", "crawl a, then b"},
       {},
       {.name = "L",
        .columns = {"a", "b", "c"},
        .description = "crawl a, then b",
        .append_only = true}},
      {{"table", "create", "L"}, {}, {.name = "L"}},
  });
  // With neither a brief nor `--clear` the command prints the current description, so a bare line
  // must leave both unset. The brief is free text and keeps its commas, unlike a column list.
  expect_records<DescribeArgs>({
      {{"table", "describe", "sht_1"}, {}, {.sid = "sht_1"}},
      {{"table", "describe", "sht_1", "--clear"}, {}, {.sid = "sht_1", .clear = true}},
      {{"table", "describe", "sht_1", "fetch a, b and c"},
       {},
       {.sid = "sht_1", .brief = "fetch a, b and c"}},
  });
  expect_records<AddColumnArgs>({
      {{"table", "add-column", "sht_1", "--columns", "a,b", "--columns", "c"},
       {},
       {.sid = "sht_1", .columns = {"a", "b", "c"}}},
  });
  // `--on` and `--project` follow the same comma and repeat rule as `--columns`: `a`, then `b,c`,
  // gives a, b, c. The source may stand between the flags. The second row has no `--on` and still
  // parses, whereas a missing `--name` is refused below.
  expect_records<DedupeArgs>({
      {{"table", "dedupe", "sht_1", "--name", "clean", "--on", "email,phone"},
       {},
       {.source = "sht_1", .name = "clean", .on = {"email", "phone"}}},
      {{"table", "dedupe", "--project", "a", "sht_1", "--name", "n", "--project", "b,c"},
       {},
       {.source = "sht_1", .name = "n", .project = {"a", "b", "c"}}},
  });
  // Each switch parses on its own and the two do not require each other here. That lets `--hard`
  // without `--confirm` get past the grammar, which it must do for the command to print what would
  // be destroyed.
  expect_records<DeleteArgs>({
      {{"table", "delete", "sht_1", "--confirm"}, {}, {.sid = "sht_1", .confirm = true}},
      {{"table", "delete", "sht_1", "--hard"}, {}, {.sid = "sht_1", .hard = true}},
      {{"table", "delete", "--hard", "--confirm", "sht_1"},
       {},
       {.sid = "sht_1", .hard = true, .confirm = true}},
  });
  expect_records<RestoreArgs>({{{"table", "restore", "sht_1"}, {}, {.sid = "sht_1"}}});
  // A brief together with `--clear` is refused in both orders, since one sets the text and the
  // other removes it. A second `--description` is an error although `--columns` may repeat: only
  // list flags add up. Commands need their positionals in full, and `drop` is no subcommand of
  // `table`.
  expect_refused({
      {"table", "schema"},
      {"table", "create"},
      {"table", "dedupe", "sht_1"},
      {"table", "dedupe", "--name", "n"},
      {"table", "describe", "sht_1", "brief", "--clear"},
      {"table", "describe", "sht_1", "--clear", "brief"},
      {"table", "delete", "sht_1", "--hard", "--hard"},
      {"table", "create", "L", "--description", "a", "--description", "b"},
      {"table", "restore", "sht_1", "sht_2"},
      {"table", "list", "--bogus"},
      {"table", "drop"},
  });
}

TEST(EntryGrammar, CommandLinesYieldRecords) {
  using namespace entry;  // NOLINT: the entry family's records
  // The limit follows the rules of the timeout: 0 is accepted and `+7` is read as 7. The first row
  // names no limit, so it expects whatever the record starts with.
  expect_records<QueryArgs>({
      {{"entry", "query", "sht_1"}, {}, {.sid = "sht_1"}},
      {{"entry", "query", "sht_1", "--limit", "0"}, {}, {.sid = "sht_1", .limit = 0}},
      {{"entry", "query", "sht_1", "--limit", "+7"}, {}, {.sid = "sht_1", .limit = 7}},
  });
  // `--set` collects its values by repetition alone. `tags=a,b` stays one assignment, where
  // `--columns` would have made two items of it, so a cell value can contain commas.
  expect_records<CreateArgs>({
      {{"entry", "create", "sht_1", "--set", "name=Ada", "--set", "tags=a,b"},
       {},
       {.sid = "sht_1", .set = {"name=Ada", "tags=a,b"}}},
      {{"entry", "create", "sht_1"}, {}, {.sid = "sht_1"}},
  });
  // The assignment is stored whole. The grammar does not cut it at `=`, so `f=a=b` reaches the
  // record with both signs, and the split into column and value is left to the code that uses the
  // record.
  expect_records<UpdateArgs>({
      {{"entry", "update", "sht_1", "ent_2", "--set", "f=a=b"},
       {},
       {.sid = "sht_1", .eid = "ent_2", .set = {"f=a=b"}}},
  });
  expect_records<DeleteArgs>({
      {{"entry", "delete", "sht_1", "ent_2", "--url", "http://u"},
       {},
       {.conn = {.url = "http://u"}, .sid = "sht_1", .eid = "ent_2"}},
  });
  // An empty limit is an error and does not count as a missing one. `update` needs both ids,
  // `delete` takes no third word, and a trailing `--set` with nothing after it is refused.
  expect_refused({
      {"entry", "query", "sht_1", "--limit", "-1"},
      {"entry", "query", "sht_1", "--limit", "1.5"},
      {"entry", "query", "sht_1", "--limit", "ten"},
      {"entry", "query", "sht_1", "--limit", ""},
      {"entry", "query", "sht_1", "--limit", "1", "--limit", "2"},
      {"entry", "update", "sht_1"},
      {"entry", "delete", "sht_1", "ent_2", "ent_3"},
      {"entry", "query"},
      {"entry", "create", "sht_1", "--set"},
  });
  // `--set` takes one value per occurrence: a second word is a positional, here one too many.
  expect_usage_error({"entry", "create", "sht_1", "--set", "a=1", "b=2"});
}

// Each entry pairs a command path with texts its help must show. Adjacent literals join into one
// text and a comma starts the next, so a lost comma merges two expectations into one. The spaces
// are part of the match: names are padded to the longest in their list plus two, so `list` has
// eight spaces after it under `table`, where `add-column` sets the width. Adding a longer name
// there means changing the other rows too.
const HelpCase kHelpCases[] = {
    {{"login"},
     {"Authenticate: dev login or store an existing token",
      "Base URL of the target server (also persisted for later commands) [env: QUORVEX_URL]",
      "Dev (password-less) login: exchange this user id for a session token via `POST "
      "/v1/auth:login`",
      "Dev bootstrap: mint a brand-new identity and log in as it. For a local `quorvex-server` "
      "you just started and have no account on — the server provisions a default workspace on "
      "first login. Rejected by any server that does not serve the dev login route",
      "Store an already-minted bearer token / API key directly (no server round-trip)",
      "Mint the token and print it — do **not** touch `~/.config/quorvex/config.json`. This is "
      "the way to reach a second server without repointing the machine: the printed `export` "
      "lines feed `QUORVEX_URL`/`QUORVEX_TOKEN` for that shell only",
      "Pairing only: print the approval link instead of opening a browser. For a machine with no "
      "display — an SSH session, a container, CI",
      "Session TTL in seconds (dev login only). Defaults to the 7-day maximum",
      "Request timeout in seconds [default: 30]"}},
    {{"doctor"},
     {"Inspect the semantic ledger instead: unattributed writes, plus a result-index reverse "
      "check of every derivation target's projection (`projections[].healthy`)",
      "Max records to inspect (`--ledger` only — bounds the unattributed-write window; the "
      "projection check always covers every derivation) [default: 50]",
      "Rebuild every unhealthy derivation target's projection from its ledger payloads (the "
      "source of truth), then re-run the check (`--ledger` only)"}},
    {{"workspace"},
     {"Workspaces — list / create / pick a default",
      "  list    List workspaces visible to the current principal",
      "  create  Create a workspace (you become its owner)",
      "  use     Set the default workspace (`ws_...`) in the config file"}},
    {{"workspace", "create"},
     {"<NAME>  Display name for the new workspace",
      "URL-safe identifier (lowercase letters / digits / `-`), unique per server. Defaults to a "
      "slugified form of the name"}},
    {{"workspace", "use"}, {"<WID>  Workspace id to make the default (`ws_...`)"}},
    {{"table"},
     {"Tables (sheets) — list / schema / create", "  list        List sheets in the workspace",
      "  schema      Print a sheet's column schema",
      "  add-column  Add columns to an existing sheet",
      "  restore     Bring a soft-deleted table back out of the recycle bin."}},
    {{"table", "create"},
     {"Create a sheet with typed columns (first column = primary key)", "<NAME>  Sheet name",
      "Comma-separated column specs `code[:kind][:modifier…]`, e.g. "
      "`name:text,amount:number,joined:date,email:text:required`. Kind defaults to `text`; kinds: "
      "text, number, number(N), bool (alias checkbox), date, datetime, json, auto. Modifiers: "
      "required, unique — both enforced on write (a duplicate in a unique column is a 409). The "
      "first column becomes the primary key",
      "What this table is for. On a raw collection sheet this is the **crawl brief** — what to "
      "fetch and where from — which the 「collect one round」 instruction inlines verbatim and "
      "`quorvex table schema` prints back. A collection table without one leaves its agent no "
      "brief to work from",
      "ADR 0059 v4 ⑥ — make this an append-only raw sheet (create only, no in-place update / "
      "delete). Crawler sinks accumulate; dedupe / clean downstream via an engine edge"}},
    {{"table", "describe"},
     {"Read or write a table's description. On a raw collection sheet that description **is** "
      "the crawl brief — the 「collect one round」 instruction hands it to the agent verbatim. "
      "Without this, a brief could only ever be set at create time: a table that was made "
      "without one could never be given one, and every collection round on it started blind",
      "<SID>    Sheet id (`sht_...`)",
      "[BRIEF]  The new description. On a collection table: what to crawl and where from. Omit it "
      "to print the current one instead of writing",
      "Clear the description. Mutually exclusive with passing a new one"}},
    {{"table", "add-column"},
     {"Comma-separated column specs `code[:kind][:modifier…]` — same spec as `table create "
      "--columns`. Columns are appended in the order given"}},
    {{"table", "dedupe"},
     {"Create a Dedupe derived sheet (engine edge): one row per distinct `--on` tuple, first-seen "
      "wins. Row ids stay stable across re-imports, so downstream derivations pull a clean, "
      "deterministic set (0058 §2)",
      "<SOURCE>  Source sheet id (`sht_…`) to dedupe", "Derived (净表) name",
      "Column codes that define a distinct row (the dedupe key), comma-separated",
      "Column codes to materialize per distinct row (first-seen wins). Defaults to `--on` when "
      "omitted"}},
    {{"table", "delete"},
     {"Retire a table to the recycle bin (reversible) — or, with `--hard --confirm`, purge one "
      "that is already in the bin (irreversible).",
      "Permanently destroy the table and its rows instead of moving it to the recycle bin. Only "
      "works on a table that is *already* soft-deleted, and only together with `--confirm`",
      "Second confirmation for `--hard`. Without it the command prints what would be destroyed "
      "and changes nothing"}},
    {{"table", "restore"}, {"<SID>  Sheet id (`sht_...`) currently in the recycle bin"}},
    {{"entry"},
     {"Rows (entries) — query / create / update / delete",
      "  query   List rows in a sheet, rendered as `code=value`. Listing only — for server-side "
      "filtering (WHERE), sorting or dedupe use `quorvex query`, which pushes the predicate down "
      "instead of fetching every row",
      "  create  Create a row from `--set code=value` pairs",
      "  update  Update a row's cells (optimistic concurrency via current revision)",
      "  delete  Soft-delete a row"}},
    {{"entry", "query"}, {"<SID>  Sheet id (`sht_...`)", "Max rows to fetch"}},
    {{"entry", "update"},
     {"<SID>  Sheet id (`sht_...`)", "<EID>  Entry id (`ent_...`)",
      "Column assignment `code=value`. Repeatable"}},
};

TEST(ClientFamilies, HelpShowsEveryText) {
  for (const auto& c : kHelpCases) expect_help_shows(c);
}

TEST(ClientFamilies, ConnectionFlagsComeFirstInHelp) {
  for (const auto& path : std::vector<std::vector<std::string>>{{"workspace", "list"},
                                                                {"workspace", "create"},
                                                                {"table", "create"},
                                                                {"table", "dedupe"},
                                                                {"entry", "update"},
                                                                {"doctor"}}) {
    std::string help = help_of(path);
    EXPECT_TRUE(appear_in_order(help, conn_flags())) << help;
    // The searches below start at this heading, so a flag mentioned earlier, in the usage line or
    // the description, cannot satisfy them.
    auto options = help.find("\nOptions:\n");
    // If the heading were missing, the search would start at npos and find nothing, so this check
    // would fail.
    EXPECT_NE(help.find("--url <URL>", options), std::string::npos);
    // Both searches look for a long flag indented by six spaces. Equal offsets mean that the first
    // such flag after the heading is `--url`, which the order check above cannot show, as it would
    // pass with another flag in front.
    EXPECT_EQ(help.find("      --", options), help.find("      --url <URL>", options)) << help;
  }
  EXPECT_TRUE(appear_in_order(help_of({"table", "dedupe"}),
                              {"--name <NAME>", "--on <ON>", "--project <PROJECT>"}));
  // The space after each name keeps it from matching the start of a longer word. `help` has to
  // come last, after the commands of the family itself.
  EXPECT_TRUE(appear_in_order(help_of({"table"}),
                              {"  list ", "  schema ", "  create ", "  describe ", "  add-column ",
                               "  dedupe ", "  delete ", "  restore ", "  help "}));
  EXPECT_TRUE(appear_in_order(help_of({"entry"}),
                              {"  query ", "  create ", "  update ", "  delete ", "  help "}));
  // Matches the refusals in the workspace test: since `use` accepts no connection flags, its help
  // must not offer any.
  std::string use = help_of({"workspace", "use"});
  EXPECT_EQ(use.find("--url"), std::string::npos) << use;
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
