#include <gtest/gtest.h>

#include "platform/http.hpp"

namespace quorvex::platform::http {
namespace {

TEST(RedactUrlPasswords, HidesOnlyThePasswordOfEachUrl) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET http://u:p@h/x failed", "GET http://u:***@h/x failed"},
      {"https://user:pa:ss@host:8443", "https://user:***@host:8443"},
      {"http://u:p@ss@h/path", "http://u:***@h/path"},
      {"http://u:@h", "http://u:***@h"},
      {"a http://x:1@a and https://y:2@b?q", "a http://x:***@a and https://y:***@b?q"},
      {"http://user@host/x", "http://user@host/x"},
      {"http://host:8080/p?mail=a:b@c", "http://host:8080/p?mail=a:b@c"},
      {"http://host#frag:x@y", "http://host#frag:x@y"},
      {"no url here: a:b@c", "no url here: a:b@c"},
      {"trailing ://", "trailing ://"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(redact_url_passwords(in), want) << in;
}

}  // namespace
}  // namespace quorvex::platform::http
