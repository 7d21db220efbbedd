// A scripted HTTP server on 127.0.0.1 for end-to-end tests of client commands. Routes answer
// with canned replies; every request that arrives is recorded, in arrival order.
//
//   FakeServer server;
//   server.on("GET", "/v1/auth/me", Reply::json(R"({"kind":"user"})"));
//   ... run the binary with --url server.url() ...
//   EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer tok");
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace httplib {
class Server;
}

namespace quorvex::testing {

// One request as it arrived.
struct RecordedRequest {
  std::string method;
  std::string target;  // raw request target, still percent-encoded: path and query
  std::string path;    // raw target up to "?"
  std::string query;   // raw text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first value of header `name` (any case), or none.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
  // The body parsed as JSON (throws when it is not JSON, failing the test).
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// A canned answer.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Wait this long before answering (cut short when the server shuts down).
  std::chrono::milliseconds delay{0};
  // Send the head and `body` as a first chunk, then stall while the server lives (for failures
  // while reading a body).
  bool stall_body = false;

  static Reply json(std::string body, int status = 200) { return {status, std::move(body)}; }
  static Reply text(std::string body, int status) {
    return {status, std::move(body), "text/plain"};
  }
  static Reply empty(int status) { return {status, "", ""}; }
  // Never answers while the server lives (for time-out tests).
  static Reply hang() { return {200, "", "", std::chrono::hours(1)}; }
  static Reply stalled_body(int status, std::string first_part) {
    return {status, std::move(first_part), "application/json", std::chrono::milliseconds(0), true};
  }
};

class FakeServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Starts listening on an ephemeral port of 127.0.0.1; ready when the constructor returns.
  FakeServer();
  // Releases hanging replies, stops the server and joins its thread.
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // "http://127.0.0.1:<port>" (no trailing "/").
  std::string url() const;
  int port() const { return port_; }

  // Answers `method` on the raw `path` (no query). A later call for the same route replaces it.
  // Unscripted routes answer 404 with the body "no scripted answer for <METHOD> <path>".
  void on(const std::string& method, const std::string& path, Reply reply);
  void on(const std::string& method, const std::string& path, Handler handler);
  // Answers with each reply in turn; the last one repeats.
  void on_sequence(const std::string& method, const std::string& path, std::vector<Reply> replies);

  // Every request so far, in arrival order (a copy).
  std::vector<RecordedRequest> requests() const;
  // Requests with this method and raw path.
  std::vector<RecordedRequest> requests_to(const std::string& method,
                                           const std::string& path) const;

 private:
  Reply answer(const RecordedRequest& request);

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace quorvex::testing
