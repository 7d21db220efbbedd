// The parser engine on a small tree of its own: tokenizing, value types, environment fallbacks,
// defaults, required arguments, conflicts, delimiters, greedy values, repeated arguments,
// suggestions, help rendering and the exit statuses.
#include "cli/grammar/engine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/grammar/values.hpp"

namespace quorvex::cli::grammar {
namespace {

// A root with one leaf `run` that has one argument of every kind, and a group `grp` with `a`, `b`.
Command tree(const Env& env = {}) {
  Command root("tool", "A tool");
  root.version("1.2.3");
  Command run("run", "Run something");
  run.arg(Arg::positional("target", ValueType::kText).required().help("What to run"));
  run.arg(Arg::positional("extra", ValueType::kText).help("Optional extra"));
  run.arg(Arg::option("name", ValueType::kText).help("A name"));
  // `out`, `count` and `url` carry defaults, so they have a value even on the shortest command
  // line. `name`, `small`, `size` and `token` have none and can be absent.
  run.arg(Arg::option("out", ValueType::kPath).short_flag('o').default_value("batch"));
  run.arg(Arg::option("count", ValueType::kU64).default_value("7"));
  run.arg(Arg::option("small", ValueType::kU32));
  run.arg(Arg::option("size", ValueType::kUsize));
  run.arg(Arg::option("mode", ValueType::kChoice).choices({"fast", "slow"}));
  run.arg(Arg::option("url", ValueType::kText).env("TOOL_URL", env).default_value("http://d"));
  run.arg(Arg::option("token", ValueType::kText).env("TOOL_TOKEN", env));
  // The next three options collect several values in different ways. `cols` splits each value at
  // commas, `set` keeps taking the words that follow it, and `tag` takes one value per occurrence.
  run.arg(Arg::option("cols", ValueType::kText).delimiter(','));
  run.arg(Arg::option("set", ValueType::kText).greedy().value_name("CODE=VALUE"));
  run.arg(Arg::option("tag", ValueType::kText).multiple());
  // The id is spelled with an underscore, while the command line and the help page use
  // `--dry-run`. Lookups in the matches need the id `dry_run`.
  run.arg(Arg::flag("dry_run").help("Do nothing").conflicts_with("extra"));
  run.arg(Arg::flag("force").conflicts_with("name"));
  Command need("need", "Needs things");
  // Being required and having an environment fallback work together: the variable alone is enough
  // to satisfy the requirement.
  need.arg(Arg::option("key", ValueType::kText).required().env("TOOL_KEY", env));
  need.arg(Arg::positional("what", ValueType::kText).required());
  Command grp("grp", "A group");
  grp.subcommand(Command("alpha", "First"));
  grp.subcommand(Command("beta", "Second"));
  root.subcommand(std::move(run));
  root.subcommand(std::move(need));
  root.subcommand(std::move(grp));
  return root;
}

// Matches refer back to the command they were parsed against, so the tree is kept next to the
// result. `root` is declared first and is therefore destroyed last.
struct Run {
  Command root;
  std::expected<Matches, Exit> result;
};

// Parses `tool <words...>`; the tree lives as long as the result.
std::unique_ptr<Run> parse(std::vector<std::string> words, const Env& env = {}) {
  // The tree has to be at its final address before parsing, so the object is created on the heap
  // with an empty `Exit` as placeholder. Returning the pointer then leaves `root` where it is.
  auto r = std::make_unique<Run>(Run{tree(env), std::unexpected(Exit{})});
  // The first word stands for the program path. Messages are still expected to say `tool`, without
  // the directory.
  words.insert(words.begin(), "/usr/bin/tool");
  r->result = parse_command_line(r->root, words, RenderStyle{});
  return r;
}

// Steps from the root's matches into those of the chosen subcommand. The reference points into
// `r.result`, so the `Run` has to outlive it; tests that go on using the matches keep the pointer
// in a local.
const Matches& leaf(const Run& r) {
  EXPECT_TRUE(r.result.has_value()) << (r.result ? "" : r.result.error().err);
  return *r.result->subcommand()->matches;
}

TEST(GrammarEngine, OptionFormsAndPositionals) {
  // Four spellings of one command line. The short option takes its value as the next word,
  // attached as in `-odir`, or after `=`, which isn't part of the value. `--` may stand before the
  // target.
  for (const auto& words : std::vector<std::vector<std::string>>{
           {"run", "t", "--name", "n", "--out", "dir"},
           {"run", "--name=n", "t", "-o", "dir"},
           {"run", "t", "--name", "n", "-odir"},
           {"run", "-o=dir", "--name", "n", "--", "t"},
       }) {
    auto r = parse(words);
    const Matches& m = leaf(*r);
    EXPECT_EQ(*m.text("target"), "t");
    EXPECT_EQ(m.opt_text("name"), "n");
    EXPECT_EQ(*m.path("out"), "dir");
    EXPECT_EQ(m.opt_text("extra"), std::nullopt);
  }
}

TEST(GrammarEngine, DoubleDashMakesOptionLookingWordsPositional) {
  auto r = parse({"run", "--", "--name", "-x"});
  const Matches& m = leaf(*r);
  // After `--` words fill the positionals in order of declaration, so `--name` becomes the target
  // and `-x` the extra, and the option `name` stays absent.
  EXPECT_EQ(*m.text("target"), "--name");
  EXPECT_EQ(m.opt_text("extra"), "-x");
  EXPECT_EQ(m.opt_text("name"), std::nullopt);
}

TEST(GrammarEngine, DefaultsAndSources) {
  auto r = parse({"run", "t"});
  const Matches& m = leaf(*r);
  // The default was given as the text "7" but is read back as a number, like a typed value.
  EXPECT_EQ(*m.u64("count"), 7u);
  EXPECT_EQ(*m.path("out"), "batch");
  // A flag that wasn't given reads as false instead of failing, and a list option without values
  // reads as an empty list.
  EXPECT_EQ(*m.flag("dry_run"), false);
  EXPECT_TRUE(m.texts("cols").empty());
  EXPECT_EQ(m.source("count"), Matches::Source::kDefault);
  EXPECT_EQ(m.source("target"), Matches::Source::kCommandLine);
  EXPECT_EQ(m.source("name"), Matches::Source::kAbsent);
}

TEST(GrammarEngine, UnsignedIntegers) {
  struct Case {
    std::string text;
    // `max` is the largest value accepted, itself included. `value` only matters when `ok` is
    // true.
    std::uint64_t max;
    bool ok;
    std::uint64_t value;
  };
  // Both limits are tested on each side: 18446744073709551615 passes and one more fails, as do
  // 4294967295 and 4294967296 under the 32-bit limit. Overflow has to fail, not wrap around. One
  // leading plus is allowed if digits follow, but spaces, a minus, a suffix or a hex prefix are
  // not.
  const Case cases[] = {
      {"0", UINT64_MAX, true, 0},
      {"+45", UINT64_MAX, true, 45},
      {"18446744073709551615", UINT64_MAX, true, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, false, 0},
      {"99999999999999999999999", UINT64_MAX, false, 0},
      {"4294967295", UINT32_MAX, true, UINT32_MAX},
      {"4294967296", UINT32_MAX, false, 0},
      {"-1", UINT64_MAX, false, 0},
      {"1.5", UINT64_MAX, false, 0},
      {"2s", UINT64_MAX, false, 0},
      {"0x10", UINT64_MAX, false, 0},
      {"", UINT64_MAX, false, 0},
      {"+", UINT64_MAX, false, 0},
      {"++1", UINT64_MAX, false, 0},
      {" 1", UINT64_MAX, false, 0},
  };
  for (const auto& c : cases) {
    auto got = parse_unsigned(c.text, c.max);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    // A wrong outcome has already been reported above, so the value is only compared when there is
    // one and one was expected.
    if (got && c.ok) {
      EXPECT_EQ(*got, c.value) << c.text;
    }
  }
}

TEST(GrammarEngine, TypedValuesOnTheCommandLine) {
  // `+0` replaces the default of 7, which shows that a typed zero isn't mistaken for a missing
  // value. `--small` gets the largest number that fits 32 bits.
  auto r = parse({"run", "t", "--count", "+0", "--small", "4294967295", "--size", "12", "--mode",
                  "slow", "--name", ""});
  const Matches& m = leaf(*r);
  EXPECT_EQ(*m.u64("count"), 0u);
  EXPECT_EQ(m.opt_text("name"), "");  // text may be empty
  EXPECT_EQ(*m.choice("mode"), "slow");
  EXPECT_EQ(m.opt_usize("size"), 12u);
}

struct Refusal {
  std::vector<std::string> words;
  std::string says;  // a piece of the error message
};

TEST(GrammarEngine, RefusalsEndWithStatusTwoOnStandardError) {
  // An empty path is refused although empty text is accepted, choices are case-sensitive, and a
  // word that names an option isn't taken as another option's value. `-V` belongs to the root
  // alone, and after `--` a group no longer recognizes its subcommands. Both conflict rows name
  // the argument listed in `conflicts_with` first: `--force --name n` reports `--name` before
  // `--force`.
  const Refusal cases[] = {
      {{"run", "t", "--count", "-1"}, "invalid value '-1' for '--count <COUNT>'"},
      {{"run", "t", "--count", "1.5"}, "invalid value '1.5'"},
      {{"run", "t", "--small", "4294967296"}, "invalid value '4294967296'"},
      {{"run", "t", "--count", "18446744073709551616"}, "too large"},
      {{"run", "t", "--out", ""}, "a value is required for '--out <OUT>'"},
      {{"run", "t", "--out="}, "a value is required for '--out <OUT>'"},
      {{"run", "t", "--name"}, "a value is required for '--name <NAME>' but none was supplied"},
      {{"run", "t", "--name", "--force"}, "a value is required for '--name <NAME>'"},
      {{"run", "t", "--name", "a", "--name", "b"},
       "the argument '--name <NAME>' cannot be used multiple times"},
      {{"run", "t", "--force", "--force"}, "the argument '--force' cannot be used multiple times"},
      {{"run", "t", "--force=yes"}, "unexpected value 'yes' for '--force' found"},
      {{"run", "t", "--mode", "FAST"}, "invalid value 'FAST' for '--mode <MODE>'"},
      {{"run", "t", "--bogus"}, "unexpected argument '--bogus' found"},
      {{"run", "t", "-x"}, "unexpected argument '-x' found"},
      {{"run", "t", "e", "third"}, "unexpected argument 'third' found"},
      {{"run", "-V"}, "unexpected argument '-V' found"},
      {{"run", "--version"}, "unexpected argument '--version' found"},
      {{"run"}, "the following required arguments were not provided:\n  <TARGET>"},
      {{"need"}, "the following required arguments were not provided:\n  --key <KEY>\n  <WHAT>"},
      {{"run", "t", "e", "--dry-run"}, "the argument '[EXTRA]' cannot be used with '--dry-run'"},
      {{"run", "t", "--force", "--name", "n"},
       "the argument '--name <NAME>' cannot be used with '--force'"},
      {{"run", "t", "--set"}, "a value is required for '--set <CODE=VALUE>...'"},
      {{"nope"}, "unrecognized subcommand 'nope'"},
      {{"grp", "gamma"}, "unrecognized subcommand 'gamma'"},
      {{"grp", "--", "alpha"}, "unexpected argument 'alpha' found"},
      {{"--name", "x"}, "unexpected argument '--name' found"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.words);
    // Stops the test here if the words were accepted, because `error()` may only be called on a
    // result that holds no matches.
    ASSERT_FALSE(r->result.has_value()) << ::testing::PrintToString(c.words);
    const Exit& e = r->result.error();
    EXPECT_EQ(e.status, 2) << ::testing::PrintToString(c.words);
    EXPECT_TRUE(e.out.empty());
    // Every refusal shares one frame, whatever its cause: the `error: ` prefix, the specific
    // message, a usage line and the closing hint, with nothing on standard output.
    EXPECT_TRUE(e.err.starts_with("error: ")) << e.err;
    EXPECT_NE(e.err.find(c.says), std::string::npos) << c.says << "\n---\n" << e.err;
    EXPECT_NE(e.err.find("\nUsage: tool"), std::string::npos) << e.err;
    EXPECT_TRUE(e.err.ends_with("\n\nFor more information, try '--help'.\n")) << e.err;
  }
}

TEST(GrammarEngine, InvalidUtf8TextIsRefusedButPathsAreBytes) {
  // The byte 0xFF can't occur in UTF-8. The same word is refused as the text `target` but comes
  // back unchanged as the path `out`, since file names may be arbitrary bytes.
  const std::string bad = "a\xff";
  auto text = parse({"run", bad});
  ASSERT_FALSE(text->result.has_value());
  EXPECT_NE(text->result.error().err.find("invalid UTF-8"), std::string::npos);
  auto path = parse({"run", "t", "--out", bad});
  EXPECT_EQ(*leaf(*path).path("out"), bad);
  EXPECT_TRUE(is_valid_utf8("需求 — ok…"));
  // The three bad sequences are zero written in two bytes, the surrogate U+D800, and a three-byte
  // character that lacks its last byte.
  EXPECT_FALSE(is_valid_utf8("\xc0\x80"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x80"));      // truncated
}

TEST(GrammarEngine, EnvironmentIsReadWhenTheTreeIsBuilt) {
  Env env{{"TOOL_URL", "http://env"}, {"TOOL_TOKEN", "secret-token"}};
  // Together the cases below fix the order of precedence: command line, then environment, then
  // default. `source` tells which of them supplied the value.
  auto from_env = parse({"run", "t"}, env);
  EXPECT_EQ(*leaf(*from_env).text("url"), "http://env");
  EXPECT_EQ(leaf(*from_env).source("url"), Matches::Source::kEnvironment);
  EXPECT_EQ(leaf(*from_env).opt_text("token"), "secret-token");

  auto flag_wins = parse({"run", "t", "--url", "http://flag"}, env);
  EXPECT_EQ(*leaf(*flag_wins).text("url"), "http://flag");

  auto unset = parse({"run", "t"}, Env{});
  EXPECT_EQ(*leaf(*unset).text("url"), "http://d");
  EXPECT_EQ(leaf(*unset).source("url"), Matches::Source::kDefault);

  // A variable that is set counts even when empty: it wins over the default.
  auto empty = parse({"run", "t"}, Env{{"TOOL_URL", ""}});
  EXPECT_EQ(*leaf(*empty).text("url"), "");
  EXPECT_EQ(leaf(*empty).source("url"), Matches::Source::kEnvironment);

  // A later change of the environment map does not reach a tree already built.
  Env changing{{"TOOL_URL", "http://first"}};
  Command root = tree(changing);
  changing["TOOL_URL"] = "http://second";
  auto m = parse_command_line(root, {"tool", "run", "t"}, RenderStyle{});
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(*m->subcommand()->matches->text("url"), "http://first");
}

TEST(GrammarEngine, RequiredArgumentSatisfiedByItsEnvironmentVariable) {
  // `key` is required and has no default, so only the variable lets this command line through with
  // just the positional.
  auto r = parse({"need", "w"}, Env{{"TOOL_KEY", "k"}});
  EXPECT_EQ(*leaf(*r).text("key"), "k");
}

TEST(GrammarEngine, DelimitedRepeatedAndGreedyValues) {
  // `--set` takes `x=1` and `y=2` and stops at `--cols=c`. Later occurrences add to the earlier
  // values, even with other options in between.
  auto r = parse({"run", "t", "--cols", "a,b", "--set", "x=1", "y=2", "--cols=c", "--set", "z=a,b",
                  "--tag", "p,q", "--tag", "r", "--cols", ",d"});
  const Matches& m = leaf(*r);
  // The value `,d` splits into an empty piece and `d`, and the empty piece is kept. `set` and
  // `tag` have no delimiter, so `z=a,b` and `p,q` stay whole.
  EXPECT_EQ(m.texts("cols"), (std::vector<std::string>{"a", "b", "c", "", "d"}));
  EXPECT_EQ(m.texts("set"), (std::vector<std::string>{"x=1", "y=2", "z=a,b"}));
  EXPECT_EQ(m.texts("tag"), (std::vector<std::string>{"p,q", "r"}));
}

TEST(GrammarEngine, GreedyValuesSwallowFollowingWordsUpToTheNextOption) {
  // The positional after the values is taken as one more value, so the target is missing.
  auto r = parse({"run", "--set", "a=1", "t"});
  ASSERT_FALSE(r->result.has_value());
  EXPECT_NE(r->result.error().err.find("<TARGET>"), std::string::npos);
  // `-5` is taken as a value despite its dash, so it doesn't end the list. `--` does, which lets
  // `t` reach the target.
  auto ok = parse({"run", "--set", "a=1", "-5", "--", "t"});
  EXPECT_EQ(leaf(*ok).texts("set"), (std::vector<std::string>{"a=1", "-5"}));
}

TEST(GrammarEngine, SuggestionsForMistypedNames) {
  // `rn` is one letter short of `run`, which is close enough for a tip.
  auto sub = parse({"rn"});
  ASSERT_FALSE(sub->result.has_value());
  EXPECT_NE(sub->result.error().err.find("tip: a similar subcommand exists: 'run'"),
            std::string::npos)
      << sub->result.error().err;
  auto flag = parse({"run", "t", "--dry-rn"});
  ASSERT_FALSE(flag->result.has_value());
  EXPECT_NE(flag->result.error().err.find("tip: a similar argument exists: '--dry-run'"),
            std::string::npos)
      << flag->result.error().err;
  // A bad choice lists the allowed values as well as the closest one; `fats` is `fast` with two
  // letters swapped.
  auto value = parse({"run", "t", "--mode", "fats"});
  ASSERT_FALSE(value->result.has_value());
  EXPECT_NE(value->result.error().err.find("[possible values: fast, slow]"), std::string::npos);
  EXPECT_NE(value->result.error().err.find("a similar value exists: 'fast'"), std::string::npos);
  // A word that resembles no subcommand is still refused, but without a misleading tip.
  auto far = parse({"zzzzzz"});
  ASSERT_FALSE(far->result.has_value());
  EXPECT_EQ(far->result.error().err.find("tip: a similar"), std::string::npos);
}

TEST(GrammarEngine, HelpVersionAndBareGroups) {
  // Help wins even though the required target is missing.
  auto help = parse({"run", "--help"});
  // Help and version come back on the error side of the result, because there are no matches to
  // act on. Status 0 and text in `out` set them apart from refusals.
  ASSERT_FALSE(help->result.has_value());
  EXPECT_EQ(help->result.error().status, 0);
  EXPECT_TRUE(help->result.error().err.empty());
  EXPECT_TRUE(
      help->result.error().out.starts_with("Run something\n\nUsage: tool run [OPTIONS] "
                                           "<TARGET> [EXTRA]\n"))
      << help->result.error().out;

  auto short_help = parse({"run", "-h"});
  EXPECT_EQ(short_help->result.error().out, help->result.error().out);

  auto version = parse({"--version"});
  EXPECT_EQ(version->result.error().status, 0);
  EXPECT_EQ(version->result.error().out, "tool 1.2.3\n");
  EXPECT_EQ(parse({"-V"})->result.error().out, "tool 1.2.3\n");

  auto bare = parse({});
  // A missing subcommand prints the help page, but to standard error and with status 2. Unlike
  // other refusals it starts with the description and not with `error: `.
  EXPECT_EQ(bare->result.error().status, 2);
  EXPECT_TRUE(bare->result.error().out.empty());
  EXPECT_TRUE(bare->result.error().err.starts_with("A tool\n\nUsage: tool <COMMAND>\n"));

  auto bare_group = parse({"grp"});
  EXPECT_EQ(bare_group->result.error().status, 2);
  EXPECT_TRUE(bare_group->result.error().err.starts_with("A group\n\nUsage: tool grp <COMMAND>"));

  // The words after `help` are followed as a path through the tree, so this prints the page of
  // `tool grp beta`.
  auto help_sub = parse({"help", "grp", "beta"});
  EXPECT_EQ(help_sub->result.error().status, 0);
  EXPECT_TRUE(help_sub->result.error().out.starts_with("Second\n\nUsage: tool grp beta\n"))
      << help_sub->result.error().out;

  // Inside a group the names are looked up from that group: `grp help alpha` finds `tool grp
  // alpha`.
  auto nested_help = parse({"grp", "help", "alpha"});
  EXPECT_TRUE(nested_help->result.error().out.starts_with("First\n\nUsage: tool grp alpha\n"));

  // `help` can be looked up like any other subcommand, although `tree` never adds it.
  auto help_of_help = parse({"help", "help"});
  EXPECT_EQ(help_of_help->result.error().status, 0);
  EXPECT_NE(help_of_help->result.error().out.find("[COMMAND]...  Print help for the subcommand(s)"),
            std::string::npos)
      << help_of_help->result.error().out;

  auto help_help_flag = parse({"grp", "help", "--help"});
  EXPECT_EQ(help_help_flag->result.error().status, 0);
  EXPECT_TRUE(help_help_flag->result.error().out.starts_with(
      "Print this message or the help of the given subcommand(s)\n\nUsage: tool grp help "
      "[COMMAND]...\n"))
      << help_help_flag->result.error().out;

  auto help_unknown = parse({"help", "grp", "gamma"});
  // Asking for help on an unknown name is a usage error and doesn't fall back to the page of the
  // group.
  EXPECT_EQ(help_unknown->result.error().status, 2);
  EXPECT_NE(help_unknown->result.error().err.find("unrecognized subcommand 'gamma'"),
            std::string::npos);
}

TEST(GrammarEngine, HelpPageLayout) {
  // The variable is set while the tree is built, so its value is within reach of the renderer. The
  // page may show the variable's name and the default, but never the current value.
  Env env{{"TOOL_URL", "http://secret-value"}};
  Command root = tree(env);
  std::string page = render_help(root, {"run"}, "tool", false);
  EXPECT_EQ(page.find("secret-value"), std::string::npos) << page;
  // Descriptions line up in a column: `<TARGET>` has 8 characters and two spaces after it,
  // `[EXTRA]` has 7 and so gets three.
  for (const char* line : {
           "\nArguments:\n  <TARGET>  What to run\n  [EXTRA]   Optional extra\n",
           "\nOptions:\n      --name <NAME>  ",
           "  -o, --out <OUT>  ",
           "[default: batch]",
           "--url <URL>",
           "[env: TOOL_URL] [default: http://d]",
           "--mode <MODE>",
           "[possible values: fast, slow]",
           "--set <CODE=VALUE>...",
           "--dry-run",
           "Do nothing",
           "  -h, --help ",
           "Print help\n",
       }) {
    EXPECT_NE(page.find(line), std::string::npos) << "missing: " << line << "\n" << page;
  }
  EXPECT_EQ(page.find("--version"), std::string::npos);

  // An empty path selects the root's own page. Subcommands appear in the order they were added,
  // followed by the built-in `help`.
  std::string top = render_help(root, {}, "tool", false);
  EXPECT_NE(top.find("\nCommands:\n  run   Run something\n  need  Needs things\n  grp   A "
                     "group\n  help  Print this message or the help of the given "
                     "subcommand(s)\n"),
            std::string::npos)
      << top;
  EXPECT_NE(top.find("  -V, --version  Print version\n"), std::string::npos) << top;
}

TEST(GrammarEngine, ColourOnlyWhenAsked) {
  Command root = tree();
  std::string plain = render_help(root, {"run"}, "tool", false);
  std::string colored = render_help(root, {"run"}, "tool", true);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_NE(colored.find('\x1b'), std::string::npos);
  // `color_err` styles only the text meant for standard error. Help asked for with `--help` goes
  // to `out` and stays plain under the same setting.
  auto err = parse_command_line(root, {"tool", "bogus"}, RenderStyle{.color_err = true});
  EXPECT_NE(err.error().err.find('\x1b'), std::string::npos);
  auto out = parse_command_line(root, {"tool", "--help"}, RenderStyle{.color_err = true});
  EXPECT_EQ(out.error().out.find('\x1b'), std::string::npos);
}

TEST(GrammarEngine, TypedWordsInARefusalAreTerminalSafeAndTheStylingStays) {
  Command root = tree();
  // This is U+FFFD, the replacement character, in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  for (bool color : {false, true}) {
    // The typed word holds an escape, a bell and the right-to-left override U+202E. Each is
    // replaced by one U+FFFD while the printable `]0;x` between them stays.
    auto err = parse_command_line(root, {"tool", "run", "t", "--mode", "f\x1b]0;x\x07\u202E"},
                                  RenderStyle{.color_err = color});
    ASSERT_FALSE(err.has_value());
    const std::string& text = err.error().err;
    EXPECT_NE(text.find("invalid value 'f" + r + "]0;x" + r + r + "' for '--mode <MODE>'"),
              std::string::npos)
        << text;
    // The parser's own styling starts with an escape and `[`, so an escape followed by `]` could
    // only come from the typed word. This holds with colour on as well.
    EXPECT_EQ(text.find("\x1b]"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    // One comparison checks both rounds: the styled prefix has to be there with colour and missing
    // without it.
    EXPECT_EQ(text.find("\x1b[1m\x1b[31merror:\x1b[0m") != std::string::npos, color) << text;
  }
}

TEST(GrammarEngine, ExtractionErrorsAndTheirReport) {
  Command root = tree();
  // Matches made directly from a command hold no parsed values. That reaches the extraction
  // errors, which the parser would otherwise forestall by refusing the command line first.
  Matches bare(&root);
  ASSERT_FALSE(bare.subcommand().has_value());
  EXPECT_EQ(bare.subcommand().error().message(),
            "a subcommand is required but one was not provided");
  EXPECT_EQ(ExtractError::invalid_subcommand("zap").message(),
            "the subcommand 'zap' wasn't recognized");
  Matches leaf_matches(root.find_subcommand("run"));
  // This message uses the bare id `target`, where a refusal by the parser writes `<TARGET>`.
  EXPECT_EQ(leaf_matches.text("target").error().message(),
            "the following required argument was not provided: target");
  // The false that an unused flag reads as is filled in by parsing. Without a parse even a flag
  // counts as missing.
  EXPECT_EQ(leaf_matches.flag("force").error().kind(),
            ExtractError::Kind::kMissingRequiredArgument);
  // The report gets the same frame and status as a parser refusal, so both kinds of error look
  // alike to the user.
  Exit e = format_extraction_error(root, ExtractError::missing_subcommand(), false);
  EXPECT_EQ(e.status, 2);
  EXPECT_EQ(e.err,
            "error: a subcommand is required but one was not provided\n\nUsage: tool "
            "<COMMAND>\n\nFor more information, try '--help'.\n");
}

TEST(GrammarEngineDeathTest, ReadingAsAnotherTypeIsADefect) {
  Command root = tree();
  auto m = parse_command_line(root, {"tool", "run", "t"}, RenderStyle{});
  ASSERT_TRUE(m.has_value());
  const Matches& run = *m->subcommand()->matches;
  // Three kinds of mismatch end the process instead of returning an error: a text option read as a
  // number, an id that was never defined, and a list option read as a single value. Each statement
  // runs in a child process, and the pattern is matched against its standard error.
  EXPECT_DEATH((void)run.u64("name"), "Mismatch between definition and access of `name`\\. ");
  EXPECT_DEATH((void)run.text("nothing"), "Mismatch between definition and access of `nothing`");
  EXPECT_DEATH((void)run.text("cols"), "Mismatch between definition and access of `cols`");
}

}  // namespace
}  // namespace quorvex::cli::grammar
