// The naming and structure rules that every command of the tree keeps: flags and value names
// derived from ids, unique names, conflicts that point at real arguments, and about texts.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/grammar/args.hpp"

namespace quorvex::cli::grammar {
namespace {

// Turns an id into its long flag: `prompt_hash` becomes `prompt-hash`. The parameter is a copy, so
// the caller's id stays as it was.
std::string dashed(std::string s) {
  for (char& c : s) c = c == '_' ? '-' : c;
  return s;
}

// Changes ASCII letters only and keeps underscores: `prompt_hash` becomes `PROMPT_HASH`.
std::string upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return s;
}

// Visits a command before its subcommands and passes the full path of names, which the failure
// messages print.
void walk(const Command& c, const std::string& path,
          const std::function<void(const Command&, const std::string&)>& visit) {
  visit(c, path);
  for (const auto& sub : c.subcommands()) walk(sub, path + " " + sub.name(), visit);
}

TEST(TreeRules, EveryCommandKeepsTheNamingRules) {
  Command root = Args::command_tree({});
  int commands = 0;
  std::vector<std::string> short_flags;
  walk(root, "quorvex", [&](const Command& c, const std::string& path) {
    ++commands;
    EXPECT_FALSE(c.about().empty()) << path;
    // The sets are created anew for each command, so names must be unique within one command but
    // may recur in others.
    std::set<std::string> ids;
    std::set<std::string> longs;
    std::set<std::string> names;
    for (const auto& sub : c.subcommands()) {
      EXPECT_TRUE(names.insert(sub.name()).second) << path << ": " << sub.name();
      // The help of a group already lists a `help` entry, which a declared subcommand of that name
      // would collide with.
      EXPECT_NE(sub.name(), "help") << path;
    }
    for (const auto& a : c.args()) {
      EXPECT_TRUE(ids.insert(a.id()).second) << path << ": duplicate id " << a.id();
      if (a.is_positional()) {
        EXPECT_TRUE(a.long_flag().empty()) << path << ": " << a.id();
      } else {
        EXPECT_EQ(a.long_flag(), dashed(a.id())) << path;
        EXPECT_TRUE(longs.insert(a.long_flag()).second) << path << ": " << a.long_flag();
        EXPECT_NE(a.long_flag(), "help") << path;
        EXPECT_NE(a.long_flag(), "version") << path;
      }
      // A flag takes no value, so requiring it or giving it a default would make no sense.
      if (a.is_flag()) {
        EXPECT_FALSE(a.is_required()) << path << ": " << a.id();
        EXPECT_FALSE(a.default_text().has_value()) << path << ": " << a.id();
      } else if (a.value_name_text() != upper(a.id())) {
        // The one value name that is not its id in upper case.
        EXPECT_EQ(path + " " + a.id(), "quorvex derive override set");
        EXPECT_EQ(a.value_name_text(), "CODE=VALUE");
      }
      if (a.short_flag_char() != 0) short_flags.push_back(path + " -" + a.short_flag_char());
      // Conflicts are looked up in the same command; an id that exists only elsewhere in the tree
      // fails.
      for (const auto& other : a.conflicts()) {
        EXPECT_NE(c.find_arg(other), nullptr)
            << path << ": " << a.id() << " conflicts with " << other;
      }
      // A required argument is always supplied, so a default for it could never apply.
      EXPECT_FALSE(a.is_required() && a.default_text()) << path << ": " << a.id();
      if (a.type() == ValueType::kChoice) {
        EXPECT_FALSE(a.choice_values().empty());
      }
    }
    if (c.is_group()) {
      EXPECT_TRUE(c.args().empty()) << path;
    }
  });
  EXPECT_EQ(short_flags, std::vector<std::string>{"quorvex tasks pull -o"});
  // Guards the walk itself: over a nearly empty tree the checks above would pass without testing
  // much.
  EXPECT_GT(commands, 60);
}

}  // namespace
}  // namespace quorvex::cli::grammar
