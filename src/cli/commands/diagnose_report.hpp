// The judgement of `quorvex diagnose`: sorting changed paths into constitution files, the rule
// layer and data files, counting commits from `git log --name-only` output read as a stream, and
// writing the verdict as a text report or a JSON document.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::cli::commands::diagnose {

enum class PathKind {
  kNone,          // counts for nothing
  kConstitution,  // an instruction file that coding agents read, in any directory
  kRuleLayer,     // ops, scripts, docs, hooks, agent settings, validator scripts
  kData,          // tabular data files
};

// Sorts one changed path (already trimmed), as git printed it.
PathKind classify(std::string_view path);

// The counts over the inspected commits.
struct Tally {
  std::uint64_t inspected = 0;
  std::uint64_t constitution_commits = 0;
  std::uint64_t rule_layer_commits = 0;  // touched a constitution or another rule-layer file
  std::uint64_t data_commits = 0;
  // Commits that touched each file, by path in byte order.
  std::map<std::string, std::uint64_t> constitution_files;
  std::map<std::string, std::uint64_t> rule_files;  // rule-layer files that are no constitution
};

// Reads `git log --pretty=format:@@%H --name-only` output piece by piece as it arrives, holding
// no more than one line of it at a time. A line is a commit header only when a full hex commit
// hash follows "@@"; every other non-blank line is a path of the open commit. Bytes that are not
// UTF-8 are read as U+FFFD.
class LogReader {
 public:
  void feed(std::string_view bytes);
  // Ends the stream (a last line without a line feed counts) and yields the counts.
  Tally finish() &&;

 private:
  void line(std::string_view raw);
  void close_commit();

  std::string partial_;  // bytes of an unfinished line
  bool open_ = false;
  bool constitution_ = false;
  bool rule_layer_ = false;
  bool data_ = false;
  Tally tally_;
};

// What the counts say.
struct Verdict {
  std::uint64_t rule_share = 0;     // percent of inspected commits, remainder dropped
  std::uint64_t data_share = 0;     // percent of inspected commits, remainder dropped
  std::uint64_t most_rewrites = 0;  // the largest constitution-file count, 0 without one
  std::string name;                 // "rule-churn-high", "rule-churn-moderate" or "stable"
  std::string text;
  // Up to five rule files, most commits first, ties by path.
  std::vector<std::pair<std::string, std::uint64_t>> top_rule_files;
};

// Needs `tally.inspected` > 0.
Verdict judge(const Tally& tally);

// The text report, every line ending with a line feed. `repo` is the repository root as shown;
// it and the paths are printed terminal-safe.
std::string render_text(std::string_view repo, std::uint64_t max_commits, const Tally& tally,
                        const Verdict& verdict);
// The JSON document, pretty, keys in byte order, ending with a line feed.
std::string render_json(std::string_view repo, const Tally& tally, const Verdict& verdict);

}  // namespace quorvex::cli::commands::diagnose
