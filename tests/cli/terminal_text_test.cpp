#include "cli/terminal_text.hpp"

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

TEST(TerminalText, ReplacesControlsKeepsTabAndText) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string safe;
    std::string line;
  };
  for (const Case& c : {
           Case{"plain é 日本", "plain é 日本", "plain é 日本"},
           Case{"a\tb", "a\tb", "a\tb"},
           Case{"a\nb", "a\nb", "a" + r + "b"},
           Case{"\x1b[31mred", r + "[31mred", r + "[31mred"},
           Case{std::string("x\0y", 3), "x" + r + "y", "x" + r + "y"},
           Case{"bell\x07\r", "bell" + r + r, "bell" + r + r},
           Case{"del\x7f", "del" + r, "del" + r},
           Case{"c1\xC2\x9B"
                "2J",
                "c1" + r + "2J", "c1" + r + "2J"},
           Case{"osc\xC2\x9D"
                "0;t\xC2\x9C",
                "osc" + r + "0;t" + r, "osc" + r + "0;t" + r},
           Case{"last C1 \xC2\x9F, first after \xC2\xA0", "last C1 " + r + ", first after \xC2\xA0",
                "last C1 " + r + ", first after \xC2\xA0"},
           Case{"lone \x9B", "lone " + r, "lone " + r},
           Case{"bad\xFF", "bad" + r, "bad" + r},
       }) {
    EXPECT_EQ(terminal_safe(c.in), c.safe) << c.in;
    EXPECT_EQ(terminal_safe_line(c.in), c.line) << c.in;
  }
}

}  // namespace
}  // namespace quorvex::cli
