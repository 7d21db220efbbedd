// In-process checks of the client's pure helpers.
#include "cli/api_client.hpp"

#include <gtest/gtest.h>

#include "cli/commands/workspace.hpp"
#include "platform/http.hpp"

namespace quorvex::cli {
namespace {

TEST(PercentEncode, KeepsUnreservedEncodesEveryOtherByte) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b+c/é?#%"), "a%20b%2Bc%2F%C3%A9%3F%23%25");
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

TEST(CheckResponse, NullForNoContentOrEmptyBody) {
  auto r = check_response({204, "{\"ignored\":1}"}, "GET", "http://h/x");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  r = check_response({200, ""}, "POST", "http://h/x");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  r = check_response({201, "[1]"}, "POST", "http://h/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json::array({1}));
  r = check_response({418, "tea"}, "PATCH", "http://h/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "PATCH http://h/x failed: status=418 I'm a teapot body=tea");
}

TEST(ParseJson, DepthLimited) {
  EXPECT_TRUE(parse_json("[[[1]]]"));
  EXPECT_FALSE(parse_json(std::string(5000, '[') + std::string(5000, ']')));
}

TEST(Slug, Derivation) {
  using commands::workspace::derive_slug;
  EXPECT_EQ(derive_slug("Hello, World 2"), "hello-world-2");
  EXPECT_EQ(derive_slug("--a--b--"), "a-b");
  EXPECT_EQ(derive_slug("Ünïcode"), "n-code");
  EXPECT_EQ(derive_slug("é"), "");
}

TEST(Http, ControlBytes) {
  EXPECT_FALSE(platform::http::has_control_byte("a\tb"));
  EXPECT_TRUE(platform::http::has_control_byte("a\nb"));
  EXPECT_TRUE(platform::http::has_control_byte("a\x7f"));
  EXPECT_EQ(platform::http::status_text(499), "499 <unknown status code>");
}

}  // namespace
}  // namespace quorvex::cli
