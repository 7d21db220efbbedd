/*
 * Turns streamed `git log --name-only` output into commit counts, a verdict and a printed report.
 * `LogReader::feed` cuts the pieces into lines, and `line` either opens a commit or passes a path
 * to `classify`, whose answer sets flags that `close_commit` adds to the tally once per commit.
 * `finish` must come last, since it closes the commit still open and gives the tally away. `judge`
 * then derives shares and a verdict from the tally, and `render_text` or `render_json` writes both
 * out together with the fixed fit-check questions.
 */
#include "cli/commands/diagnose_report.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "cli/terminal_text.hpp"
#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace quorvex::cli::commands::diagnose {
namespace {

// The range test leaves bytes outside A to Z as they are, so the result does not depend on the
// locale and bytes of a multi-byte UTF-8 character pass through whole.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  // The sizes must be compared first: this form of std::equal reads as many characters from `b` as
  // `a` has, and would run past a shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

template <std::size_t N>
bool iequals_any(std::string_view s, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return iequals(s, w); });
}

// Compared with the last path component as a whole and without regard to case, so "sub/claude.md"
// matches and "CLAUDE.md.bak" does not.
constexpr std::array<std::string_view, 5> kConstitutionNames = {
    "AGENTS.md", "CLAUDE.md", "GEMINI.md", ".cursorrules", ".windsurfrules"};
// Compared with the first path component only: "docs/a.txt" matches, "src/docs/a.txt" does not.
constexpr std::array<std::string_view, 7> kRuleDirs = {"ops",     "docs",    "hooks",  "scripts",
                                                       ".cursor", ".claude", ".github"};
// Entries here and in the two tables below must be lower case, because `classify` lowers the
// path's text and then compares exactly.
constexpr std::array<std::string_view, 6> kDataExtensions = {"csv",   "tsv",    "xlsx",
                                                             "jsonl", "ndjson", "parquet"};
constexpr std::array<std::string_view, 9> kScriptExtensions = {"py", "sh", "rs",  "ts", "js",
                                                               "rb", "go", "mjs", "cjs"};
// Looked for anywhere in a script's file name, extension included, so "rowcheck.py" matches
// through "check".
constexpr std::array<std::string_view, 7> kValidatorWords = {
    "validate", "check", "schema", "lint", "gate", "pre-commit", "precommit"};

// The file name's extension: the text after its last ".", none for a name whose only "." is its
// first character, and none for "..".
std::optional<std::string_view> extension(std::string_view name) {
  // The last dot of ".." is at index 1, so the test for a leading dot below would let it through
  // with an empty extension.
  if (name == "..") return std::nullopt;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // "a.tar.gz" gives "gz". A name that ends in a dot gives an empty extension, which matches no
  // table entry.
  return name.substr(dot + 1);
}

// "@@" and a whole commit hash (SHA-1 or SHA-256) in lower-case hex.
bool is_commit_header(std::string_view line) {
  if (!line.starts_with("@@")) return false;
  std::string_view hash = line.substr(2);
  // The exact length keeps a path that merely begins with "@@" from being taken for a header; it
  // also means that a line end must be removed before this test.
  if (hash.size() != 40 && hash.size() != 64) return false;
  return std::all_of(hash.begin(), hash.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// `__extension__` keeps GCC and Clang from warning about the non-standard 128-bit type in pedantic
// builds.
__extension__ typedef unsigned __int128 Wide;

// Integer division drops the remainder, so 1 of 3 gives 33 and 199 of 200 gives 99. `whole` must
// not be zero.
std::uint64_t percent(std::uint64_t part, std::uint64_t whole) {
  // Wide: part × 100 can pass 64 bits on a count that large.
  return static_cast<std::uint64_t>(static_cast<Wide>(part) * 100 / whole);
}

// One yes-or-no question and the advice shown when the answer is no. Both renderers walk the table
// in order, so its order is the order of the output.
struct FitCheck {
  const char* question;
  const char* if_no;
};

constexpr FitCheck kFitCheck[] = {
    {"Evidence sufficiency: does the source row already carry ALL the evidence the target fields "
     "need?",
     "fix collection first — evidence the source row never carried cannot be recovered at the "
     "extraction layer"},
    {"LLM/semantic extraction with a real error rate?",
     "deterministic transforms: `unique` / `required` / `table dedupe`"},
    {"Too many rows to eyeball?", "a dozen rows a round — read them yourself"},
    {"Reproducible verdict: under a fixed rule, from the row's evidence alone, would two "
     "independent labellers agree?",
     "if it needs taste or off-row context: A/B + consumer feedback, not goldens"},
    {"Cost of being wrong: what does the downstream pay for a bad call here?",
     "if the downstream re-checks everything anyway, the gate protects a judgement not worth "
     "protecting"},
    {"Can you mint ~5 unambiguous goldens (weakest-model-agrees)?",
     "a gate with mushy goldens is a noise gate — worse than none"},
    {"End-to-end evidence: have 5-10 real rows cleared the final consumer's hard contract?",
     "not yet — run the thin slice by hand first, then come back and build the edge"},
};

}  // namespace

// The order of the tests decides when several apply. "docs/CLAUDE.md" is a constitution file
// although it lies in a rule directory, and "docs/table.csv" is rule layer, not data, because the
// directory is tested before the extension.
PathKind classify(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (iequals_any(name, kConstitutionNames)) return PathKind::kConstitution;
  // Without a slash `find` gives npos and `first` is the whole path, so a top-level entry named
  // just "hooks" is rule layer too.
  std::string_view first = path.substr(0, path.find('/'));
  if (iequals_any(first, kRuleDirs)) return PathKind::kRuleLayer;
  auto ext = extension(name);
  if (!ext) return PathKind::kNone;
  std::string e = lower(*ext);
  if (std::find(kDataExtensions.begin(), kDataExtensions.end(), e) != kDataExtensions.end()) {
    return PathKind::kData;
  }
  // A script outside the rule directories counts only if its name holds a validator word:
  // "src/validate_rows.py" is rule layer, "src/main.py" is nothing.
  if (std::find(kScriptExtensions.begin(), kScriptExtensions.end(), e) != kScriptExtensions.end()) {
    std::string n = lower(name);
    for (std::string_view w : kValidatorWords) {
      if (n.find(w) != std::string::npos) return PathKind::kRuleLayer;
    }
  }
  return PathKind::kNone;
}

// Pieces may end anywhere, even inside a hash or a character. Fed "ab" and then "c\nd", it keeps
// "ab", hands "abc" to `line`, and keeps "d" for the next call or for `finish`.
void LogReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      partial_.append(bytes);
      return;
    }
    // A line that lies wholly within this piece is passed on as a view, without a copy.
    if (partial_.empty()) {
      line(bytes.substr(0, nl));
    } else {
      partial_.append(bytes.substr(0, nl));
      // `line` gets a view into `partial_`, so the buffer may be cleared only after it returns.
      line(partial_);
      partial_.clear();
    }
    bytes.remove_prefix(nl + 1);
  }
}

// The last commit has no header after it to close it, so it is closed here. The tally is moved
// out, which is why the method can be called only on an expiring reader.
Tally LogReader::finish() && {
  if (!partial_.empty()) line(partial_);
  partial_.clear();
  if (open_) close_commit();
  return std::move(tally_);
}

void LogReader::line(std::string_view raw) {
  // Must come before the header test, where one extra character would make the hash length wrong.
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  if (is_commit_header(raw)) {
    // A new header is the only sign that the previous commit's paths are over. A commit that
    // listed no paths is still counted as inspected.
    if (open_) close_commit();
    open_ = true;
    constitution_ = rule_layer_ = data_ = false;
    return;
  }
  // Decoded before it becomes a map key, so the keys and everything printed from them are valid
  // UTF-8.
  std::string text = platform::utf8_lossy(raw);
  std::string_view path = platform::trim_white_space(text);
  if (path.empty()) return;
  switch (classify(path)) {
    case PathKind::kConstitution:
      ++tally_.constitution_files[std::string(path)];
      constitution_ = true;
      break;
    case PathKind::kRuleLayer:
      ++tally_.rule_files[std::string(path)];
      rule_layer_ = true;
      break;
    case PathKind::kData:
      data_ = true;
      break;
    case PathKind::kNone:
      break;
  }
}

// The flags make a commit count once per kind however many files it touched. A commit with
// "CLAUDE.md" and "rows.csv" raises the constitution, rule-layer and data counts by one each, so
// the two shares can add up to more than 100%.
void LogReader::close_commit() {
  ++tally_.inspected;
  if (constitution_) ++tally_.constitution_commits;
  if (constitution_ || rule_layer_) ++tally_.rule_layer_commits;
  if (data_) ++tally_.data_commits;
}

Verdict judge(const Tally& tally) {
  Verdict v;
  v.rule_share = percent(tally.rule_layer_commits, tally.inspected);
  v.data_share = percent(tally.data_commits, tally.inspected);
  for (const auto& [path, count] : tally.constitution_files) {
    v.most_rewrites = std::max(v.most_rewrites, count);
  }
  // Shares are whole percents, so this begins at exactly 50%: 5 of 10 commits is high, 499 of 1000
  // gives 49 and is not. Three commits to one constitution file are enough whatever the share.
  if (v.rule_share > 49 || v.most_rewrites > 2) {
    v.name = "rule-churn-high";
    v.text = fmt::format(
        "{}% of inspected commits touched the rule layer (data: {}%), and a constitution file was "
        "rewritten {}×. The acceptance rules live in files the executor itself rewrites — a gate "
        "the executor can edit is not a gate. A server-side process ledger moves the gate out of "
        "reach and gives every batch an account: `quorvex pipeline init` scaffolds it.",
        v.rule_share, v.data_share, v.most_rewrites);
  } else if (v.rule_share > 24 || v.most_rewrites > 1) {
    v.name = "rule-churn-moderate";
    v.text = fmt::format(
        "{}% of inspected commits touched the rule layer (data: {}%); constitution rewrites: {}. "
        "Watch whether rules keep moving while data lands — that trend is what a server-side "
        "acceptance gate (`quorvex pipeline init`) freezes.",
        v.rule_share, v.data_share, v.most_rewrites);
  } else {
    v.name = "stable";
    v.text = fmt::format(
        "rule layer {}% vs data {}% of inspected commits — process discipline looks stable. "
        "quorvex still adds per-batch accounting and leased pulls if multiple sessions write this "
        "data.",
        v.rule_share, v.data_share);
  }
  v.top_rule_files.assign(tally.rule_files.begin(), tally.rule_files.end());
  // The map is in path order already, so a stable sort by count keeps ties by path.
  std::stable_sort(v.top_rule_files.begin(), v.top_rule_files.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  // The size test matters because `resize` would also lengthen a shorter list, filling it with
  // empty entries.
  if (v.top_rule_files.size() > 5) v.top_rule_files.resize(5);
  return v;
}

std::string render_text(std::string_view repo, std::uint64_t max_commits, const Tally& tally,
                        const Verdict& verdict) {
  std::string out;
  auto line = [&](std::string_view text) {
    out.append(text);
    out.push_back('\n');
  };
  // The root and the paths are the repository's text: a committed file name may hold escape
  // sequences (git prints it unquoted here), so each one is made terminal-safe.
  line(fmt::format("workflow diagnosis · {}", terminal_safe_line(repo)));
  // The window is the limit that was asked for; a young repository can have fewer commits than
  // that.
  line(fmt::format("  inspected commits : {} (window: last {})", tally.inspected, max_commits));
  line(fmt::format(
      "  rule layer        : {} commits ({}%) — constitutions, ops/, scripts/, docs/, validators",
      tally.rule_layer_commits, verdict.rule_share));
  line(fmt::format("  data landed       : {} commits ({}%)", tally.data_commits,
                   verdict.data_share));
  if (tally.constitution_files.empty()) {
    line("  constitutions     : none found (AGENTS.md / CLAUDE.md / .cursorrules)");
  } else {
    line("  constitutions     :");
    for (const auto& [path, count] : tally.constitution_files) {
      line(fmt::format("    {} — rewritten {}×", terminal_safe_line(path), count));
    }
  }
  if (!verdict.top_rule_files.empty()) {
    line("  most-rewritten rule files:");
    for (const auto& [path, count] : verdict.top_rule_files) {
      line(fmt::format("    {}× {}", count, terminal_safe_line(path)));
    }
  }
  line("");
  line(fmt::format("  verdict [{}]: {}", verdict.name, verdict.text));
  line("");
  // The number comes from the table itself, so adding or removing a question keeps this sentence
  // right.
  line(fmt::format("  fit check — a golden-gated pipeline pays off only if all {} are YES;",
                   std::size(kFitCheck)));
  line("  any NO → the cheaper tool on the right:");
  for (const auto& f : kFitCheck) {
    line(fmt::format("    [ ] {}", f.question));
    line(fmt::format("        no → {}", f.if_no));
  }
  line("");
  line("  and note WHICH segment you are answering these about: the gate only");
  line("  improves one factor of a multiplicative chain (collection × completeness ×");
  line("  transformation × downstream pickup × terminal contract). All green on the");
  line("  gated segment is not a healthy pipeline. See \"Pick the edge\" in the skill.");
  return out;
}

// The root and the paths are written without `terminal_safe_line`, so a program that reads the
// document gets the names as the tally holds them.
std::string render_json(std::string_view repo, const Tally& tally, const Verdict& verdict) {
  platform::Json doc = platform::Json::object();
  doc["constitutionCommits"] = tally.constitution_commits;
  // Created before the loop so that the key holds an empty object, not nothing, when no
  // constitution file was found. The arrays below are set up first for the same reason.
  doc["constitutionFiles"] = platform::Json::object();
  for (const auto& [path, count] : tally.constitution_files) doc["constitutionFiles"][path] = count;
  doc["dataCommits"] = tally.data_commits;
  doc["fitCheck"] = platform::Json::array();
  for (const auto& f : kFitCheck) {
    doc["fitCheck"].push_back({{"ifNo", f.if_no}, {"question", f.question}});
  }
  doc["inspectedCommits"] = tally.inspected;
  doc["repo"] = std::string(repo);
  doc["ruleLayerCommits"] = tally.rule_layer_commits;
  doc["topRuleFiles"] = platform::Json::array();
  for (const auto& [path, count] : verdict.top_rule_files) {
    doc["topRuleFiles"].push_back({{"commits", count}, {"file", path}});
  }
  doc["verdict"] = verdict.name;
  doc["verdictText"] = verdict.text;
  return platform::write_json_pretty(doc) + "\n";
}

}  // namespace quorvex::cli::commands::diagnose
