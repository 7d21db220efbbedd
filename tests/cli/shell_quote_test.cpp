/*
 * Pins single-quote wrapping for a POSIX shell: an inner quote closes the string, adds an escaped
 * quote and reopens it, and an empty value still yields a word.
 */
#include "cli/shell_quote.hpp"

#include <gtest/gtest.h>

namespace quorvex::cli {
namespace {

TEST(ShellQuote, QuotesAndKeepsPlainValues) {
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(shell_quote_if_needed("ws_01HZ-a.b:c@d%e+f=g,h/i"), "ws_01HZ-a.b:c@d%e+f=g,h/i");
  EXPECT_EQ(shell_quote_if_needed("a b"), "'a b'");
  EXPECT_EQ(shell_quote_if_needed("$(rm -rf ~)"), "'$(rm -rf ~)'");
  EXPECT_EQ(shell_quote_if_needed("x'y"), "'x'\\''y'");
  EXPECT_EQ(shell_quote_if_needed(""), "''");
}

}  // namespace
}  // namespace quorvex::cli
