/*
 * Turns two read-only ledger requests into pretty JSON on standard output. Both entry points build
 * a client, require a workspace, form a path and hand it to one shared helper that fetches and
 * prints. A failure at any step returns before anything is printed.
 */
#include "cli/commands/ledger.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"
#include "cli/json_answer.hpp"

namespace quorvex::cli::commands::ledger {
namespace {

// The answer to `path`, printed as pretty JSON from its checked text.
platform::Result<void> show(const ApiClient& client, const std::string& path) {
  JsonAnswer answer = QX_TRY(fetch_json_answer(client, "GET", path, nullptr));
  return write_output(answer.root(), std::nullopt);
}

}  // namespace

platform::Result<void> log(const ConnArgs& conn, const std::string& sheet, std::size_t limit) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  // The workspace and sheet are encoded so that a "/" in either stays inside its own path segment;
  // `limit` is a number and needs no encoding.
  return show(client, fmt::format("/v1/workspaces/{}/sheets/{}/ledger-log?limit={}",
                                  percent_encode(ws), percent_encode(sheet), limit));
}

platform::Result<void> context(const ConnArgs& conn, std::size_t limit) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  return show(client,
              fmt::format("/v1/workspaces/{}/ledger/context?limit={}", percent_encode(ws), limit));
}

}  // namespace quorvex::cli::commands::ledger
