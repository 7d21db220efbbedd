#include "platform/http_answer.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <thread>

namespace quorvex::platform::http {
namespace {

std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
  return text;
}

// Bytes appended in pieces of every size read back whole; room reserved up front is filled where
// it stands, and moving the holder keeps the bytes where they are.
TEST(AnswerBytes, GrowsReservesAndMovesWithoutCopying) {
  const std::string text = pattern(3 << 20);
  AnswerBytes grown;
  for (std::size_t at = 0, step = 1; at < text.size(); at += step, step = step * 3 % 70001 + 1) {
    ASSERT_TRUE(grown.append(std::string_view(text).substr(at, step)));
  }
  EXPECT_EQ(grown.view(), text);

  AnswerBytes reserved;
  ASSERT_TRUE(reserved.reserve(text.size()));
  ASSERT_TRUE(reserved.append(std::string_view(text).substr(0, 1)));
  const char* where = reserved.view().data();
  for (std::size_t at = 1; at < text.size(); at += 65536) {
    ASSERT_TRUE(reserved.append(std::string_view(text).substr(at, 65536)));
  }
  EXPECT_EQ(reserved.view().data(), where);
  EXPECT_EQ(reserved.view(), text);
  reserved.shrink_to_fit();
  EXPECT_EQ(reserved.view().data(), where);
  EXPECT_LT(reserved.capacity(), text.size() + 4096);

  AnswerBytes moved(std::move(reserved));
  EXPECT_EQ(moved.view().data(), where);
  EXPECT_TRUE(reserved.empty());
  AnswerBytes assigned;
  ASSERT_TRUE(assigned.append("x"));
  assigned = std::move(moved);
  EXPECT_EQ(assigned.view(), text);

  AnswerBytes none;
  EXPECT_TRUE(none.append(""));
  EXPECT_TRUE(none.empty());
  none.shrink_to_fit();
  EXPECT_EQ(none.view(), "");
}

class ReceiveWholeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/sized", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(body_, "application/json");
    });
    server_.Get("/chunked", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider(
          "application/json", [this](std::size_t offset, httplib::DataSink& sink) {
            const std::size_t n = std::min<std::size_t>(body_.size() - offset, 9999);
            if (n == 0) {
              sink.done();
            } else {
              sink.write(body_.data() + offset, n);
            }
            return true;
          });
    });
    server_.Get("/refused", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(std::string(100000, 'e'), "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  StreamRequest get(const std::string& path) {
    StreamRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(port_) + path;
    return request;
  }

  std::string body_ = pattern(1 << 20);
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// With its length announced or not, an answer is read whole; one past the bound fails with the
// answer's status, and another status keeps only the start of its body.
TEST_F(ReceiveWholeTest, ReadsAnswersWithAndWithoutTheirLength) {
  const Client client(30);
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    auto answer = receive_whole(client, get(path), body_.size());
    ASSERT_TRUE(answer) << answer.error().message();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body.view(), body_);
    EXPECT_LT(answer->body.capacity(), body_.size() + 4096);
    // An announced length is mapped once, before the first byte; without one the room grows.
    if (std::string_view(path) == "/sized") {
      EXPECT_EQ(answer->body.growths(), 1u);
    } else {
      EXPECT_GT(answer->body.growths(), 1u);
    }

    auto refused = receive_whole(client, get(path), body_.size() - 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().status(), 200);
    EXPECT_EQ(refused.error().message(),
              "the answer's body is larger than " + std::to_string(body_.size() - 1) + " bytes");
  }
  auto other = receive_whole(client, get("/refused"), 10);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_TRUE(other->body.empty());
  EXPECT_EQ(other->error_body, std::string(kErrorBodyPrefix, 'e'));
}

// `Client::send` keeps the whole answer in the same one buffer, whatever its status: sized from
// the announced length (mapped once, never grown) when there is one.
TEST_F(ReceiveWholeTest, SendKeepsTheAnswerInOneBufferSizedFromItsLength) {
  const Client client(30);
  for (const char* path : {"/sized", "/chunked", "/refused"}) {
    SCOPED_TRACE(path);
    auto answer = client.send("GET", get(path).url);
    ASSERT_TRUE(answer) << answer.error().message();
    const bool refused = std::string_view(path) == "/refused";
    EXPECT_EQ(answer->status, refused ? 404 : 200);
    EXPECT_EQ(answer->body.view(), refused ? std::string(100000, 'e') : body_);
    EXPECT_LT(answer->body.capacity(), answer->body.size() + 4096);
    if (std::string_view(path) == "/chunked") {
      EXPECT_GT(answer->body.growths(), 1u);
    } else {
      EXPECT_EQ(answer->body.growths(), 1u);
    }
  }
  Client bounded(30);
  bounded.set_max_body(body_.size() - 1);
  auto refused = bounded.send("GET", get("/sized").url);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status(), 200);
  EXPECT_EQ(refused.error().message(),
            "the answer's body is larger than " + std::to_string(body_.size() - 1) + " bytes");
}

}  // namespace
}  // namespace quorvex::platform::http
