// The root of the command line: help, version, the `help` subcommand, bare groups, the order of
// the top-level commands, unknown names, and the extraction error report.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/grammar/args.hpp"
#include "record_parse.hpp"

namespace quorvex::cli::grammar::testing {
namespace {

struct TopLevelRow {
  std::string name;
  std::string about;
};

const std::vector<TopLevelRow>& command_table() {
  static const std::vector<TopLevelRow> kRows = {
      {"install",
       "Install the front door: put `quorvex` on PATH and lay the agent skill into "
       "`~/.claude/skills/quorvex` (+ Codex `~/.codex/skills/quorvex` and the shared "
       "`~/.agents/skills/quorvex`, whichever roots exist), stamped with this CLI's version. "
       "Idempotent — re-run to update"},
      {"store", "Local store inspection"},
      {"columnar", "Columnar operator tools — reverse-export (ADR 0019 P5.4/P5.5)"},
      {"healthz", "Remote healthz probe"},
      {"openapi", "OpenAPI spec export"},
      {"deploy", "Deployment operations (apply / status / scale / logs)"},
      {"formula", "Formula / aggregate admin tools — recompute, etc. (ADR 0018 §6)"},
      {"login", "Authenticate: dev login or store an existing token"},
      {"whoami", "Print the current principal (`GET /v1/auth/me`)"},
      {"workspace", "Workspaces — list / create / pick a default"},
      {"table", "Tables (sheets) — list / schema / create"},
      {"entry", "Rows (entries) — query / create / update / delete"},
      {"query",
       "Declarative ad-hoc query over the query seam — select / group / join / union / … without "
       "materializing a derived table (ADR 0046)"},
      {"import", "Import a CSV / XLSX file into a new or existing sheet"},
      {"export", "Export a sheet to CSV / XLSX"},
      {"pipeline",
       "Collect→clean→verify pipeline scaffolding: append-only raw sheet + clean target in one "
       "command, with next steps + the AGENTS.md stanza"},
      {"diagnose",
       "Repo-workflow self-diagnosis (offline, git only): does process discipline live in files "
       "the executor keeps rewriting?"},
      {"task",
       "Tasks — the *why* of writes. `start` binds into `.quorvex`; every write in the project "
       "tree is then ledger-attributed"},
      {"derive", "Derivation recipes (prompt + output contract + golden rows)"},
      {"tasks",
       "Delegated computation: pull rows to disk, submit results with credentials for "
       "golden-checked acceptance"},
      {"migrate", "One-off schema/data migrations (preview→confirm; ADR 0060)"},
      {"log", "Ledger audit trail for a sheet: who / task / recipe, newest first"},
      {"context", "Session rehydration: open tasks + recipes + recent records + rules"},
      {"doctor",
       "Three-layer self-check: installed == running? skill == CLI? server capabilities online? "
       "(`--ledger`: the deeper unattributed-write audit.)"},
  };
  return kRows;
}

// Every command path of the tree (the root's own path is empty), groups included.
std::vector<std::vector<std::string>> all_paths() {
  std::vector<std::vector<std::string>> out;
  Command root = Args::command_tree({});
  std::function<void(const Command&, std::vector<std::string>)> walk =
      [&](const Command& c, std::vector<std::string> path) {
        out.push_back(path);
        for (const auto& sub : c.subcommands()) {
          auto next = path;
          next.push_back(sub.name());
          walk(sub, next);
        }
      };
  walk(root, {});
  return out;
}

TEST(RootGrammar, RootHelpListsTheTwentyFourCommandsInOrderThenHelp) {
  std::string help = help_of({});
  EXPECT_TRUE(help.starts_with("Quorvex operator + data CLI\n\nUsage: quorvex <COMMAND>\n"))
      << help;
  auto start = help.find("\nCommands:\n");
  auto end = help.find("\n\n", start + 1);
  ASSERT_NE(start, std::string::npos);
  std::string section = help.substr(start + 11, end - start - 11);
  std::vector<std::string> names;
  std::size_t at = 0;
  while (at < section.size()) {
    auto nl = section.find('\n', at);
    std::string line = section.substr(at, nl == std::string::npos ? nl : nl - at);
    auto first = line.find_first_not_of(' ');
    names.push_back(line.substr(first, line.find(' ', first) - first));
    // Each command's about text follows its name on the same line.
    if (names.size() <= command_table().size()) {
      EXPECT_TRUE(line.ends_with("  " + command_table()[names.size() - 1].about)) << line;
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  std::vector<std::string> want;
  for (const auto& row : command_table()) want.push_back(row.name);
  want.push_back("help");
  EXPECT_EQ(names, want);
  EXPECT_TRUE(help.ends_with("  -h, --help     Print help\n  -V, --version  Print version\n"))
      << help;
}

TEST(RootGrammar, CommandsVariantFollowsTheCommandTable) {
  auto index_of = [](std::vector<std::string> words) {
    ParseOutcome o = run(std::move(words));
    EXPECT_TRUE(o.args.has_value()) << o.err;
    return o.args ? o.args->command.index() : std::size_t{99};
  };
  EXPECT_EQ(std::variant_size_v<Commands::variant>, 24u);
  EXPECT_EQ(index_of({"install"}), 0u);
  EXPECT_EQ(index_of({"store", "check"}), 1u);
  EXPECT_EQ(index_of({"healthz"}), 3u);
  EXPECT_EQ(index_of({"login"}), 7u);
  EXPECT_EQ(index_of({"entry", "query", "s"}), 11u);
  EXPECT_EQ(index_of({"query"}), 12u);
  EXPECT_EQ(index_of({"export", "s"}), 14u);
  EXPECT_EQ(index_of({"diagnose"}), 16u);
  EXPECT_EQ(index_of({"context"}), 22u);
  EXPECT_EQ(index_of({"doctor"}), 23u);
}

TEST(RootGrammar, VersionOnlyAtTheRoot) {
  for (const char* flag : {"--version", "-V"}) {
    ParseOutcome o = run({flag});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "quorvex 0.1.0-beta.2\n");
    EXPECT_TRUE(o.err.empty());
  }
  for (const auto& path : all_paths()) {
    if (path.empty()) continue;
    for (const char* flag : {"--version", "-V"}) {
      auto words = path;
      words.push_back(flag);
      ParseOutcome o = run(words);
      EXPECT_EQ(o.status, 2) << ::testing::PrintToString(words);
      EXPECT_NE(o.err.find("unexpected argument"), std::string::npos) << o.err;
    }
  }
}

TEST(RootGrammar, EveryCommandHasHelpAndTheHelpSubcommandAgrees) {
  for (const auto& path : all_paths()) {
    auto long_words = path;
    long_words.push_back("--help");
    auto short_words = path;
    short_words.push_back("-h");
    ParseOutcome by_long = run(long_words);
    ParseOutcome by_short = run(short_words);
    EXPECT_EQ(by_long.status, 0) << ::testing::PrintToString(path);
    EXPECT_TRUE(by_long.err.empty());
    EXPECT_EQ(by_long.out, by_short.out);
    EXPECT_NE(by_long.out.find("  -h, --help"), std::string::npos);
    EXPECT_NE(by_long.out.find("Print help"), std::string::npos);

    // `help a b` from the root, and `a help b` from a group, print the same page.
    auto via_help = path;
    via_help.insert(via_help.begin(), "help");
    ParseOutcome from_root = run(via_help);
    EXPECT_EQ(from_root.status, 0) << ::testing::PrintToString(via_help) << from_root.err;
    EXPECT_EQ(from_root.out, by_long.out) << ::testing::PrintToString(via_help);
    if (path.size() >= 2) {
      auto nested = path;
      nested.insert(nested.end() - 1, "help");
      ParseOutcome from_group = run(nested);
      EXPECT_EQ(from_group.out, by_long.out) << ::testing::PrintToString(nested);
    }
  }
}

TEST(RootGrammar, GroupsRunBareShowTheirHelpOnStandardErrorWithStatusTwo) {
  int groups = 0;
  Command root = Args::command_tree({});
  for (const auto& path : all_paths()) {
    const Command* c = &root;
    for (const auto& p : path) c = c->find_subcommand(p);
    if (!c->is_group()) continue;
    ++groups;
    ParseOutcome bare = run(path);
    EXPECT_EQ(bare.status, 2) << ::testing::PrintToString(path);
    EXPECT_TRUE(bare.out.empty());
    EXPECT_EQ(bare.err, help_of(path)) << ::testing::PrintToString(path);
    EXPECT_NE(bare.err.find("  help  "), std::string::npos) << bare.err;
  }
  // The root, the thirteen top-level groups and `derive pending`.
  EXPECT_EQ(groups, 15);
}

TEST(RootGrammar, HelpSubcommand) {
  ParseOutcome root_help = run({"help"});
  EXPECT_EQ(root_help.status, 0);
  EXPECT_EQ(root_help.out, help_of({}));

  ParseOutcome migrate = run({"help", "columnar", "migrate"});
  EXPECT_EQ(migrate.status, 0);
  EXPECT_TRUE(migrate.out.starts_with(
      "Pre-warm columnar from existing row-major before cutover (ADR 0019 P5.5 "
      "migration)\n\nUsage: quorvex columnar migrate [OPTIONS] --workspace <WORKSPACE>\n"))
      << migrate.out;

  ParseOutcome columnar = run({"columnar", "help"});
  EXPECT_TRUE(appear_in_order(columnar.out, {"  reverse-export  ", "  migrate  ", "  help  "}))
      << columnar.out;

  expect_usage_error({"help", "stor"});
  expect_usage_error({"help", "store", "chek"});
}

TEST(RootGrammar, UnknownCommandsAreRefusedWithSuggestions) {
  struct Case {
    std::vector<std::string> words;
    std::string tip;
  };
  const Case cases[] = {
      {{"stor"}, "tip: a similar subcommand exists: 'store'"},
      {{"tabel", "list"}, "tip: a similar subcommand exists: 'table'"},
      {{"store", "chek"}, "tip: a similar subcommand exists: 'check'"},
      {{"doctor", "--ledgr"}, "tip: a similar argument exists: '--ledger'"},
      {{"deploy", "apply", "--name", "a", "--image", "i", "--backend", "k8", "--replicas", "1"},
       "tip: a similar value exists: 'k8s'"},
  };
  for (const auto& c : cases) {
    ParseOutcome o = run(c.words);
    EXPECT_EQ(o.status, 2);
    EXPECT_NE(o.err.find(c.tip), std::string::npos) << o.err;
  }
  ParseOutcome unknown = run({"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("error: unrecognized subcommand 'frobnicate'\n"))
      << unknown.err;
}

TEST(RootGrammar, UsageLinesNameTheProgramByItsFileName) {
  ParseOutcome o = parse({"/opt/tools/qv", "stor"}, {});
  EXPECT_NE(o.err.find("\nUsage: qv <COMMAND>\n"), std::string::npos) << o.err;
  ParseOutcome help = parse({"/opt/tools/qv", "store", "check", "--help"}, {});
  EXPECT_NE(help.out.find("Usage: qv store check [OPTIONS]\n"), std::string::npos) << help.out;
}

TEST(RootGrammar, ExtractionErrorsAreReportedAgainstTheRoot) {
  Command root = Args::command_tree({});
  Matches nothing(&root);
  auto args = Args::from_arg_matches(nothing);
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error().kind(), ExtractError::Kind::kMissingSubcommand);
  Exit e = format_extraction_error(root, args.error(), false);
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.err,
            "error: a subcommand is required but one was not provided\n\nUsage: quorvex "
            "<COMMAND>\n\nFor more information, try '--help'.\n");

  // Matches of another tree whose top-level name the root does not know.
  Command other("quorvex", "x");
  other.subcommand(Command("bogus", "y"));
  auto m = parse_command_line(other, {"quorvex", "bogus"}, RenderStyle{});
  ASSERT_TRUE(m.has_value());
  auto bogus = Args::from_arg_matches(*m);
  ASSERT_FALSE(bogus.has_value());
  EXPECT_EQ(bogus.error().message(), "the subcommand 'bogus' wasn't recognized");
}

TEST(RootGrammar, HelpNeverShowsAnEnvironmentValue) {
  Env env{{"QUORVEX_URL", "http://leak.example"},
          {"QUORVEX_TOKEN", "tok_leak"},
          {"QUORVEX_DATA_DIR", "/leak/dir"}};
  for (const auto& path : all_paths()) {
    auto words = path;
    words.push_back("--help");
    ParseOutcome o = run(words, env);
    EXPECT_EQ(o.out.find("leak"), std::string::npos) << o.out;
  }
}

}  // namespace
}  // namespace quorvex::cli::grammar::testing
