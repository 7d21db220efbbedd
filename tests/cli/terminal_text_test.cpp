/*
 * Checks how text is cleaned before it reaches a terminal. A table runs each input through
 * terminal_safe and terminal_safe_line, which agree except at a newline: the first keeps it, the
 * second replaces it. A second test sends similar bytes through print_text into a temporary file
 * and reads them back, so the writer is held to the same rule as terminal_safe.
 */
#include "cli/terminal_text.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quorvex::cli {
namespace {

TEST(TerminalText, ReplacesControlsKeepsTabAndText) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string safe;
    std::string line;
  };
  // Each replaced character or stray byte becomes one U+FFFD, so the two bytes C2 9B give one mark
  // while 07 0D give two. The literals are split after \x9B and \x9D because a hex escape would
  // otherwise swallow the digit that follows.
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
           // Bidirectional embeddings, overrides (U+202A-U+202E) and isolates (U+2066-U+2069)
           // would show text in another order than it is; their neighbours are ordinary.
           Case{"a\u202Ab\u202Ec\u2066d\u2069e", "a" + r + "b" + r + "c" + r + "d" + r + "e",
                "a" + r + "b" + r + "c" + r + "d" + r + "e"},
           Case{"\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A", "\u2029\u202F\u2065\u206A"},
       }) {
    EXPECT_EQ(terminal_safe(c.in), c.safe) << c.in;
    EXPECT_EQ(terminal_safe_line(c.in), c.line) << c.in;
  }
}

TEST(TerminalText, WritersReplaceWhatTheyWrite) {
  // Small texts and ones large enough to be written in pieces.
  const std::string hostile = "id\x1b]0;t\x07\r\n\xC2\x9B\u202E\t";
  // The five marks stand for ESC, BEL, CR, U+009B and U+202E; newline and tab stay. One copy is 16
  // bytes in and 23 out, so 20000 copies make 320000 and 460000.
  const std::string safe =
      "id\xEF\xBF\xBD]0;t\xEF\xBF\xBD\xEF\xBF\xBD\n"
      "\xEF\xBF\xBD\xEF\xBF\xBD\t";
  for (std::size_t repeat : {std::size_t{1}, std::size_t{20000}}) {
    std::string text;
    std::string want;
    for (std::size_t i = 0; i < repeat; ++i) {
      text += hostile;
      want += safe;
    }
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    print_text(f, text);
    // A C stream needs a flush or a reposition between writing and reading.
    std::fflush(f);
    std::rewind(f);
    std::string got;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) got.append(buf, n);
    std::fclose(f);
    EXPECT_EQ(got, want) << repeat;
  }
}

}  // namespace
}  // namespace quorvex::cli
