// The error report's layout for no, one and several causes, including multi-line messages.
#include "cli/error_report.hpp"

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

platform::Error chain(std::vector<std::string> messages) {
  platform::Error e(messages.front());
  for (size_t i = 1; i < messages.size(); ++i) e.caused_by(messages[i]);
  return e;
}

TEST(ErrorReport, Layouts) {
  struct Case {
    std::vector<std::string> chain;
    std::string want;
  };
  const Case cases[] = {
      {{"boom"}, "Error: boom\n"},
      {{"two\nlines"}, "Error: two\nlines\n"},
      {{"outer", "inner"}, "Error: outer\n\nCaused by:\n    inner\n"},
      {{"outer", "in\nner"}, "Error: outer\n\nCaused by:\n    in\n    ner\n"},
      {{"outer", "a", "b"}, "Error: outer\n\nCaused by:\n    0: a\n    1: b\n"},
      {{"outer", "a\nb\n", "c"},
       "Error: outer\n\nCaused by:\n    0: a\n       b\n       \n    1: c\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_error_report(chain(c.chain)), c.want);
  std::vector<std::string> many = {"outer"};
  for (int i = 0; i < 11; ++i) many.push_back("c" + std::to_string(i));
  std::string report = render_error_report(chain(many));
  EXPECT_NE(report.find("\n   10: c10\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace quorvex::cli
