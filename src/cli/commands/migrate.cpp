/*
 * Posts one migration request for a derivation and prints the server's answer as JSON. Without
 * confirmation the same endpoint is called with no query string, and a reminder follows on
 * standard error.
 */
#include "cli/commands/migrate.hpp"

#include <fmt/format.h>

#include "cli/api_client.hpp"

namespace quorvex::cli::commands::migrate {

platform::Result<void> run(const grammar::migrate::MigrateCommand& command) {
  const auto& a = std::get<grammar::migrate::ProcessColumnsArgs>(command);
  ApiClient client = QX_TRY(ApiClient::from_args(a.conn));
  std::string ws = QX_TRY(client.require_workspace());
  Json answer = QX_TRY(client.post(
      fmt::format("/v1/workspaces/{}/derivations/{}/migrate-process-columns{}", percent_encode(ws),
                  percent_encode(a.derivation), a.confirm ? "?confirm=true" : ""),
      Json::object()));
  QX_TRY_VOID(write_output(answer, std::nullopt));
  if (!a.confirm) {
    // Goes to standard error after the JSON, so standard output still holds just the answer.
    print_err("preview only — re-run with --confirm to add the columns and backfill the values\n");
  }
  return {};
}

}  // namespace quorvex::cli::commands::migrate
