#include "platform/http_stream.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/http_curl.hpp"

namespace quorvex::platform::http {
namespace {

using StreamApi = detail::CurlApi;

// State shared with the callbacks of one transfer.
struct Transfer {
  const StreamApi* api = nullptr;
  CURL* handle = nullptr;
  const BodySink* sink = nullptr;
  const LengthHint* hint = nullptr;
  StreamResponse response;
  bool status_known = false;
  bool sink_failed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  if (!t->status_known) {
    // The head is complete before the first body byte, so the code is final here.
    t->api->easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response.status);
    t->status_known = true;
  }
  long s = t->response.status;
  if (s >= 200 && s <= 299) {
    bool ok = false;
    try {
      if (t->hint != nullptr && *t->hint && t->response.body_bytes == 0) {
        curl_off_t announced = -1;
        t->api->easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced >= 0) (*t->hint)(static_cast<uint64_t>(announced));
        t->hint = nullptr;
      }
      ok = (*t->sink)(std::string_view(data, n));
    } catch (...) {
      ok = false;
    }
    if (!ok) {
      t->sink_failed = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->response.body_bytes += n;
    return n;
  }
  size_t room = kErrorBodyPrefix - std::min(kErrorBodyPrefix, t->response.error_body.size());
  // The rest of an error body is read and dropped: only its prefix is ever shown.
  t->response.error_body.append(data, std::min(room, n));
  return n;
}

// A request body read from a descriptor with pread, so that libcurl may rewind it.
struct FileSource {
  int fd = -1;
  uint64_t size = 0;
  uint64_t offset = 0;
  int error = 0;
};

size_t read_file(char* buffer, size_t size, size_t count, void* user) noexcept {
  auto* src = static_cast<FileSource*>(user);
  size_t want = size * count;
  if (src->offset >= src->size) return 0;
  want = static_cast<size_t>(std::min<uint64_t>(want, src->size - src->offset));
  while (true) {
    ssize_t got = ::pread(src->fd, buffer, want, static_cast<off_t>(src->offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      src->error = errno;
      return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
      // The file shrank after its size was taken: the promised length can no longer be sent.
      src->error = EIO;
      return CURL_READFUNC_ABORT;
    }
    src->offset += static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
  }
}

int seek_file(void* user, curl_off_t offset, int origin) noexcept {
  auto* src = static_cast<FileSource*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  src->offset = static_cast<uint64_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

std::expected<StreamResponse, HttpError> send_streaming(const Client& client,
                                                        const StreamRequest& request,
                                                        const BodySink& sink,
                                                        const LengthHint& hint) {
  // The client has clamped it so that the millisecond value fits libcurl's long.
  uint64_t timeout_secs = client.timeout_secs();
  if (timeout_secs == 0) {
    return std::unexpected(HttpError("Timeout was reached: the time-out is 0 seconds"));
  }
  auto loaded = detail::load_curl();
  if (!loaded) return std::unexpected(loaded.error());
  const StreamApi& api = **loaded;

  auto easy_free = [&api](CURL* h) { api.easy_cleanup(h); };
  std::unique_ptr<CURL, decltype(easy_free)> handle(api.easy_init(), easy_free);
  if (!handle) return std::unexpected(HttpError("cannot create an HTTP handle"));
  CURL* h = handle.get();

  auto list_free = [&api](curl_slist* l) { api.slist_free_all(l); };
  std::unique_ptr<curl_slist, decltype(list_free)> headers(nullptr, list_free);
  auto add_line = [&](const std::string& line) -> std::expected<void, HttpError> {
    curl_slist* next = api.slist_append(headers.get(), line.c_str());
    if (next == nullptr) return std::unexpected(HttpError("out of memory building headers"));
    (void)headers.release();
    headers.reset(next);
    return {};
  };
  auto add = [&](std::string_view name, std::string_view value) -> std::expected<void, HttpError> {
    if (has_control_byte(value)) {
      return std::unexpected(HttpError(fmt::format("header {} holds a control character", name)));
    }
    return add_line(fmt::format("{}: {}", name, value));
  };
  for (const auto& hd : client.default_headers()) {
    if (auto r = add(hd.name, hd.value); !r) return std::unexpected(r.error());
  }
  for (const auto& hd : request.extra_headers) {
    if (auto r = add(hd.name, hd.value); !r) return std::unexpected(r.error());
  }
  if (!request.bearer.empty()) {
    if (has_control_byte(request.bearer)) {
      return std::unexpected(HttpError("the bearer token holds a control character"));
    }
    if (auto r = add_line(fmt::format("Authorization: Bearer {}", request.bearer)); !r) {
      return std::unexpected(r.error());
    }
  }
  bool is_post = request.method == "POST";
  bool multipart = request.multipart.has_value();
  bool from_file = !multipart && request.upload_fd >= 0;
  bool in_memory = !multipart && !from_file && !request.content_type.empty();
  if (from_file || in_memory) {
    if (auto r = add("Content-Type", request.content_type); !r) return std::unexpected(r.error());
  } else if (!multipart && (is_post || request.method == "PATCH")) {
    // libcurl would otherwise label an empty POST as a form.
    if (auto r = add_line("Content-Type:"); !r) return std::unexpected(r.error());
  }
  // Never wait for a 100-continue before sending a large body.
  if (auto r = add_line("Expect:"); !r) return std::unexpected(r.error());

  Transfer transfer;
  transfer.api = &api;
  transfer.handle = h;
  transfer.sink = &sink;
  transfer.hint = &hint;
  FileSource source;

  char errbuf[CURL_ERROR_SIZE] = {0};
  long timeout_ms = static_cast<long>(timeout_secs * 1000);
  detail::set_transfer_options(api, h, request.url.c_str(), timeout_ms, errbuf, on_body, &transfer,
                               headers.get());

  auto mime_free = [&api](curl_mime* m) { api.mime_free(m); };
  std::unique_ptr<curl_mime, decltype(mime_free)> mime(nullptr, mime_free);
  if (multipart) {
    const FilePart& fp = *request.multipart;
    source.fd = fp.fd;
    source.size = fp.size;
    mime.reset(api.mime_init(h));
    curl_mimepart* part = mime ? api.mime_addpart(mime.get()) : nullptr;
    if (part == nullptr) return std::unexpected(HttpError("cannot build the multipart form"));
    if (api.mime_name(part, fp.field_name.c_str()) != CURLE_OK ||
        api.mime_filename(part, fp.file_name.c_str()) != CURLE_OK ||
        api.mime_type(part, fp.content_type.c_str()) != CURLE_OK ||
        api.mime_data_cb(part, static_cast<curl_off_t>(fp.size), read_file, seek_file, nullptr,
                         &source) != CURLE_OK) {
      return std::unexpected(HttpError("cannot build the multipart form"));
    }
    api.easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (from_file) {
    source.fd = request.upload_fd;
    source.size = request.upload_size;
    api.easy_setopt(h, CURLOPT_POST, 1L);
    api.easy_setopt(h, CURLOPT_READFUNCTION, read_file);
    api.easy_setopt(h, CURLOPT_READDATA, &source);
    api.easy_setopt(h, CURLOPT_SEEKFUNCTION, seek_file);
    api.easy_setopt(h, CURLOPT_SEEKDATA, &source);
    api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(source.size));
  }
  std::string method_text = request.method;
  if (!from_file && !multipart) {
    if (request.method == "GET") {
      api.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (is_post) {
      api.easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
    }
    if (in_memory || is_post || request.method == "PATCH") {
      api.easy_setopt(h, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
      api.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    }
  } else if (!is_post) {
    api.easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_text.c_str());
  }

  bool has_body = multipart || from_file || in_memory || is_post || request.method == "PATCH";
  CURLcode rc = api.easy_perform(h);
  long status = transfer.response.status;
  if (status == 0) api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) {
    std::string msg;
    if (transfer.sink_failed) {
      msg = "the receiver of the answer stopped the transfer";
    } else if (source.error != 0) {
      msg = fmt::format("read request body: {}", std::strerror(source.error));
    } else {
      msg = api.easy_strerror(rc);
      if (errbuf[0] != '\0') {
        msg += ": ";
        msg += errbuf;
      }
    }
    HttpError error(std::move(msg), status);
    if (has_body) {
      // libcurl counts the body bytes it has written out against the length it announced; the
      // two agree once the last byte left, whatever broke afterwards.
      curl_off_t sent = 0;
      curl_off_t announced = -1;
      api.easy_getinfo(h, CURLINFO_SIZE_UPLOAD_T, &sent);
      api.easy_getinfo(h, CURLINFO_CONTENT_LENGTH_UPLOAD_T, &announced);
      error.set_body_sent(announced >= 0 && sent == announced);
    }
    return std::unexpected(std::move(error));
  }
  transfer.response.status = status;
  return std::move(transfer.response);
}

}  // namespace quorvex::platform::http
