/*
 * Checks that control characters in a warning's message or field values reach the log line only as
 * replacement characters.
 */
#include "platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.hpp"

namespace quorvex::platform::log {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(LogTest, OutsideTextInAnEventIsMadeTerminalSafe) {
  const std::string r = "\xEF\xBF\xBD";
  std::string line = testing::capture_log([] {
    warn("quorvex_test", "name a\x1b[2J\xC2\x9B", {{"path", "p\r\x07\xE2\x80\xAE"}});
  });
  // Replacement is per character, not per byte: two-byte U+009B and three-byte U+202E each give
  // one r.
  EXPECT_THAT(line,
              EndsWith("quorvex_test: name a" + r + "[2J" + r + " path=p" + r + r + r + "\n"));
  EXPECT_THAT(line, Not(HasSubstr("\x1b[2J")));
}

}  // namespace
}  // namespace quorvex::platform::log
