#include "cli/commands/openapi.hpp"

#include <fmt/format.h>

#include "api/routes/openapi_spec.hpp"
#include "cli/api_client.hpp"
#include "cli/connection.hpp"
#include "cli/grammar/defaults.hpp"
#include "cli/json_answer.hpp"
#include "platform/fs_stream.hpp"
#include "platform/http.hpp"
#include "platform/http_answer.hpp"

namespace quorvex::cli::commands::openapi {

platform::Result<void> export_document(const std::optional<std::string>& url,
                                       const std::optional<std::filesystem::path>& out,
                                       uint64_t timeout_secs) {
  ConnArgs flags;
  flags.url = url;
  flags.timeout_secs = timeout_secs;
  ResolvedConnection conn = QX_TRY(resolve_connection(flags));
  platform::http::StreamRequest request;
  request.url = conn.url + "/openapi.json";
  // A destination that will be refused is refused before the request; a FIFO is opened here,
  // waiting for its reader.
  platform::fs::CheckedDestination checked;
  if (out) {
    auto usable =
        platform::fs::check_destination(*out, platform::fs::ReplaceOptions::named_by_user());
    if (!usable) {
      return std::unexpected(platform::Error(fmt::format("write {}", out->string()))
                                 .caused_by(usable.error().error.message()));
    }
    checked = std::move(*usable);
  }
  // No token and no task header: the document is public.
  platform::http::Client client(timeout_secs);
  auto response = platform::http::receive_whole(client, request, kMaxJsonAnswer);
  if (!response && !response.error().head_received()) {
    return std::unexpected(
        platform::Error(fmt::format("GET {}", request.url)).caused_by(response.error().message()));
  }
  long status = response ? response->status : response.error().status();
  if (status < 200 || status > 299) {
    return std::unexpected(platform::Error(
        fmt::format("openapi export: status {}", platform::http::status_text(status))));
  }
  if (!response) {
    return std::unexpected(
        platform::Error("decode openapi json").caused_by(response.error().message()));
  }
  // Kept as its checked text and printed from it, so that a large document costs its bytes and
  // little more.
  auto doc = JsonAnswer::check(std::move(response->body));
  if (!doc) {
    return std::unexpected(platform::Error("decode openapi json").caused_by(doc.error().message()));
  }
  return write_output(doc->root(), out, std::move(checked));
}

platform::Result<void> dump_document(const std::optional<std::filesystem::path>& out) {
  return write_output(api::openapi_spec::build(grammar::kLocalDefaultUrl), out);
}

}  // namespace quorvex::cli::commands::openapi
