#include "platform/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/http_curl.hpp"

namespace quorvex::platform::http {
namespace {

// Seconds beyond this are clamped, so that the millisecond value always fits libcurl's long.
constexpr uint64_t kMaxTimeoutSecs = 1'000'000'000;

using detail::CurlApi;
using detail::g_curl;
using detail::load_curl;

// Where libcurl delivers the answer's body. Nothing may be thrown through libcurl's C frames:
// a failure here is recorded and the transfer aborted by returning a short count.
struct BodySink {
  AnswerBytes body;
  uint64_t max;
  enum class Fault { None, TooLarge, NoMemory } fault = Fault::None;
  // For the announced length, asked once before the first byte.
  const CurlApi* api = nullptr;
  CURL* handle = nullptr;
  bool sized = false;
};

size_t append_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* sink = static_cast<BodySink*>(user);
  size_t n = size * count;
  if (n > sink->max - std::min<uint64_t>(sink->max, sink->body.size())) {
    sink->fault = BodySink::Fault::TooLarge;
    return n == 0 ? 1 : 0;
  }
  if (!sink->sized) {
    // Room for the announced length up front, when it is within the bound, spares the moves of a
    // growing buffer; the bytes that arrive are what counts, so a failed reservation is no error.
    sink->sized = true;
    curl_off_t announced = -1;
    sink->api->easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<uint64_t>(announced) <= sink->max &&
        static_cast<uint64_t>(announced) <= SIZE_MAX) {
      (void)sink->body.reserve(static_cast<size_t>(announced));
    }
  }
  if (!sink->body.append(std::string_view(data, n))) {
    sink->fault = BodySink::Fault::NoMemory;
    return n == 0 ? 1 : 0;
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* h) const { g_curl->easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { g_curl->slist_free_all(l); }
};

// Appends one header line; a failed append (out of memory) is reported to the caller.
bool add_header(std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
  curl_slist* next = g_curl->slist_append(list.get(), line.c_str());
  if (next == nullptr) return false;
  list.release();
  list.reset(next);
  return true;
}

}  // namespace

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "<unknown status code>";
  }
}

std::string status_text(long status) { return fmt::format("{} {}", status, reason_phrase(status)); }

std::string redact_url_passwords(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  for (size_t mark = text.find("://"); mark != std::string_view::npos;
       mark = text.find("://", mark + 3)) {
    // The authority ends at the path, query or fragment, or where the URL itself ends.
    size_t start = mark + 3;
    size_t end = start;
    while (end < text.size() && std::string_view("/?#").find(text[end]) == std::string_view::npos &&
           static_cast<unsigned char>(text[end]) > ' ') {
      ++end;
    }
    std::string_view authority = text.substr(start, end - start);
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) continue;
    size_t colon = authority.substr(0, at).find(':');
    if (colon == std::string_view::npos) continue;
    out.append(text.substr(copied, start + colon + 1 - copied));
    out.append("***");
    copied = start + at;
  }
  out.append(text.substr(copied));
  return out;
}

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 32 && b != 9) || b == 127;
  });
}

Client::Client(uint64_t timeout_secs, std::vector<Header> default_headers)
    : timeout_secs_(std::min(timeout_secs, kMaxTimeoutSecs)),
      default_headers_(std::move(default_headers)) {}

std::expected<Response, HttpError> Client::send(std::string_view method, const std::string& url,
                                                std::string_view bearer,
                                                std::string_view content_type,
                                                std::string_view body,
                                                const std::vector<Header>& extra_headers) const {
  if (timeout_secs_ == 0) {
    // A zero budget expires before anything is sent; it is not "no limit".
    return std::unexpected(HttpError("Timeout was reached: the time-out is 0 seconds"));
  }
  auto loaded = load_curl();
  if (!loaded) return std::unexpected(loaded.error());
  const CurlApi& curl = **loaded;
  std::unique_ptr<CURL, EasyDeleter> handle(curl.easy_init());
  if (!handle) return std::unexpected(HttpError("cannot create an HTTP handle"));
  CURL* h = handle.get();

  // Header values are checked here too, so that no caller can smuggle a line break onto the wire.
  std::unique_ptr<curl_slist, ListDeleter> headers;
  auto add = [&](std::string_view name, std::string_view value) -> std::expected<void, HttpError> {
    if (has_control_byte(value)) {
      return std::unexpected(HttpError(fmt::format("header {} holds a control character", name)));
    }
    if (!add_header(headers, fmt::format("{}: {}", name, value))) {
      return std::unexpected(HttpError("out of memory building headers"));
    }
    return {};
  };
  for (const auto& hd : default_headers_) {
    if (auto r = add(hd.name, hd.value); !r) return std::unexpected(r.error());
  }
  for (const auto& hd : extra_headers) {
    if (auto r = add(hd.name, hd.value); !r) return std::unexpected(r.error());
  }
  if (!bearer.empty()) {
    if (has_control_byte(bearer)) {
      return std::unexpected(HttpError("the bearer token holds a control character"));
    }
    if (!add_header(headers, fmt::format("Authorization: Bearer {}", bearer))) {
      return std::unexpected(HttpError("out of memory building headers"));
    }
  }
  bool has_body = !content_type.empty();
  if (has_body) {
    if (auto r = add("Content-Type", content_type); !r) return std::unexpected(r.error());
  } else if (method == "POST" || method == "PATCH") {
    // libcurl would otherwise label an empty POST as a form.
    if (!add_header(headers, "Content-Type:")) {
      return std::unexpected(HttpError("out of memory building headers"));
    }
  }
  // Never wait for a 100-continue before sending a large body.
  if (!add_header(headers, "Expect:")) {
    return std::unexpected(HttpError("out of memory building headers"));
  }

  char errbuf[CURL_ERROR_SIZE] = {0};
  BodySink answer{{}, max_body_};
  answer.api = &curl;
  answer.handle = h;
  long timeout_ms = static_cast<long>(timeout_secs_ * 1000);
  detail::set_transfer_options(curl, h, url.c_str(), timeout_ms, errbuf, append_body, &answer,
                               headers.get());
  std::string method_text(method);
  if (method == "GET") {
    curl.easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "POST") {
    curl.easy_setopt(h, CURLOPT_POST, 1L);
  } else {
    curl.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }
  if (has_body || method == "POST" || method == "PATCH") {
    curl.easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    curl.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }

  CURLcode rc = curl.easy_perform(h);
  if (rc != CURLE_OK) {
    std::string msg;
    if (answer.fault == BodySink::Fault::TooLarge) {
      msg = fmt::format("the answer's body is larger than {} bytes", max_body_);
    } else if (answer.fault == BodySink::Fault::NoMemory) {
      msg = "out of memory reading the answer's body";
    } else {
      msg = curl.easy_strerror(rc);
      if (errbuf[0] != '\0') {
        msg += ": ";
        msg += errbuf;
      }
    }
    long status = 0;
    curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    HttpError error(std::move(msg), status);
    // The request went out whole once its head has left and every byte of its body after it: a
    // refused connection sends nothing, a time-out or a dropped connection after that may leave
    // the server acting on it.
    long head_bytes = 0;
    curl_off_t uploaded = 0;
    curl.easy_getinfo(h, CURLINFO_REQUEST_SIZE, &head_bytes);
    curl.easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    error.set_body_sent(head_bytes > 0 && uploaded == static_cast<curl_off_t>(body.size()));
    return std::unexpected(std::move(error));
  }
  Response resp;
  curl.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
  answer.body.shrink_to_fit();
  resp.body = std::move(answer.body);
  return resp;
}

}  // namespace quorvex::platform::http
