#include "cli/commands/query.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <iterator>

#include "cli/commands/data.hpp"
#include "cli/env.hpp"
#include "cli/render_cell.hpp"
#include "cli/terminal_text.hpp"
#include "platform/fs_stream.hpp"
#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace quorvex::cli::commands::query {
namespace {

namespace http = platform::http;
using platform::Error;
using platform::Result;

constexpr const char* kNoQuery =
    "no query given — pass --json '<…>', --file <path>, or pipe JSON on stdin";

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

Result<std::string> query_text(const grammar::query::QueryArgs& args) {
  if (args.json) return *args.json;
  if (args.file) {
    auto bytes = platform::fs::read_whole_file(*args.file);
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

// A JSON answer is parsed whole to be shown, so it is read with a bound of its own: large enough
// for a million-row page, small enough that a runaway answer cannot take the machine.
constexpr std::size_t kMaxJsonAnswer = std::size_t{1} << 30;

// POST with the conventions and messages of `ApiClient::post`, reading up to `kMaxJsonAnswer`.
Result<Json> post_json(const ApiClient& client, const std::string& path, const Json& body) {
  http::StreamRequest request;
  request.method = "POST";
  request.url = client.url() + path;
  request.bearer = client.token();
  request.content_type = "application/json";
  request.body = compact_json(body);
  std::string answer;
  bool too_large = false;
  http::BodySink sink = [&](std::string_view bytes) {
    too_large = answer.size() + bytes.size() > kMaxJsonAnswer;
    if (too_large) return false;
    answer.append(bytes);
    return true;
  };
  auto sent = http::send_streaming(client.http(), request, sink);
  if (!sent) {
    std::string context = sent.error().head_received()
                              ? fmt::format("read body of POST {}", request.url)
                              : fmt::format("POST {}", request.url);
    std::string cause = sent.error().message();
    if (too_large) {
      cause = fmt::format("the answer is larger than {} bytes", kMaxJsonAnswer);
    }
    return std::unexpected(Error(std::move(context)).caused_by(std::move(cause)));
  }
  bool ok = sent->status >= 200 && sent->status <= 299;
  return check_response(http::Response{sent->status, ok ? std::move(answer) : sent->error_body},
                        "POST", request.url);
}

}  // namespace

std::string render_rows(const Json& answer, const std::function<void(std::string_view)>& out_fn) {
  auto items = answer.is_object() ? answer.find("items") : answer.end();
  std::size_t rows = 0;
  if (!answer.is_object() || items == answer.end() || !items->is_array() || items->empty()) {
    out_fn("(no rows)\n");
  } else {
    rows = items->size();
    std::string out;
    for (const Json& item : *items) {
      std::string pairs;
      if (item.is_object()) {
        auto values = item.find("values");
        if (values != item.end() && values->is_object()) {
          for (auto it = values->begin(); it != values->end(); ++it) {
            if (!pairs.empty()) pairs += "  ";
            pairs += terminal_safe_line(it.key());
            pairs += '=';
            pairs += terminal_safe_line(render_cell(it.value()));
          }
        }
        auto id = item.find("entryId");
        if (id != item.end() && id->is_string()) {
          out += terminal_safe_line(id->get<std::string>());
          out += '\t';
        }
      }
      out += pairs;
      out += '\n';
      if (out.size() >= 1 << 16) {
        out_fn(out);
        out.clear();
      }
    }
    out_fn(out);
  }
  if (!answer.is_object()) return {};
  auto gen = answer.find("generation");
  if (gen == answer.end()) return {};
  auto generation = platform::json_uint64(*gen);
  if (!generation) return {};
  std::string summary = fmt::format("# {} row(s) · generation {}", rows, *generation);
  auto hash = answer.find("resultHash");
  if (hash != answer.end() && hash->is_string()) {
    std::string h = hash->get<std::string>();
    // The first 16 characters, not bytes.
    std::size_t i = 0;
    for (int n = 0; n < 16 && i < h.size(); ++n) {
      auto step = platform::utf8_step(h, i);
      i += step.len != 0 ? step.len : step.bad;
    }
    summary += fmt::format(" · resultHash {}…", terminal_safe_line(h.substr(0, i)));
  }
  return summary + "\n";
}

Result<std::optional<std::string>> format_accept(std::string_view format) {
  if (format == "json") return std::optional<std::string>();
  if (format == "arrow") return std::optional<std::string>("application/vnd.apache.arrow.stream");
  if (format == "parquet") return std::optional<std::string>("application/vnd.apache.parquet");
  return std::unexpected(
      Error(fmt::format("unknown --format '{}' (json | arrow | parquet)", format)));
}

Json build_body(Json document, const grammar::query::QueryArgs& args) {
  Json body;
  if (document.is_object() && document.contains("query")) {
    body = std::move(document);
  } else {
    body = Json::object();
    body["query"] = std::move(document);
  }
  if (args.explain) body["explain"] = true;
  if (args.as_of) body["asOf"] = *args.as_of;
  if (args.limit) body["page"] = Json{{"limit", static_cast<uint64_t>(*args.limit)}};
  return body;
}

namespace {

Result<void> show_json(const ApiClient& client, const std::string& path, const Json& body,
                       const grammar::query::QueryArgs& args) {
  Json answer = QX_TRY(post_json(client, path, body));
  if (args.raw || args.explain) return write_output(answer, std::nullopt);
  std::string summary = render_rows(answer, [](std::string_view piece) { print_out(piece); });
  if (!summary.empty()) print_err(summary);
  return {};
}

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
  if (!*accept) return show_json(*client, path, body, args);
  return download_bytes(*client, path, body, **accept, args.out);
}

}  // namespace quorvex::cli::commands::query
