/*
 * Uploads a local file into a new or existing sheet, and streams a sheet's export to a file or to
 * standard output, both over HTTP. An import opens and checks its file before the request, buffers
 * the answer up to a cap, then sorts the result into refused, reported or unknown, since a
 * repeated upload could insert rows twice. An export only builds its request and error texts and
 * hands them to `download`, which writes bytes as they arrive and commits the file only after a
 * complete 2xx answer. The functions that turn the server's JSON into text return strings, and
 * `run_import` decides whether they become output or an error.
 */
#include "cli/commands/data.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "cli/commands/table_json.hpp"
#include "cli/env.hpp"
#include "cli/terminal_text.hpp"
#include "cli/wide_count.hpp"
#include "platform/fs_stream.hpp"
#include "platform/io_error.hpp"
#include "platform/json.hpp"
#include "platform/utf8.hpp"

namespace quorvex::cli::commands::data {
namespace {

namespace http = platform::http;
using platform::Error;
using platform::IoError;
using platform::Result;

// An import report larger than this is not kept: it counts as unreadable.
constexpr std::size_t kMaxReportBytes = std::size_t{64} << 20;

constexpr const char* kPolicyWithoutSheet =
    "--add-missing-columns / --ignore-unknown-columns only apply when importing into an existing "
    "table (--sheet <sht_...>). A new table gets a column for every column in the file, so there "
    "is nothing unknown to decide about.";

// A count of the report: an unsigned integer, anything else 0.
uint64_t count(const Json& report, std::string_view key) {
  if (!report.is_object()) return 0;
  auto it = report.find(key);
  if (it == report.end()) return 0;
  return platform::json_uint64(*it).value_or(0);
}

// Goes by the extension alone, ignoring case: `Data.CSV` has the extension `.CSV`, loses the dot,
// becomes `csv` and gives `text/csv`. A name without an extension ends at the general binary type.
std::string content_type_for(std::string_view file_name) {
  std::string ext = std::filesystem::path(file_name).extension().string();
  if (!ext.empty()) ext.erase(0, 1);
  // The parameter is `unsigned char` because `std::tolower` is undefined for negative values,
  // which bytes above 0x7F would be where `char` is signed.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "csv") return "text/csv";
  if (ext == "xlsx") return "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
  return "application/octet-stream";
}

// The file to upload, opened and checked before anything is sent.
struct OpenFile {
  // -1 means that no descriptor is held; the destructor closes only values from 0 up.
  int fd = -1;
  uint64_t size = 0;
  OpenFile() = default;
  OpenFile(const OpenFile&) = delete;
  // The source is left at -1, so exactly one object closes the descriptor after `open_upload`
  // returns its result by move.
  OpenFile(OpenFile&& o) noexcept : fd(std::exchange(o.fd, -1)), size(o.size) {}
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The checks run on the open descriptor, not on the path, so the file that was checked is the file
// that is sent even if the path is replaced meanwhile. Each early return closes the descriptor
// through the destructor of `f`.
std::expected<OpenFile, IoError> open_upload(const std::filesystem::path& path) {
  OpenFile f;
  // Non-blocking, so that a FIFO without a writer is refused rather than waited on.
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (f.fd < 0) return std::unexpected(IoError::last());
  struct stat st {};
  // The error is built before the destructor of `f` calls `close`, which could set `errno` anew.
  if (::fstat(f.fd, &st) != 0) return std::unexpected(IoError::last());
  // Opening a directory read-only succeeds, so it has to be refused here rather than by `open`.
  if (S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(EISDIR));
  if (!S_ISREG(st.st_mode)) return std::unexpected(IoError::custom(EINVAL, "not a regular file"));
  // The size at the time of opening; it travels with the descriptor into the multipart request.
  f.size = static_cast<uint64_t>(st.st_size);
  return f;
}

// Row errors grouped by (column, message), in order of first appearance.
std::vector<std::string> row_error_lines(const Json& report) {
  struct Group {
    std::optional<std::string> column;
    std::string message;
    std::vector<WideCount> lines;  // a `rowIndex` near 2^64 is no reason to print a small line
  };
  // A vector searched from the front, not a map, because the groups are printed in the order they
  // were first seen.
  std::vector<Group> groups;
  auto errors = report.is_object() ? report.find("rowErrors") : report.end();
  // Counts every element of the array, including those skipped below as malformed, for the closing
  // note about truncation.
  std::size_t total = 0;
  if (report.is_object() && errors != report.end() && errors->is_array()) {
    total = errors->size();
    for (const Json& e : *errors) {
      if (!e.is_object()) continue;
      auto msg = e.find("message");
      if (msg == e.end() || !msg->is_string()) continue;
      std::optional<std::string> column;
      // A missing or non-string column stays empty, so the same message with and without a column
      // makes two groups.
      if (auto c = e.find("column"); c != e.end() && c->is_string()) column = c->get<std::string>();
      std::string message = msg->get<std::string>();
      auto g = std::ranges::find_if(
          groups, [&](const Group& x) { return x.column == column && x.message == message; });
      if (g == groups.end()) {
        groups.push_back({column, message, {}});
        // `push_back` may move the elements and invalidate iterators, so `g` is taken again.
        g = groups.end() - 1;
      }
      if (auto r = e.find("rowIndex"); r != e.end()) {
        if (auto index = platform::json_uint64(*r)) g->lines.push_back(WideCount(*index) += 2);
      }
    }
  }
  std::vector<std::string> out;
  for (const Group& g : groups) {
    std::size_t n = g.lines.empty() ? 1 : g.lines.size();
    std::string where;
    if (!g.lines.empty()) {
      std::size_t shown = std::min<std::size_t>(g.lines.size(), 5);
      std::string list;
      for (std::size_t i = 0; i < shown; ++i) {
        if (i != 0) list += ", ";
        list += g.lines[i].text();
      }
      where = g.lines.size() <= 5 ? fmt::format(" (line {})", list)
                                  : fmt::format(" (line {}, +{} more)", list, g.lines.size() - 5);
    }
    // The column is added only where the message does not already contain its name: for column
    // `Age`, "Age is not a number" stays as it is, while "not a number" becomes "column `Age` —
    // not a number".
    std::string reason = !g.column || g.message.find(*g.column) != std::string::npos
                             ? g.message
                             : fmt::format("column `{}` — {}", *g.column, g.message);
    // Column and message come from the server, so the finished line is made fit for a terminal as
    // a whole.
    out.push_back(terminal_safe_line(fmt::format("skipped {} row(s){}: {}", n, where, reason)));
  }
  auto truncated = report.is_object() ? report.find("truncated") : report.end();
  // The note refers to "the reasons above", so it is left out when no reason was printed.
  if (!out.empty() && report.is_object() && truncated != report.end() && truncated->is_boolean() &&
      truncated->get<bool>()) {
    out.push_back(fmt::format(
        "note: only the first {} row error(s) were reported — the reasons above do not account "
        "for every skipped row.",
        total));
  }
  return out;
}

// The cause of an import whose upload reached the server but whose answer did not come back
// whole: rows may be in, and a second run could import them twice. `what_happened` opens it.
std::string unknown_outcome(std::string_view what_happened, const std::optional<std::string>& sheet,
                            std::string_view new_name) {
  // An import into an existing sheet can be checked by querying that sheet. For a new one the
  // answer that would have carried its id is lost, so the user is sent to look for the name.
  std::string check =
      sheet ? fmt::format("Check the sheet (e.g. `quorvex entry query {} --limit 5`)",
                          hint_word(*sheet))
            : fmt::format("Check whether a sheet named {} was created (`quorvex table list`)",
                          new_name);
  return fmt::format(
      "{}, so the import's outcome is unknown: rows may have been inserted. {} before running the "
      "import again, or its rows may be imported twice.",
      what_happened, check);
}

// After a 2xx head whose body broke off or was no report.
std::string unknown_outcome(long status, const std::optional<std::string>& sheet,
                            std::string_view new_name) {
  return unknown_outcome(
      fmt::format("the server accepted the upload (status={}) but its answer could not be read",
                  http::status_text(status)),
      sheet, new_name);
}

}  // namespace

// Runs in a fixed order: check the destination, send the request, write from the sink, judge the
// answer, then flush or commit. An early return after the file was opened leaves it uncommitted.
Result<void> download(const ApiClient& client, const http::StreamRequest& request,
                      const std::optional<std::filesystem::path>& out, const DownloadTexts& texts) {
  std::optional<platform::fs::StreamedFile> file;
  // Set by `open_file` and the sink before they return false, because a bare false would lose the
  // reason for stopping the transfer.
  std::optional<Error> sink_error;
  // A destination that will be refused is refused before the request: a server that hands out
  // the bytes once must not send them to nowhere. A FIFO is opened here, waiting for its reader.
  platform::fs::CheckedDestination checked;
  if (out) {
    auto usable =
        platform::fs::check_destination(*out, platform::fs::ReplaceOptions::named_by_user());
    if (!usable) {
      return std::unexpected(Error(fmt::format("{} {}", texts.write_file, out->string()))
                                 .caused_by(usable.error().error.message()));
    }
    checked = std::move(*usable);
  }
  // The file is opened with the first byte of a successful answer, so that a refused request
  // reports the refusal and touches nothing.
  auto open_file = [&]() -> bool {
    // Called for each piece and once more after the answer; this return keeps `checked` from being
    // moved from twice.
    if (file) return true;
    auto opened = platform::fs::StreamedFile::open(
        *out, platform::fs::ReplaceOptions::named_by_user(), std::move(checked));
    if (!opened) {
      sink_error = Error(fmt::format("{} {}", texts.write_file, out->string()))
                       .caused_by(opened.error().error.message());
      return false;
    }
    file.emplace(std::move(*opened));
    return true;
  };
  http::BodySink sink = [&](std::string_view bytes) -> bool {
    if (out) {
      if (!open_file()) return false;
      if (auto w = file->write(bytes); !w) {
        sink_error = Error(fmt::format("{} {}", texts.write_file, out->string()))
                         .caused_by(w.error().message());
        return false;
      }
      return true;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) {
      // `errno` may be 0 after a short write, and its text would then read as success; EIO stands
      // in for it.
      sink_error = Error(texts.write_stdout).caused_by(std::strerror(errno ? errno : EIO));
      return false;
    }
    return true;
  };
  auto answer = http::send_streaming(client.http(), request, sink);
  // Looked at before `answer`: when the sink stopped the transfer, its own reason is the cause and
  // a transport error only the consequence.
  if (sink_error) return std::unexpected(*sink_error);
  if (!answer) {
    // Tells a request that got no answer from one whose answer broke off; for an export the texts
    // are "GET ..." and "read body of GET ...".
    const http::HttpError& e = answer.error();
    return std::unexpected(
        Error(e.head_received() ? texts.read : texts.send).caused_by(e.message()));
  }
  if (answer->status < 200 || answer->status > 299) {
    return std::unexpected(
        Error(texts.refused(answer->status, terminal_safe_line(answer->error_body))));
  }
  if (!out) {
    // Cleared so that an `ferror` left by an earlier write is not explained with an unrelated old
    // `errno`; it then falls back to EIO.
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      return std::unexpected(
          Error(texts.write_stdout).caused_by(std::strerror(errno ? errno : EIO)));
    }
    return {};
  }
  // A successful answer with an empty body never reached the sink, so the file is opened here and
  // an empty one is committed.
  if (!open_file()) return std::unexpected(*sink_error);
  auto committed = file->commit();
  if (!committed) {
    return std::unexpected(Error(fmt::format("{} {}", texts.write_file, out->string()))
                               .caused_by(committed.error().error.message()));
  }
  warn_unconfirmed(*committed);
  print_err(fmt::format("wrote {} bytes to {}\n", answer->body_bytes, out->string()));
  return {};
}

// The policy goes into the URL without percent-encoding, so it must be a plain word; `run_import`
// passes `add` or `ignore`. `add` gives `?onUnknownColumns=add`, and no policy gives an empty
// string.
std::string unknown_columns_query(const std::optional<std::string>& policy) {
  return policy ? fmt::format("?onUnknownColumns={}", *policy) : std::string();
}

// A given name is taken as it stands; otherwise the file name without its last extension, so
// `q1.sales.csv` gives `q1.sales`. `run_import` calls this both for the URL and for the
// unknown-outcome hint, so the same arguments must keep giving the same name.
std::string import_sheet_name(const std::optional<std::string>& name,
                              const std::filesystem::path& file) {
  if (name) return *name;
  std::string stem = file.stem().string();
  if (!stem.empty() && platform::is_valid_utf8(stem)) return stem;
  return "import";
}

// Looks for the message at `error.message`. Any other shape falls back to the status and the
// compact body; `run_import` passes an empty object for a body that is not JSON, which prints as
// `body={}`.
std::string import_failure_message(long status, const Json& body) {
  if (body.is_object()) {
    auto err = body.find("error");
    if (err != body.end() && err->is_object()) {
      auto msg = err->find("message");
      if (msg != err->end() && msg->is_string()) {
        std::string text =
            fmt::format("import failed: {}", terminal_safe_line(msg->get<std::string>()));
        auto details = err->find("details");
        // Only this refusal can be answered with a flag of the command, so only here are the flags
        // named.
        if (details != err->end() && details->is_object() &&
            string_field(*details, "constraint", "") == "unknownColumns") {
          text +=
              "\n\nFrom the CLI: re-run with `--add-missing-columns` to create them, or "
              "`--ignore-unknown-columns` to import without them.";
        }
        return text;
      }
    }
  }
  return fmt::format("import failed: status={} body={}", http::status_text(status),
                     compact_json(body));
}

// Accepts two shapes: an object with a `report` member, and perhaps the created `sheet`, or the
// report itself. Results go to `out`, warnings and row errors to `err`, so a caller can keep the
// two streams apart.
ImportReportText render_import_report(const Json& answer) {
  ImportReportText text;
  const Json* report = &answer;
  if (answer.is_object()) {
    if (auto r = answer.find("report"); r != answer.end()) {
      report = &*r;
      if (auto sheet = answer.find("sheet"); sheet != answer.end()) {
        if (auto id = sheet->is_object() ? sheet->find("id") : sheet->end();
            sheet->is_object() && id != sheet->end() && id->is_string()) {
          text.out += fmt::format("created sheet {}\n", terminal_safe_line(id->get<std::string>()));
        }
      }
    }
  }
  if (report->is_object()) {
    if (auto w = report->find("warnings"); w != report->end() && w->is_array()) {
      for (const Json& item : *w) {
        auto msg = item.is_object() ? item.find("message") : item.end();
        if (item.is_object() && msg != item.end() && msg->is_string()) {
          text.err += fmt::format("warning: {}\n", terminal_safe_line(msg->get<std::string>()));
        }
      }
    }
  }
  for (const std::string& line : row_error_lines(*report)) text.err += line + "\n";

  std::string summary =
      fmt::format("imported: {} parsed, {} inserted, {} failed", count(*report, "rowsParsed"),
                  count(*report, "rowsInserted"), count(*report, "rowsFailed"));
  // Column counts appear only when they are not zero, and a missing member reads as zero, so a
  // plain import ends at "10 parsed, 9 inserted, 1 failed".
  if (uint64_t c = count(*report, "createdColumns"); c != 0) {
    summary += fmt::format(", {} column(s) created", c);
  }
  if (uint64_t d = count(*report, "droppedColumns"); d != 0) {
    summary += fmt::format(", {} column(s) dropped", d);
  }
  text.out += summary + "\n";
  return text;
}

Result<void> run_import(const grammar::data::ImportArgs& args) {
  std::optional<std::string> policy;
  if (args.add_missing_columns) {
    policy = "add";
  } else if (args.ignore_unknown_columns) {
    policy = "ignore";
  }
  // Checked first, before a client is made or the file is opened, so a wrong combination of flags
  // sends nothing.
  if (policy && !args.sheet) return std::unexpected(Error(kPolicyWithoutSheet));
  ApiClient client = QX_TRY(ApiClient::from_args(args.conn));
  std::string ws = QX_TRY(client.require_workspace());

  auto opened = open_upload(args.file);
  if (!opened) {
    return std::unexpected(Error(fmt::format("read import file {}", args.file.string()))
                               .caused_by(opened.error().message()));
  }
  std::string file_name = args.file.filename().string();
  if (file_name.empty() || !platform::is_valid_utf8(file_name)) file_name = "upload";

  http::StreamRequest request;
  request.method = "POST";
  if (args.sheet) {
    request.url =
        fmt::format("{}/v1/workspaces/{}/sheets/{}/import{}", client.url(), percent_encode(ws),
                    percent_encode(*args.sheet), unknown_columns_query(policy));
  } else {
    request.url =
        fmt::format("{}/v1/workspaces/{}/sheets:import?name={}", client.url(), percent_encode(ws),
                    percent_encode(import_sheet_name(args.new_, args.file)));
  }
  request.bearer = client.token();
  // The request carries only the descriptor's number; `opened` still owns it and has to live until
  // `send_streaming` has returned.
  request.multipart =
      http::FilePart{"file", file_name, content_type_for(file_name), opened->fd, opened->size};

  std::string body;
  bool too_large = false;
  http::BodySink sink = [&](std::string_view bytes) {
    // Tested before appending, so `body` never grows past the limit. The flag tells this stop
    // apart from a broken connection.
    if (body.size() + bytes.size() > kMaxReportBytes) {
      too_large = true;
      return false;
    }
    body.append(bytes);
    return true;
  };
  auto answer = http::send_streaming(client.http(), request, sink);
  long status = 0;
  if (!answer) {
    // A stop by the sink counts as answered, since bytes of a body had already arrived. Without
    // any answer, only a fully sent body makes the outcome unknown; otherwise the plain transport
    // error is reported.
    if (!answer.error().head_received() && !too_large) {
      Error failed = Error(answer.error().message());
      if (answer.error().body_sent()) {
        // The server has the whole file and may be inserting it still (a slow import past the
        // time-out) or may have done so before the connection dropped.
        failed = std::move(failed).context(
            unknown_outcome("the whole file was uploaded but no answer came", args.sheet,
                            import_sheet_name(args.new_, args.file)));
      }
      return std::unexpected(std::move(failed).context(fmt::format("POST {}", request.url)));
    }
    status = answer.error().status();
    if (status >= 200 && status <= 299) {
      // A success head without its report is no success to announce: the import may or may not
      // have inserted rows, and only the sheet can tell.
      std::string why =
          too_large ? fmt::format("the answer's body is larger than {} bytes", kMaxReportBytes)
                    : answer.error().message();
      return std::unexpected(
          Error(std::move(why))
              .context(unknown_outcome(status, args.sheet, import_sheet_name(args.new_, args.file)))
              .context(fmt::format("read answer of POST {}", request.url)));
    }
    // A refusal whose body broke off: the refusal stands, its body counts as an empty object.
    body.clear();
  } else {
    status = answer->status;
    // The body of a refusal is delivered in `error_body`, not through the sink.
    if (status < 200 || status > 299) body = std::move(answer->error_body);
  }
  // Starts as an empty object so that a refusal with an unreadable body still has something to
  // build its message from.
  Json json = Json::object();
  auto parsed = parse_json(body);
  if (parsed) json = std::move(*parsed);
  // Comes before the test of `parsed`: a refusal is a definite outcome even when its body is not
  // JSON, and must not be reported as unknown.
  if (status < 200 || status > 299) {
    return std::unexpected(Error(import_failure_message(status, json)));
  }
  if (!parsed) {
    // A whole success body that is not JSON is as unreadable as a cut one: the rows may be in.
    return std::unexpected(
        Error(fmt::format("the answer's body is not JSON: {}", parsed.error()))
            .context(unknown_outcome(status, args.sheet, import_sheet_name(args.new_, args.file)))
            .context(fmt::format("read answer of POST {}", request.url)));
  }

  auto [out_text, err_text] = render_import_report(json);
  if (!err_text.empty()) print_err(err_text);
  print_out(out_text);
  // Rows the server skipped are reported above but do not fail the command; a 2xx answer whose
  // body is JSON ends here.
  return {};
}

Result<void> run_export(const grammar::data::ExportArgs& args) {
  ApiClient client = QX_TRY(ApiClient::from_args(args.conn));
  std::string ws = QX_TRY(client.require_workspace());
  http::StreamRequest request;
  request.method = "GET";
  request.url =
      fmt::format("{}/v1/workspaces/{}/sheets/{}/export?format={}", client.url(),
                  percent_encode(ws), percent_encode(args.sid), percent_encode(args.format));
  request.bearer = client.token();
  std::string url = request.url;
  DownloadTexts texts;
  texts.send = fmt::format("GET {}", url);
  texts.read = fmt::format("read body of GET {}", url);
  texts.write_file = "write export to";
  texts.write_stdout = "write export to stdout";
  // The URL is captured by value, so the function does not depend on the local variable.
  // `download` has already made `body` fit for a terminal.
  texts.refused = [url](long status, const std::string& body) {
    return fmt::format("GET {} failed: status={} body={}", url, http::status_text(status), body);
  };
  return download(client, request, args.out, texts);
}

}  // namespace quorvex::cli::commands::data
