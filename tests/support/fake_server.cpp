/*
 * Runs a real HTTP server on a loopback port in its own thread and answers from replies scripted
 * by method and path, keeping a copy of each request it handles. A request is recorded, matched to
 * a handler, delayed if the reply says so, then sent whole or left stalled after its first bytes.
 * `mu_` guards the routes, the recorded requests and the stop flag, and `released_` wakes waiting
 * replies when the server is destroyed.
 */
#include "support/fake_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quorvex::testing {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast matters: `tolower` is undefined for negative values, which a plain `char` above 0x7F
  // may be.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Names were lowercased when recorded, so only `name` needs folding here. A repeated header gives
// its first recorded value.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  std::string want = lower(name);
  for (const auto& [k, v] : headers) {
    if (k == want) return v;
  }
  return std::nullopt;
}

FakeServer::FakeServer() : server_(std::make_unique<httplib::Server>()) {
  // Regular routes (not the pre-routing hook) so that the body has been read when we record.
  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    RecordedRequest rec;
    rec.method = req.method;
    rec.target = req.target;
    auto q = rec.target.find('?');
    // Splits the target as it was sent: "/a?x=1" gives path "/a" and query "x=1". Without a '?',
    // `q` is `npos`, so the path is the whole target and the query stays empty.
    rec.path = rec.target.substr(0, q);
    if (q != std::string::npos) rec.query = rec.target.substr(q + 1);
    for (const auto& [k, v] : req.headers) {
      // httplib adds these itself; they did not come from the client.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") {
        continue;
      }
      rec.headers.emplace_back(lower(k), v);
    }
    rec.body = req.body;
    Reply reply = answer(rec);
    res.status = reply.status;
    if (reply.stall_body) {
      // The body is captured by copy because `reply` is gone once this handler returns, before the
      // provider runs.
      res.set_chunked_content_provider(
          reply.content_type, [this, first = reply.body](size_t offset, httplib::DataSink& sink) {
            if (offset == 0 && !first.empty()) sink.write(first.data(), first.size());
            std::unique_lock lock(mu_);
            released_.wait_for(lock, std::chrono::hours(1), [this] { return stopping_; });
            return false;  // never finishes: the connection is dropped
          });
      return;
    }
    // With neither type nor body nothing is set, so the reply carries no content type; a body
    // alone goes out as text/plain.
    if (!reply.content_type.empty() || !reply.body.empty()) {
      res.set_content(reply.body, reply.content_type.empty() ? "text/plain" : reply.content_type);
    }
  };
  // Matches every path, so unscripted requests also reach `answer` and are recorded before their
  // 404.
  const std::string any = ".*";
  server_->Get(any, handle);
  server_->Post(any, handle);
  server_->Put(any, handle);
  server_->Patch(any, handle);
  server_->Delete(any, handle);
  server_->Options(any, handle);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  // The port is bound before the thread starts, so `url()` is valid and a bind failure throws
  // here. The loop below then waits until the server is running.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The order matters: waiting replies are released first, because the join lasts until running
// handlers end, and a stalled one could otherwise hold it for an hour. The flag is set under the
// lock so that a waiter cannot miss the wake-up.
FakeServer::~FakeServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeServer::on(const std::string& method, const std::string& path, Reply reply) {
  on(method, path, [reply](const RecordedRequest&) { return reply; });
}

// Replaces an earlier handler for the same method and path. `path` is matched exactly and without
// a query.
void FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[{method, path}] = std::move(handler);
}

// The last reply repeats: with two replies, the third request takes index min(2, 1) = 1. `replies`
// must not be empty. The state is shared through pointers because `answer` copies the handler for
// each request, and a counter held by value would start at 0 every time.
void FakeServer::on_sequence(const std::string& method, const std::string& path,
                             std::vector<Reply> replies) {
  auto queue = std::make_shared<std::vector<Reply>>(std::move(replies));
  auto next = std::make_shared<size_t>(0);
  on(method, path, [queue, next](const RecordedRequest&) {
    size_t i = std::min(*next, queue->size() - 1);
    ++*next;
    return (*queue)[i];
  });
}

Reply FakeServer::answer(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    requests_.push_back(request);
    auto it = routes_.find({request.method, request.path});
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) {
    return Reply::text("no scripted answer for " + request.method + " " + request.path, 404);
  }
  // Runs on a copy and outside the lock, so a handler may itself call `on` or `requests`, which
  // take `mu_`.
  Reply reply = handler(request);
  if (reply.delay.count() > 0) {
    std::unique_lock lock(mu_);
    // The request is already recorded, so a test can see it while its reply is held back.
    released_.wait_for(lock, reply.delay, [this] { return stopping_; });
  }
  return reply;
}

std::vector<RecordedRequest> FakeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::vector<RecordedRequest> FakeServer::requests_to(const std::string& method,
                                                     const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : requests()) {
    if (r.method == method && r.path == path) out.push_back(r);
  }
  return out;
}

}  // namespace quorvex::testing
