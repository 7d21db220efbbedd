// Captures what the log writes to standard error while a test step runs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/log.hpp"

namespace quorvex::testing {

// Runs `fn` with the log filter `directive` and returns what was written to standard error; the
// filter is "warn" again afterwards.
template <class F>
std::string capture_log(F&& fn, std::string_view directive = "warn") {
  platform::log::set_filter(directive);
  ::testing::internal::CaptureStderr();
  fn();
  std::string captured = ::testing::internal::GetCapturedStderr();
  platform::log::set_filter("warn");
  return captured;
}

}  // namespace quorvex::testing
