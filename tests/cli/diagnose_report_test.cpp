// The judgement of `diagnose` on its own: path classes, the log reader over streamed pieces,
// verdict thresholds and the ranking of rule files.
#include "cli/commands/diagnose_report.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "platform/json.hpp"

namespace quorvex::cli::commands::diagnose {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The log reader recognises a commit by a line of `@@` and a full hash: 40 hex digits, or 64 in a
// repository that uses SHA-256.
const std::string kHash1 = "@@" + std::string(40, 'a');
const std::string kHash2 = "@@0123456789abcdef0123456789abcdef01234567";
const std::string kHash256 = "@@" + std::string(64, 'f');

TEST(DiagnoseClassify, PathClasses) {
  // The rows fix an order of precedence: constitution file name, then first path segment, then a
  // telling script name, then data extension. Letter case is ignored throughout. A telling name
  // needs a script extension as well, so x/linter.rb is rule layer while x/check.txt and
  // x/check.cpp are not.
  struct Case {
    const char* path;
    PathKind kind;
  } cases[] = {
      {"AGENTS.md", PathKind::kConstitution},
      {"docs/AGENTS.md", PathKind::kConstitution},  // constitution wins over place
      {"a/b/claude.MD", PathKind::kConstitution},
      {"GEMINI.md", PathKind::kConstitution},
      {".cursorrules", PathKind::kConstitution},
      {"x/.WINDSURFRULES", PathKind::kConstitution},
      {"AGENTS.md.bak", PathKind::kNone},
      {"Scripts/RUN.PY", PathKind::kRuleLayer},
      {"ops/data.csv", PathKind::kRuleLayer},  // place wins over extension
      {"docs", PathKind::kRuleLayer},
      {".github/workflows/ci.yml", PathKind::kRuleLayer},
      {".Claude/settings.json", PathKind::kRuleLayer},
      {"hooks/x", PathKind::kRuleLayer},
      {".cursor/rules", PathKind::kRuleLayer},
      {"src/ops/x.txt", PathKind::kNone},  // only the first segment counts
      {"src/check_rows.py", PathKind::kRuleLayer},
      {"lib/Validate-Input.MJS", PathKind::kRuleLayer},
      {"x/pre-commit-gate.sh", PathKind::kRuleLayer},
      {"x/precommit.go", PathKind::kRuleLayer},
      {"x/json_schema.ts", PathKind::kRuleLayer},
      {"x/linter.rb", PathKind::kRuleLayer},
      {"x/rows.py", PathKind::kNone},
      {"x/check.txt", PathKind::kNone},
      {"x/check.cpp", PathKind::kNone},
      {"data/rows.csv", PathKind::kData},
      {"data/ROWS.JSONL", PathKind::kData},
      {"a.tsv", PathKind::kData},
      {"a.xlsx", PathKind::kData},
      {"a.ndjson", PathKind::kData},
      {"a.Parquet", PathKind::kData},
      {"data/rows.json", PathKind::kNone},
      {".csv", PathKind::kNone},  // a name starting with its only "." has no extension
      {"x/.csv", PathKind::kNone},
      {"x/.a.csv", PathKind::kData},
      {"x/csv", PathKind::kNone},
      {"x/a.", PathKind::kNone},
      {"..", PathKind::kNone},
      {"@@notes.csv", PathKind::kData},
      {"daten/größe.csv", PathKind::kData},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.path), c.kind) << c.path;
}

// Feeds the log as a single piece, giving the result that split input is compared with. finish()
// is called on an rvalue because it uses up the reader.
Tally read_all(const std::string& log) {
  LogReader r;
  r.feed(log);
  return std::move(r).finish();
}

TEST(DiagnoseLogReader, CountsCommitsOncePerKind) {
  // The third and fifth commits reuse the first hash and still count, so headers are counted
  // rather than distinct hashes. Commit 1 adds one to each kind despite its two scripts and two
  // data files. Commit 2 is data once the blanks around its path are trimmed, commit 4 is a
  // constitution read through CRLF line ends, and commit 5 ends without a line feed, so finish()
  // has to take in the last line.
  std::string log = kHash1 + "\n" +
                    "AGENTS.md\nscripts/a.sh\nscripts/b.sh\ndata/x.csv\ndata/y.csv\nREADME.md\n\n" +
                    kHash2 + "\n" + "  data/z.tsv  \n\n" + kHash1 +
                    "\n\n"  // a merge or an empty commit: no paths
                    + kHash256 + "\r\n" + "docs/AGENTS.md\r\n" + kHash1 + "\nsrc/check.py";
  Tally t = read_all(log);
  EXPECT_EQ(t.inspected, 5u);
  EXPECT_EQ(t.constitution_commits, 2u);
  EXPECT_EQ(t.rule_layer_commits, 3u);
  EXPECT_EQ(t.data_commits, 2u);
  // The constitution files stay out of rule_files, although their commits are included in the
  // three rule-layer commits.
  EXPECT_THAT(t.constitution_files, ElementsAre(Pair("AGENTS.md", 1u), Pair("docs/AGENTS.md", 1u)));
  EXPECT_THAT(t.rule_files, ElementsAre(Pair("scripts/a.sh", 1u), Pair("scripts/b.sh", 1u),
                                        Pair("src/check.py", 1u)));
}

TEST(DiagnoseLogReader, HeaderNeedsAWholeHash) {
  // Paths that only look like headers are paths of the open commit.
  std::string log = kHash1 + "\n@@\n@@abc.csv\n@@" + std::string(40, 'A') + ".csv\n@@" +
                    std::string(39, 'a') + "\n" + kHash1 + "x\n";
  Tally t = read_all(log);
  EXPECT_EQ(t.inspected, 1u);
  // Two of the lookalike lines end in .csv, but they belong to the same commit and count once. The
  // 39-digit line and the hash followed by `x` are paths of no class.
  EXPECT_EQ(t.data_commits, 1u);
  EXPECT_EQ(read_all("").inspected, 0u);
  // Blank lines before a header do not open a commit.
  EXPECT_EQ(read_all("\n\n").inspected, 0u);
  EXPECT_EQ(read_all(kHash1).inspected, 1u);  // the last header needs no line feed
}

TEST(DiagnoseLogReader, PiecesSplitAnywhereGiveTheSameCounts) {
  std::string log;
  for (int i = 0; i < 300; ++i) {
    // Alternating the two hash lengths lets the pieces cut through headers of both kinds.
    log += (i % 2 ? kHash1 : kHash256) + "\n";
    log += "ops/run" + std::to_string(i % 7) + ".sh\n";
    if (i % 3 == 0) log += "d/\xC3\xA9t\xE9.csv\r\n";  // UTF-8 and a stray Latin-1 byte
    if (i % 5 == 0) log += "CLAUDE.md\n";
    log += "\n";
  }
  Tally whole = read_all(log);
  // A fixed seed makes a failing split repeatable with the same standard library.
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    LogReader r;
    std::size_t at = 0;
    while (at < log.size()) {
      // Zero is a possible length, so empty pieces are fed too. Lengths of up to nine bytes are
      // shorter than a header, so each header is spread over several calls, and a cut can also
      // fall inside a UTF-8 character or between CR and LF.
      std::size_t n = std::uniform_int_distribution<std::size_t>(0, 9)(rng);
      // substr() shortens the last piece by itself, and the loop condition keeps `at` inside the
      // log, where substr() does not throw.
      r.feed(std::string_view(log).substr(at, n));
      at += n;
    }
    Tally t = std::move(r).finish();
    EXPECT_EQ(t.inspected, 300u);
    EXPECT_EQ(t.inspected, whole.inspected);
    EXPECT_EQ(t.data_commits, whole.data_commits);
    EXPECT_EQ(t.rule_layer_commits, whole.rule_layer_commits);
    EXPECT_EQ(t.constitution_files, whole.constitution_files);
    EXPECT_EQ(t.rule_files, whole.rule_files);
  }
  // Of the indexes 0 to 299, 100 are divisible by 3 and 60 by 5, which checks the whole-log result
  // against known numbers and not just against the split runs.
  EXPECT_EQ(whole.data_commits, 100u);
  EXPECT_EQ(whole.constitution_files.at("CLAUDE.md"), 60u);
}

// Builds a tally without a log. When there are rewrites, a second constitution file with one
// rewrite is added, so a verdict based on the sum rather than the largest count would be wrong:
// with 3 of 100 commits and two rewrites the sum is 3, which would be high, but moderate is
// expected.
Tally counts(std::uint64_t inspected, std::uint64_t rule_layer, std::uint64_t data,
             std::uint64_t most_rewrites) {
  Tally t;
  t.inspected = inspected;
  t.rule_layer_commits = rule_layer;
  t.data_commits = data;
  if (most_rewrites > 0) {
    t.constitution_files["AGENTS.md"] = most_rewrites;
    t.constitution_files["b/CLAUDE.md"] = 1;
  }
  return t;
}

TEST(DiagnoseVerdict, Thresholds) {
  // The rows sit on both sides of the limits: a share of 50% or three rewrites of one file gives
  // high, 25% or two rewrites gives moderate, and anything less is stable. Either condition is
  // enough, as the rows with a 3% share show.
  struct Case {
    Tally tally;
    const char* name;
  } cases[] = {
      {counts(100, 24, 0, 0), "stable"},
      {counts(100, 24, 0, 1), "stable"},
      {counts(100, 25, 0, 0), "rule-churn-moderate"},
      {counts(100, 25, 0, 1), "rule-churn-moderate"},
      {counts(100, 3, 0, 2), "rule-churn-moderate"},
      {counts(100, 49, 0, 2), "rule-churn-moderate"},
      {counts(100, 50, 0, 0), "rule-churn-high"},
      {counts(100, 3, 0, 3), "rule-churn-high"},
      {counts(3, 1, 1, 0), "rule-churn-moderate"},  // 33%
  };
  for (const auto& c : cases) {
    EXPECT_EQ(judge(c.tally).name, c.name)
        << c.tally.rule_layer_commits << " of " << c.tally.inspected;
  }
  Verdict v = judge(counts(3, 1, 2, 0));
  // Percentages are rounded down: 1 of 3 is 33 and 2 of 3 is 66.
  EXPECT_EQ(v.rule_share, 33u);
  EXPECT_EQ(v.data_share, 66u);
  // The high text names the rewrites even when the share alone decided.
  EXPECT_EQ(judge(counts(2, 1, 0, 0)).text,
            "50% of inspected commits touched the rule layer (data: 0%), and a constitution file "
            "was rewritten 0×. The acceptance rules live in files the executor itself rewrites — a "
            "gate the executor can edit is not a gate. A server-side process ledger moves the gate "
            "out of reach and gives every batch an account: `quorvex pipeline init` scaffolds it.");
  EXPECT_EQ(
      judge(counts(4, 1, 1, 2)).text,
      "25% of inspected commits touched the rule layer (data: 25%); constitution rewrites: 2. "
      "Watch whether rules keep moving while data lands — that trend is what a server-side "
      "acceptance gate (`quorvex pipeline init`) freezes.");
  EXPECT_EQ(judge(counts(7, 0, 7, 0)).text,
            "rule layer 0% vs data 100% of inspected commits — process discipline looks stable. "
            "quorvex still adds per-batch accounting and leased pulls if multiple sessions write "
            "this data.");
  // Counts near the top of the 64-bit range keep their percentages.
  const std::uint64_t big = 18446744073709551615u;
  // Multiplying such a count by 100 in 64 bits would overflow. As big is odd, big / 2 falls just
  // short of half, so the share rounds down to 49.
  Verdict huge = judge(counts(big, big / 2, big, 0));
  EXPECT_EQ(huge.rule_share, 49u);
  EXPECT_EQ(huge.data_share, 100u);
}

TEST(DiagnoseVerdict, TopRuleFilesByCountThenPath) {
  Tally t = counts(10, 5, 0, 0);
  // Six files compete for five places, so ops/f with its single commit drops out. Equal counts are
  // ordered by path, which puts ops/a before ops/b.
  t.rule_files = {{"ops/f", 1}, {"ops/e", 2}, {"ops/b", 4},
                  {"ops/d", 2}, {"ops/c", 3}, {"ops/a", 4}};
  EXPECT_THAT(judge(t).top_rule_files,
              ElementsAre(Pair("ops/a", 4u), Pair("ops/b", 4u), Pair("ops/c", 3u),
                          Pair("ops/d", 2u), Pair("ops/e", 2u)));
  t.rule_files = {{"B", 1}, {"a", 1}};  // byte order: upper case first
  EXPECT_THAT(judge(t).top_rule_files, ElementsAre(Pair("B", 1u), Pair("a", 1u)));
  EXPECT_TRUE(judge(counts(1, 0, 0, 0)).top_rule_files.empty());
}

TEST(DiagnoseRender, JsonWithoutConstitutionsOrRuleFiles) {
  Tally t = counts(2, 0, 1, 0);
  std::string json = render_json("/r", t, judge(t));
  ASSERT_TRUE(json.ends_with("}\n"));
  auto doc = platform::read_json(json);
  ASSERT_TRUE(doc);
  // Empty collections must still be written as `{}` and `[]`; a null would not compare equal.
  EXPECT_EQ((*doc)["constitutionFiles"], platform::Json::object());
  EXPECT_EQ((*doc)["topRuleFiles"], platform::Json::array());
  EXPECT_EQ((*doc)["fitCheck"].size(), 7u);
  // Searches the raw text, since the parsed comparison cannot tell how the empty object was laid
  // out.
  EXPECT_NE(json.find("\"constitutionFiles\": {},\n"), std::string::npos) << json;
  // The text report says that no constitution was found instead of leaving the section out.
  EXPECT_NE(render_text("/r", 9, t, judge(t))
                .find("  constitutions     : none found (AGENTS.md / CLAUDE.md / .cursorrules)\n"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvex::cli::commands::diagnose
