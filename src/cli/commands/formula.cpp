/*
 * Recomputes the aggregates and then the row formulas of one named sheet, or of the sheets the
 * workspace lists. The ids are gathered first, then two POSTs per sheet run in order, the second
 * only once the first has succeeded. A sheet that fails is reported on stderr and the loop moves
 * on, while a failure to list the sheets ends the command. A dry run prints the requests instead
 * of sending them.
 */
#include "cli/commands/formula.hpp"

#include <fmt/format.h>

#include <vector>

#include "cli/api_client.hpp"
#include "cli/env.hpp"
#include "cli/terminal_text.hpp"
#include "cli/wide_count.hpp"
#include "platform/json.hpp"

namespace quorvex::cli::commands::formula {
namespace {

namespace http = platform::http;
using platform::Error;
using platform::Result;

void err_line(const std::string& text) { print_err(text + "\n"); }

}  // namespace

Result<uint64_t> post_recompute(const http::Client& client, const std::string& url,
                                const std::string& token, std::string_view count_key) {
  auto answer = client.send("POST", url, token);
  if (!answer && answer.error().head_received()) {
    // The head arrived; an unreadable body counts as no JSON.
    answer = http::Response{answer.error().status(), {}};
  }
  // Only a request that got no response head is still an error here, so the message names the URL
  // and has no status to give.
  if (!answer) {
    return std::unexpected(Error(fmt::format("POST {}", url)).caused_by(answer.error().message()));
  }
  // Starting from an empty object lets a body that does not parse show as {} in the status error,
  // and count as 0 when the status is 200.
  Json body = Json::object();
  if (auto parsed = parse_json(answer->body.view()); parsed) body = std::move(*parsed);
  if (answer->status != 200) {
    return std::unexpected(Error(
        fmt::format("status={} body={}", http::status_text(answer->status), compact_json(body))));
  }
  if (body.is_object()) {
    auto it = body.find(count_key);
    if (it != body.end()) return platform::json_uint64(*it).value_or(0);
  }
  return 0;
}

Result<void> run(const grammar::formula::FormulaCommand& command) {
  // std::get throws if the variant holds another alternative, so a new formula subcommand needs
  // its own dispatch ahead of this line.
  const auto& a = std::get<grammar::formula::RecomputeArgs>(command);
  std::string base = a.url;
  while (!base.empty() && base.back() == '/') base.pop_back();
  http::Client client(a.timeout_secs);
  // Checked once, ahead of all requests; a dry run with such a token fails too.
  if (http::has_control_byte(a.token)) {
    return std::unexpected(
        Error("the token holds a line break or another control character; it cannot be sent"));
  }
  std::string ws_path = fmt::format("{}/v1/workspaces/{}", base, percent_encode(a.workspace));

  std::vector<std::string> sheets;
  if (a.sheet) {
    sheets.push_back(*a.sheet);
  } else {
    std::string list_url = ws_path + "/sheets";
    // Listing the sheets is itself a request, so a dry run without a named sheet stops here and
    // shows no per-sheet POSTs.
    if (a.dry_run) {
      print_out(fmt::format("dry-run: would GET {} to enumerate sheets\n", list_url));
      return {};
    }
    auto answer = client.send("GET", list_url, a.token);
    // Unlike in post_recompute, an unreadable body is an error even when the head arrived: without
    // it there are no ids to work on.
    if (!answer) {
      return std::unexpected(
          Error(fmt::format("GET {}", list_url)).caused_by(answer.error().message()));
    }
    if (answer->status != 200) {
      return std::unexpected(Error(fmt::format("list sheets failed: status={} body={}",
                                               http::status_text(answer->status),
                                               terminal_safe_line(answer->body.view()))));
    }
    auto parsed = parse_json(answer->body.view());
    if (!parsed) {
      return std::unexpected(Error("parse list-sheets response").caused_by(parsed.error()));
    }
    if (parsed->is_object()) {
      auto items = parsed->find("items");
      if (items != parsed->end() && items->is_array()) {
        for (const Json& item : *items) {
          // Elements that are not objects, or whose id is absent or not a string, are passed over
          // without a message.
          auto id = item.is_object() ? item.find("id") : item.end();
          if (item.is_object() && id != item.end() && id->is_string()) {
            sheets.push_back(id->get<std::string>());
          }
        }
      }
    }
  }
  // Reached only by way of the listing, since a named sheet always puts one id in the vector.
  if (sheets.empty()) {
    print_out("no sheets to recompute\n");
    return {};
  }
  // Two sheets' counts near 2^64 would wrap a 64-bit total.
  WideCount values_total;
  WideCount rows_total;
  for (const std::string& sid : sheets) {
    std::string sheet_url = fmt::format("{}/sheets/{}", ws_path, percent_encode(sid));
    std::string agg_url = sheet_url + "/aggregates/recompute";
    std::string formulas_url = sheet_url + "/formulas/recompute";
    // For display only; the URLs are built from the id as given.
    std::string shown = terminal_safe_line(sid);
    if (a.dry_run) {
      print_out(fmt::format("dry-run: would POST {}\ndry-run: would POST {}\n",
                            terminal_safe_line(agg_url), terminal_safe_line(formulas_url)));
      continue;
    }
    auto values = post_recompute(client, agg_url, a.token, "valuesWritten");
    if (!values) {
      err_line(fmt::format("  ✗ {} aggregates: {}", shown,
                           terminal_safe_line(values.error().message())));
      continue;
    }
    auto rows = post_recompute(client, formulas_url, a.token, "rowsRewritten");
    // The aggregates of this sheet are already recomputed, but their count is not added: if they
    // gave 5 and the formulas fail, the 5 stays out of both the sheet's line and the total.
    if (!rows) {
      err_line(
          fmt::format("  ✗ {} formulas: {}", shown, terminal_safe_line(rows.error().message())));
      continue;
    }
    values_total += *values;
    rows_total += *rows;
    print_out(fmt::format("  ✓ {}: {} aggregate value(s), {} row(s) recomputed\n", shown, *values,
                          *rows));
  }
  // The sheet count is of the ids gathered, while the totals cover only sheets where both POSTs
  // succeeded.
  print_out(fmt::format("done: {} sheet(s), {} aggregate value(s), {} row(s) total\n",
                        sheets.size(), values_total.text(), rows_total.text()));
  return {};
}

}  // namespace quorvex::cli::commands::formula
