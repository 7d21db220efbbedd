// The process-ending entry point: it returns the record, or prints and exits with 0 or 2.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/grammar/args.hpp"

namespace quorvex::cli::grammar {
namespace {

struct Argv {
  explicit Argv(std::vector<std::string> words) : words_(std::move(words)) {
    for (auto& w : words_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(words_.size()); }
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> ptrs_;
};

TEST(ParseOrExit, ReturnsTheRecordOnSuccess) {
  Argv a({"quorvex", "store", "check", "--data-dir", "d"});
  Args args = parse_or_exit(a.argc(), a.argv());
  const auto* store = std::get_if<store::StoreCommand>(&args.command);
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(std::get<store::CheckArgs>(*store).data_dir, "d");
}

TEST(ParseOrExitDeathTest, EndsTheProcessWithTheParsersStatus) {
  Argv version({"quorvex", "--version"});
  EXPECT_EXIT(parse_or_exit(version.argc(), version.argv()), ::testing::ExitedWithCode(0), "");
  Argv usage({"quorvex", "stor"});
  EXPECT_EXIT(parse_or_exit(usage.argc(), usage.argv()), ::testing::ExitedWithCode(2),
              "unrecognized subcommand 'stor'");
  Argv bare({"quorvex"});
  EXPECT_EXIT(parse_or_exit(bare.argc(), bare.argv()), ::testing::ExitedWithCode(2),
              "Usage: quorvex <COMMAND>");
}

TEST(EnvironmentSnapshot, CopiesTheProcessEnvironment) {
  ::setenv("QX_GRAMMAR_PROBE", "a=b", 1);
  Env env = environment_snapshot();
  ::unsetenv("QX_GRAMMAR_PROBE");
  ASSERT_TRUE(env.contains("QX_GRAMMAR_PROBE"));
  EXPECT_EQ(env.at("QX_GRAMMAR_PROBE"), "a=b");
}

}  // namespace
}  // namespace quorvex::cli::grammar
