/*
 * Checks that a foreign error with message() and causes() passes through QX_TRY into a Result with
 * its chain intact, and that with_context then puts its text in front.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

namespace quorvex::platform {
namespace {

struct LibError {
  std::string message() const { return "outer lib"; }
  std::vector<std::string> causes() const { return {"inner lib"}; }
};

std::expected<int, LibError> fails() { return std::unexpected(LibError{}); }
Result<int> propagates() {
  int v = QX_TRY(fails());
  return v + 1;
}

TEST(ErrorTest, ContextStacksOutermostFirst) {
  auto r = with_context(propagates(), "while doing X");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(),
            (std::vector<std::string>{"while doing X", "outer lib", "inner lib"}));
  EXPECT_EQ(r.error().message(), "while doing X");
  // The outermost message is not its own cause, so a chain of three has two causes.
  EXPECT_EQ(r.error().causes().size(), 2u);
}

}  // namespace
}  // namespace quorvex::platform
