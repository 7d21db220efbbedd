#include "platform/http_curl.hpp"

#include <string>

#include "platform/dynlib.hpp"

namespace quorvex::platform::http::detail {

using dynlib::bind;

const CurlApi* g_curl = nullptr;

namespace {

bool prepare_curl(void* lib, CurlApi& api) {
  bool ok = bind(lib, "curl_global_init", api.global_init) &&
            bind(lib, "curl_easy_init", api.easy_init) &&
            bind(lib, "curl_easy_setopt", api.easy_setopt) &&
            bind(lib, "curl_easy_perform", api.easy_perform) &&
            bind(lib, "curl_easy_getinfo", api.easy_getinfo) &&
            bind(lib, "curl_easy_cleanup", api.easy_cleanup) &&
            bind(lib, "curl_easy_strerror", api.easy_strerror) &&
            bind(lib, "curl_slist_append", api.slist_append) &&
            bind(lib, "curl_slist_free_all", api.slist_free_all) &&
            bind(lib, "curl_mime_init", api.mime_init) &&
            bind(lib, "curl_mime_free", api.mime_free) &&
            bind(lib, "curl_mime_addpart", api.mime_addpart) &&
            bind(lib, "curl_mime_name", api.mime_name) &&
            bind(lib, "curl_mime_filename", api.mime_filename) &&
            bind(lib, "curl_mime_type", api.mime_type) &&
            bind(lib, "curl_mime_data_cb", api.mime_data_cb);
  if (!ok) return false;
  api.global_init(CURL_GLOBAL_DEFAULT);
  g_curl = &api;
  return true;
}

}  // namespace

std::expected<const CurlApi*, HttpError> load_curl() {
  static dynlib::OnceLoaded<CurlApi> curl("libcurl.so.4", "libcurl", prepare_curl);
  auto loaded = curl.get();
  if (!loaded) return std::unexpected(HttpError(std::move(loaded).error()));
  return *loaded;
}

void set_transfer_options(const CurlApi& api, CURL* h, const char* url, long timeout_ms,
                          char* errbuf, curl_write_callback on_body, void* body_data,
                          curl_slist* headers) {
  api.easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  api.easy_setopt(h, CURLOPT_URL, url);
  api.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(h, CURLOPT_VERBOSE, 0L);
  api.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  api.easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  api.easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  api.easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  api.easy_setopt(h, CURLOPT_WRITEDATA, body_data);
  api.easy_setopt(h, CURLOPT_HTTPHEADER, headers);
}

}  // namespace quorvex::platform::http::detail
