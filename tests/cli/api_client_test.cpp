// In-process checks of the client's pure helpers.
#include "cli/api_client.hpp"

#include <gtest/gtest.h>

#include "cli/commands/workspace.hpp"
#include "platform/http.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvex::cli {
namespace {

// Checks the command-line client in two layers: helper functions called directly with literal
// input, then whole requests sent to a fake server. The request tests share a fixture that moves
// the home and working directories to temporary ones and clears the client's environment
// variables, so that settings on the developer's machine can't change the outcome. Each test that
// sends registers its routes, makes the calls and then reads back what the server recorded.
TEST(PercentEncode, KeepsUnreservedEncodesEveryOtherByte) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  // Encoding works on bytes, not characters: `é` is two bytes in UTF-8 and becomes `%C3%A9`.
  EXPECT_EQ(percent_encode("a b+c/é?#%"), "a%20b%2Bc%2F%C3%A9%3F%23%25");
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  EXPECT_EQ(percent_encode(std::string("\0\xff", 2)), "%00%FF");
}

platform::http::Response answer(long status, std::string_view body) {
  platform::http::Response response{status, {}};
  EXPECT_TRUE(response.body.append(body));
  return response;
}

TEST(CheckResponse, NullForNoContentOrEmptyBody) {
  // A 204 yields null even with a body, so this text must not reach the result.
  auto r = check_response(answer(204, "{\"ignored\":1}"), "GET", "http://h/x");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  r = check_response(answer(200, ""), "POST", "http://h/x");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  r = check_response(answer(201, "[1]"), "POST", "http://h/x");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json::array({1}));
  r = check_response(answer(418, "tea"), "PATCH", "http://h/x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "PATCH http://h/x failed: status=418 I'm a teapot body=tea");
}

TEST(ParseJson, DepthLimited) {
  EXPECT_TRUE(parse_json("[[[1]]]"));
  // The brackets balance, so only the nesting of 5000 makes this fail.
  EXPECT_FALSE(parse_json(std::string(5000, '[') + std::string(5000, ']')));
}

TEST(Slug, Derivation) {
  using commands::workspace::derive_slug;
  EXPECT_EQ(derive_slug("Hello, World 2"), "hello-world-2");
  EXPECT_EQ(derive_slug("--a--b--"), "a-b");
  // A run of other characters becomes one hyphen, and none is left at the ends: `Ü` vanishes at
  // the front while `ï` turns into the hyphen.
  EXPECT_EQ(derive_slug("Ünïcode"), "n-code");
  EXPECT_EQ(derive_slug("é"), "");
}

TEST(Http, ControlBytes) {
  EXPECT_FALSE(platform::http::has_control_byte("a\tb"));
  EXPECT_TRUE(platform::http::has_control_byte("a\nb"));
  EXPECT_TRUE(platform::http::has_control_byte("a\x7f"));
  EXPECT_EQ(platform::http::status_text(499), "499 <unknown status code>");
  EXPECT_EQ(platform::http::status_text(203), "203 Non-Authoritative Information");
  EXPECT_EQ(platform::http::status_text(429), "429 Too Many Requests");
}

}  // namespace
}  // namespace quorvex::cli

namespace quorvex::cli {
namespace {

using testing::FakeServer;
using testing::Reply;

class ApiClientMethods : public ::testing::Test {
 protected:
  ApiClientMethods() {
    env.set("HOME", home.path().string());
    for (const char* v : {"QUORVEX_URL", "QUORVEX_TOKEN", "QUORVEX_WORKSPACE", "QUORVEX_TASK"}) {
      env.unset(v);
    }
  }
  // Every client targets the fixture's server with a fixed token; only the workspace varies, and
  // leaving it out sets no flag.
  ApiClient client(std::optional<std::string> workspace = std::nullopt) {
    ConnArgs flags;
    flags.url = server.url();
    flags.token = "tok";
    flags.workspace = std::move(workspace);
    auto c = ApiClient::from_args(flags);
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
  }
  testing::TempDir home;
  testing::TempDir work;
  testing::ScopedEnv env;
  // Built from `work`, which therefore has to be declared first.
  testing::ScopedCwd cwd{work.path()};
  FakeServer server;
};

TEST_F(ApiClientMethods, PatchAndPostSendCompactSortedJson) {
  server.on("PATCH", "/v1/x", Reply::json(R"({"ok":true})"));
  server.on("POST", "/v1/y", Reply::empty(204));
  auto c = client();
  // The keys go in as b, a and are expected in the body sorted, with `é` sent as raw UTF-8 rather
  // than as an escape.
  auto r = c.patch("/v1/x", Json{{"b", 1}, {"a", "é"}});
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["ok"], true);
  auto p = c.post("/v1/y", Json::object());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->is_null());
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].body, R"({"a":"é","b":1})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].body, "{}");
}

TEST_F(ApiClientMethods, DeleteReadsNoBodyOnSuccess) {
  server.on("DELETE", "/v1/z", Reply::text("whatever, not json", 200));
  auto c = client();
  EXPECT_TRUE(c.del("/v1/z"));
  // Registering the route again replaces the answer, so the same call now fails and its body
  // appears in the message.
  server.on("DELETE", "/v1/z", Reply::text("missing", 404));
  auto r = c.del("/v1/z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "DELETE " + server.url() + "/v1/z failed: status=404 Not Found body=missing");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok");
}

TEST_F(ApiClientMethods, RequireWorkspace) {
  auto r = client().require_workspace();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "no workspace selected. Run `quorvex workspace use <ws_...>` or pass --workspace / "
            "set QUORVEX_WORKSPACE.");
  EXPECT_EQ(*client("ws_1").require_workspace(), "ws_1");
}

}  // namespace
}  // namespace quorvex::cli
