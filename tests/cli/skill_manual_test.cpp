// The skill pack teaches agents command lines; every one it shows must still parse.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/grammar/args.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::testing {
namespace {

namespace fs = std::filesystem;

// Splits a shell command line into words: single and double quotes, backslash escapes, and
// "$(...)"/"$VAR" kept as literal text. Stops at an unquoted "#", "|", ">", "<", ";" or "&".
std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote != 0) {
      if (c == quote) {
        quote = 0;
      } else if (c == '\\' && quote == '"' && i + 1 < line.size()) {
        word.push_back(line[++i]);
      } else {
        word.push_back(c);
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else if (std::string_view("#|><;&").find(c) != std::string_view::npos && !in_word) {
      break;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// Every line of a fenced code block that starts with "quorvex ", joined over trailing "\".
std::vector<std::string> manual_command_lines(const std::string& text) {
  std::vector<std::string> out;
  bool fenced = false;
  std::string pending;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    std::string line =
        text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? text.size() + 1 : end + 1;
    std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (trimmed.rfind("```", 0) == 0) {
      fenced = !fenced;
      continue;
    }
    if (!fenced) continue;
    // The example's cycle script names the program through a variable.
    if (trimmed.rfind("\"$QUORVEX_BIN\" ", 0) == 0) trimmed = "quorvex " + trimmed.substr(15);
    if (!pending.empty()) {
      pending += " " + trimmed;
    } else if (trimmed.rfind("quorvex ", 0) == 0) {
      pending = trimmed;
    } else {
      continue;
    }
    if (!pending.empty() && pending.back() == '\\') {
      pending.pop_back();
      continue;
    }
    out.push_back(pending);
    pending.clear();
  }
  return out;
}

TEST(SkillManual, ShellWords) {
  EXPECT_EQ(shell_words(R"(quorvex a "b c" 'd "e"' f\ g --x=$HOME  # note)"),
            (std::vector<std::string>{"quorvex", "a", "b c", "d \"e\"", "f g", "--x=$HOME"}));
  EXPECT_EQ(shell_words("quorvex x > out.txt"), (std::vector<std::string>{"quorvex", "x"}));
}

TEST(SkillManual, EveryShownCommandParses) {
  fs::path pack = fs::path(QX_SOURCE_DIR) / "src/cli/skill_pack";
  size_t checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(pack)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".md" && name != "run-pipeline.sh") continue;
    std::string text = read_file(entry.path());
    if (name == "run-pipeline.sh") text = "```\n" + text + "\n```\n";
    for (const std::string& line : manual_command_lines(text)) {
      std::vector<std::string> argv = shell_words(line);
      auto outcome = cli::grammar::parse(argv, {});
      EXPECT_TRUE(outcome.args.has_value()) << entry.path().filename() << ": " << line << "\n"
                                            << outcome.err;
      ++checked;
    }
  }
  // The manual and the reference show dozens of command lines; an empty harvest means the
  // extraction broke, not that the pack is fine.
  EXPECT_GT(checked, 40u);
}

}  // namespace
}  // namespace quorvex::testing
