// The pairing poll loop on a clock of its own: intervals, deadlines and the answers that keep it
// polling, without waiting in real time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/commands/auth.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_env.hpp"

namespace quorvex::cli::commands::auth {
namespace {

using platform::UtcDateTime;
using testing::FakeServer;
using testing::Reply;

// Starts at 2030-01-01T00:00:00Z; every sleep moves it forward and is recorded.
class FakeClock final : public PollClock {
 public:
  UtcDateTime now() override { return now_; }
  // Returns at once, so a run of many simulated minutes costs no real waiting. The dereference
  // relies on the moved time staying within what from_unix accepts.
  void sleep(std::chrono::seconds d) override {
    sleeps.push_back(d.count());
    now_ = *UtcDateTime::from_unix(now_.unix_seconds() + d.count(), 0);
  }
  std::vector<int64_t> sleeps;

 private:
  // Every new FakeClock starts at this instant with no recorded sleeps, so assigning one resets
  // both the time and the record.
  UtcDateTime now_ = *UtcDateTime::from_civil(2030, 1, 1);
};

class PairingTest : public ::testing::Test {
 protected:
  PairingTest() { env_.set("HOSTNAME", "box"); }

  // `extra` is pasted in after the last field, so it must be empty or begin with a comma, as in
  // `,"intervalSeconds":4`; otherwise the answer is not valid JSON.
  void start_with(const std::string& extra) {
    server.on("POST", "/v1/auth/cli:start",
              Reply::json(R"({"loginId":"L","pollSecret":"S","userCode":"C",)"
                          R"("verifyUrl":"https://v.example")" +
                          extra + "}"));
  }
  // Runs the pairing; standard error is kept in `err`.
  platform::Result<LoginResult> pair(uint64_t timeout_secs = 5) {
    ::testing::internal::CaptureStderr();
    // The timeout belongs to the HTTP client and runs in real time, unlike the poll sleeps, which
    // go through `clock`.
    auto result = browser_pairing(platform::http::Client(timeout_secs), server.url(),
                                  /*no_browser=*/true, clock);
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }
  // Counts the polls since the fixture was built, so a test that pairs several times has to
  // compare against an earlier count.
  size_t polls() const { return server.requests_to("POST", "/v1/auth/cli:poll").size(); }

  testing::ScopedEnv env_;
  FakeServer server;
  FakeClock clock;
  std::string err;
};

TEST_F(PairingTest, IntervalValues) {
  // A null interval leaves the field out. Anything that is not a non-negative integer, even 3.0,
  // falls back to 4 seconds; integers are held between 1 and 3600, up to the largest unsigned
  // 64-bit value.
  const std::pair<const char*, int64_t> cases[] = {
      {nullptr, 4},
      {"0", 1},
      {"1", 1},
      {"7", 7},
      {"2.5", 4},
      {"3.0", 4},
      {R"("3")", 4},
      {"-2", 4},
      {"null", 4},
      {"1e30", 4},
      {"3600", 3600},
      {"3601", 3600},
      {"9223372036854775807", 3600},
      {"18446744073709551615", 3600},
  };
  // Approval on the first poll leaves exactly one recorded sleep, which also shows that the loop
  // sleeps before it asks. A 3600-second sleep passes the 900-second default deadline, yet its
  // poll is still made: the deadline is not tested between the sleep and the poll.
  server.on("POST", "/v1/auth/cli:poll", Reply::json(R"({"status":"approved","apiKey":"k"})"));
  for (const auto& [interval, want] : cases) {
    start_with(interval ? std::string(R"(,"intervalSeconds":)") + interval : "");
    // The clock is shared by the cases, so the record is emptied; its time keeps running, which
    // does no harm because no case here sets an absolute deadline.
    clock.sleeps.clear();
    auto result = pair();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(clock.sleeps, std::vector<int64_t>{want}) << (interval ? interval : "absent");
  }
}

TEST_F(PairingTest, WithoutADeadlineTheLoopRunsFor900Seconds) {
  start_with(R"(,"intervalSeconds":4)");
  server.on("POST", "/v1/auth/cli:poll", Reply::json(R"({"status":"pending"})"));
  auto result = pair();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(),
            "sign-in timed out (nobody approved C). Run `quorvex login` again.");
  // 900 / 4 = 225: the last sleep ends exactly at the deadline, is still followed by a poll, and
  // only then does the loop stop.
  EXPECT_EQ(clock.sleeps.size(), 225u);
  EXPECT_EQ(polls(), 225u);
  // One dot is printed for each poll, and the line is closed before the error is reported.
  EXPECT_EQ(err.substr(err.find("  Waiting")),
            "  Waiting for approval" + std::string(225, '.') + "\n");
}

TEST_F(PairingTest, DeadlineFromTheAnswerIsComparedInUtc) {
  // 02:00:30 at +02:00 is 00:00:30 UTC: polls at 10, 20 and 30 seconds, then the deadline.
  const std::pair<const char*, size_t> cases[] = {
      {R"("2030-01-01T02:00:30+02:00")", 3},
      {R"("2030-01-01T00:00:30Z")", 3},
      {R"("2030-01-01T00:00:25.5Z")", 3},
      {R"("2030-01-01T00:00:00Z")", 0},
      {R"("1999-01-01T00:00:00Z")", 0},
      // Not RFC 3339 text: the 900-second default.
      {R"("tomorrow")", 90},
      {R"("2030-01-01")", 90},
      {"1893456030", 90},
  };
  server.on("POST", "/v1/auth/cli:poll", Reply::json(R"({"status":"waiting"})"));
  for (const auto& [expires, want] : cases) {
    start_with(std::string(R"(,"intervalSeconds":10,"expiresAt":)") + expires);
    // The deadlines are absolute, so each case has to start at midnight again. With 25.5 seconds,
    // the check at 20 passes, the poll at 30 is made, and the next check ends the loop: three
    // polls. A deadline equal to the start gives none.
    clock = FakeClock();
    size_t before = polls();
    auto result = pair();
    ASSERT_FALSE(result);
    EXPECT_EQ(polls() - before, want) << expires;
  }
}

TEST_F(PairingTest, UnclearAnswersAndFailedPollsKeepPolling) {
  start_with(R"(,"intervalSeconds":2)");
  // One reply for each poll, in order: two unusable bodies, a pending answer, a status that is not
  // text, an array, a timeout and then the approval. The approval arrives with HTTP status 500 and
  // still counts, so the body decides.
  server.on_sequence(
      "POST", "/v1/auth/cli:poll",
      {Reply::empty(500), Reply::text("garbage", 200), Reply::json(R"({"status":"pending"})"),
       Reply::json(R"({"status":5})"), Reply::json(R"(["approved"])"), Reply::hang(),
       Reply::json(R"({"status":"approved","apiKey":"k","userId":7})", 500)});
  // The hanging reply costs real time, so the timeout is kept to one second.
  auto result = pair(/*timeout_secs=*/1);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(result->token, "k");
  // A numeric userId is dropped without failing the sign-in.
  EXPECT_EQ(result->user_id, std::nullopt);
  EXPECT_EQ(result->expires_at, std::nullopt);
  EXPECT_EQ(polls(), 7u);
  // Failed polls neither shorten nor stretch the interval. The parentheses matter: they build
  // seven elements of 2, where braces would build the two elements 7 and 2.
  EXPECT_EQ(clock.sleeps, std::vector<int64_t>(7, 2));
  EXPECT_EQ(err,
            "\n  🔐 Sign in to quorvex\n  Opening: https://v.example\n  Confirm this code matches: "
            "C\n\n  (--no-browser: open the link above yourself)\n  Waiting for approval.......\n");
}

TEST_F(PairingTest, ApprovalCarriesTheUserWhenText) {
  start_with("");
  server.on(
      "POST", "/v1/auth/cli:poll",
      Reply::json(R"({"status":"approved","apiKey":"key","userId":"usr_1","expiresAt":"x"})"));
  auto result = pair();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->user_id, "usr_1");
  // An API key from pairing has no expiry, whatever the answer says.
  EXPECT_EQ(result->expires_at, std::nullopt);
}

}  // namespace
}  // namespace quorvex::cli::commands::auth
