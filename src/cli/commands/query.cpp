/*
 * Sends one query document to the workspace and shows what comes back. The text is taken from a
 * flag, a file or standard input, parsed, and merged with the flags into a request body. The
 * chosen format then splits the path: JSON answers are checked and printed as rows or pretty JSON,
 * while binary formats go to the shared download code. Rows go to standard output and the summary
 * line to standard error, so piped output holds rows alone.
 */
#include "cli/commands/query.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>
#include <new>

#include "cli/commands/data.hpp"
#include "cli/env.hpp"
#include "cli/json_answer.hpp"
#include "cli/render_cell.hpp"
#include "cli/terminal_text.hpp"
#include "platform/fs_stream.hpp"
#include "platform/json.hpp"
#include "platform/json_view.hpp"
#include "platform/utf8.hpp"

namespace quorvex::cli::commands::query {
namespace {

namespace http = platform::http;
using platform::Error;
using platform::Result;

// Returned when standard input holds nothing but blanks, as when no query source was given.
constexpr const char* kNoQuery =
    "no query given — pass --json '<…>', --file <path>, or pipe JSON on stdin";

// The bytes are checked as UTF-8 here, so bad input is reported as a reading problem and not as a
// JSON syntax error.
Result<std::string> read_stdin() {
  auto text = platform::fs::read_to_end(STDIN_FILENO);
  if (!text) {
    return std::unexpected(Error("read query JSON from stdin").caused_by(text.error().message()));
  }
  if (!platform::is_valid_utf8(*text)) {
    return std::unexpected(
        Error("read query JSON from stdin").caused_by("stream did not contain valid UTF-8"));
  }
  return std::move(*text);
}

// The first source present wins: `--json`, then `--file`, then standard input, which is not
// touched when either flag is set. The blank check covers standard input alone; a blank flag value
// or file goes on to the JSON parser and fails there.
Result<std::string> query_text(const grammar::query::QueryArgs& args) {
  if (args.json) return *args.json;
  if (args.file) {
    auto bytes = platform::fs::read_whole_file(*args.file);
    // `bytes` is tested first because it may hold an error; the cause below then tells a failed
    // read from a file that is not UTF-8.
    if (!bytes || !platform::is_valid_utf8(*bytes)) {
      return std::unexpected(
          Error(fmt::format("read query file {}", args.file->string()))
              .caused_by(bytes ? "stream did not contain valid UTF-8" : bytes.error().message()));
    }
    return std::move(*bytes);
  }
  std::string text = QX_TRY(read_stdin());
  if (is_blank(text)) return std::unexpected(Error(kNoQuery));
  return text;
}

// The first `bytes` bytes (or more, up to a piece) of a string member's text, or none: enough for
// a summary without copying a long string whole.
std::optional<std::string> string_member_start(const platform::JsonView& object,
                                               std::string_view name, std::size_t bytes) {
  auto member = object.find(name);
  if (!member || !member->is_string()) return std::nullopt;
  std::string start;
  platform::write_json_string_text(*member, [&](std::string_view piece) {
    // The size is tested before each piece is added, so the result can pass `bytes` by up to one
    // piece. Later pieces are still visited but dropped.
    if (start.size() < bytes) start.append(piece);
  });
  return start;
}

}  // namespace

// Rows are written as the walk goes, but the summary is returned, leaving the caller to choose its
// stream. An item {"entryId":"e1","values":{"a":1,"b":2}} gives e1, a tab, then a= and b= with
// their cells, two spaces apart. An item that is not an object still counts as a row and ends a
// line.
std::string render_rows(const platform::JsonView& answer,
                        const std::function<void(std::string_view)>& out_fn) {
  auto items = answer.find("items");
  std::size_t rows = 0;
  if (!items || !items->is_array() || items->empty()) {
    out_fn("(no rows)\n");
  } else {
    // Each row is written as it is read from the answer's text, cell by cell, so that no row or
    // cell is built whole.
    RowLines lines(out_fn);
    platform::for_each_element(*items, [&](const platform::JsonView& item) {
      ++rows;
      if (item.is_object()) {
        if (auto id = item.find("entryId"); id && id->is_string()) {
          lines.string(*id);
          lines.separator("\t");
        }
        auto values = item.find("values");
        bool first = true;
        if (values) {
          platform::for_each_member(
              *values, [&](const platform::JsonView& name, const platform::JsonView& cell) {
                if (!first) lines.separator("  ");
                first = false;
                lines.string(name);
                lines.separator("=");
                lines.cell(cell);
              });
        }
      }
      lines.end_line();
    });
    // Must come before the return, so that text still held by `lines` reaches `out_fn` ahead of
    // the caller's summary.
    lines.flush();
  }
  auto gen = answer.find("generation");
  // No 64-bit integer is written with more digits than this: anything longer is not built.
  if (!gen || gen->kind() != platform::JsonView::Kind::kNumber || gen->text().size() > 24)
    return {};
  // A generation that is not an unsigned 64-bit integer drops the whole summary; the rows are
  // already out by then.
  auto generation = platform::json_uint64(gen->value());
  if (!generation) return {};
  std::string summary = fmt::format("# {} row(s) · generation {}", rows, *generation);
  // Sixteen characters take at most 64 bytes.
  if (auto h = string_member_start(answer, "resultHash", 64)) {
    // The first 16 characters, not bytes.
    std::size_t i = 0;
    // Each pass moves `i` over one character, or over one run of invalid bytes, which counts as
    // one too. Sixteen ASCII characters end at byte 16, sixteen three-byte ones at byte 48; a
    // shorter hash ends the loop early.
    for (int n = 0; n < 16 && i < h->size(); ++n) {
      auto step = platform::utf8_step(*h, i);
      i += step.len != 0 ? step.len : step.bad;
    }
    summary += fmt::format(" · resultHash {}…", terminal_safe_line(h->substr(0, i)));
  }
  return summary + "\n";
}

// Three outcomes: an error for an unknown name, an empty optional for JSON, or the media type to
// request. Matching is exact, so "JSON" in capitals is refused.
Result<std::optional<std::string>> format_accept(std::string_view format) {
  if (format == "json") return std::optional<std::string>();
  if (format == "arrow") return std::optional<std::string>("application/vnd.apache.arrow.stream");
  if (format == "parquet") return std::optional<std::string>("application/vnd.apache.parquet");
  return std::unexpected(
      Error(fmt::format("unknown --format '{}' (json | arrow | parquet)", format)));
}

Json build_body(Json document, const grammar::query::QueryArgs& args) {
  Json body;
  // A document without a top-level `query` member is taken as the query itself: {"x":1} becomes
  // {"query":{"x":1}}.
  if (document.is_object() && document.contains("query")) {
    body = std::move(document);
  } else {
    body = Json::object();
    body["query"] = std::move(document);
  }
  if (args.explain) body["explain"] = true;
  if (args.as_of) body["asOf"] = *args.as_of;
  // Replaces the document's whole `page` object, not just its limit; without the flag, the
  // document's own `page` stays.
  if (args.limit) body["page"] = Json{{"limit", static_cast<uint64_t>(*args.limit)}};
  return body;
}

namespace {

Result<void> show_json(const ApiClient& client, const std::string& path, const Json& body,
                       const grammar::query::QueryArgs& args) {
  JsonAnswer answer = QX_TRY(fetch_json_answer(client, "POST", path, &body));
  // An explain answer is printed as JSON even without `--raw`, and is not passed to the row
  // renderer.
  if (args.raw || args.explain) {
    // As `write_output` prints it, written as it is made.
    platform::write_json_pretty(answer.root(),
                                [](std::string_view piece) { print_raw_out(piece); });
    print_raw_out("\n");
    return {};
  }
  std::string summary =
      render_rows(answer.root(), [](std::string_view piece) { print_out(piece); });
  if (!summary.empty()) print_err(summary);
  return {};
}

// The Accept header is what selects the format; the body is the same one the JSON path would post.
// `texts` supplies the wording `data::download` uses for each kind of failure.
Result<void> download_bytes(const ApiClient& client, const std::string& path, const Json& body,
                            const std::string& accept,
                            const std::optional<std::filesystem::path>& out) {
  http::StreamRequest request;
  request.method = "POST";
  request.url = client.url() + path;
  request.bearer = client.token();
  request.extra_headers.push_back({"Accept", accept});
  request.content_type = "application/json";
  request.body = compact_json(body);
  data::DownloadTexts texts;
  texts.send = fmt::format("POST {}", request.url);
  texts.read = "read response body";
  texts.write_file = "write to";
  texts.write_stdout = "write to stdout";
  texts.refused = [](long status, const std::string& shown) {
    return fmt::format("query failed: status={} body={}", http::status_text(status), shown);
  };
  return data::download(client, request, out, texts);
}

}  // namespace

// The connection and workspace are settled before the query is read, so a missing workspace fails
// without waiting on standard input. The format is checked after parsing but before any request is
// sent.
Result<void> run(const grammar::query::QueryArgs& args) {
  auto client = ApiClient::from_args(args.conn);
  if (!client) return std::unexpected(client.error());
  auto ws = client->require_workspace();
  if (!ws) return std::unexpected(ws.error());
  auto text = query_text(args);
  if (!text) return std::unexpected(text.error());
  auto document = parse_json(*text);
  if (!document) return std::unexpected(Error("parse query JSON").caused_by(document.error()));
  Json body = build_body(std::move(*document), args);
  auto accept = format_accept(args.format);
  if (!accept) return std::unexpected(accept.error());
  std::string path = fmt::format("/v1/workspaces/{}/query", percent_encode(*ws));
  // The outer result is known to hold a value here; the inner optional is empty for JSON, so the
  // double dereference below is reached just for the binary formats.
  if (!*accept) return show_json(*client, path, body, args);
  return download_bytes(*client, path, body, **accept, args.out);
}

}  // namespace quorvex::cli::commands::query
