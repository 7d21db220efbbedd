#include "cli/commands/ledger.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"

namespace quorvex::cli::commands::ledger {

platform::Result<void> log(const ConnArgs& conn, const std::string& sheet, std::size_t limit) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  Json answer = QX_TRY(client.get(fmt::format("/v1/workspaces/{}/sheets/{}/ledger-log?limit={}",
                                              percent_encode(ws), percent_encode(sheet), limit)));
  return write_output(answer, std::nullopt);
}

platform::Result<void> context(const ConnArgs& conn, std::size_t limit) {
  ApiClient client = QX_TRY(ApiClient::from_args(conn));
  std::string ws = QX_TRY(client.require_workspace());
  Json answer = QX_TRY(client.get(
      fmt::format("/v1/workspaces/{}/ledger/context?limit={}", percent_encode(ws), limit)));
  return write_output(answer, std::nullopt);
}

}  // namespace quorvex::cli::commands::ledger
