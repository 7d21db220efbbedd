// libcurl as the HTTP code sees it: loaded on first use rather than linked, because its
// dependency tree (TLS, IDN, LDAP, Kerberos, SSH, …) is most of this program's start-up time and
// most commands never talk HTTP. Internal to platform/http.
#pragma once

#include <curl/curl.h>

#include <expected>

#include "platform/http.hpp"

namespace quorvex::platform::http::detail {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  curl_mime* (*mime_init)(CURL* easy);
  void (*mime_free)(curl_mime* mime);
  curl_mimepart* (*mime_addpart)(curl_mime* mime);
  CURLcode (*mime_name)(curl_mimepart* part, const char* name);
  CURLcode (*mime_filename)(curl_mimepart* part, const char* filename);
  CURLcode (*mime_type)(curl_mimepart* part, const char* mimetype);
  CURLcode (*mime_data_cb)(curl_mimepart* part, curl_off_t datasize, curl_read_callback readfunc,
                           curl_seek_callback seekfunc, curl_free_callback freefunc, void* arg);
};

// The loaded functions; set once by `load_curl` and never unloaded.
extern const CurlApi* g_curl;

// Loads libcurl once (thread-safe) and returns its functions, or why it cannot be loaded.
std::expected<const CurlApi*, HttpError> load_curl();

// The options every transfer of this program sets, in one place so that no request can differ
// in what it allows: only http and https, peer and host name always verified, no signals, the
// given timeout, errors described into `errbuf` (CURL_ERROR_SIZE bytes), the answer body handed
// to `on_body` with `body_data`.
void set_transfer_options(const CurlApi& api, CURL* h, const char* url, long timeout_ms,
                          char* errbuf, curl_write_callback on_body, void* body_data,
                          curl_slist* headers);

}  // namespace quorvex::platform::http::detail
