// `import` (a CSV or XLSX file uploaded as a multipart form) and `export` (a sheet's bytes to a
// file or standard output), and the byte download that `export` and `query` share.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/api_client.hpp"
#include "cli/grammar/data.hpp"
#include "platform/error.hpp"
#include "platform/http_stream.hpp"

namespace quorvex::cli::commands::data {

// The texts of a download's failures, which differ between the commands that download.
struct DownloadTexts {
  std::string send;          // the request could not be sent or its head never came
  std::string read;          // the body broke off
  std::string write_file;    // `--out` could not be written (before the path is added)
  std::string write_stdout;  // standard output could not be written
  // The message of an answer outside 200-299, from its status and body text.
  std::function<std::string(long status, const std::string& body)> refused;
};

// Sends `request` and streams a 2xx body to `out` (replaced only once complete; then "wrote {}
// bytes to {}" on standard error) or unchanged to standard output.
platform::Result<void> download(const ApiClient& client,
                                const platform::http::StreamRequest& request,
                                const std::optional<std::filesystem::path>& out,
                                const DownloadTexts& texts);

// "?onUnknownColumns=add|ignore", or empty without a policy.
std::string unknown_columns_query(const std::optional<std::string>& policy);
// `--new` as given, else the file's stem when it is UTF-8, else "import".
std::string import_sheet_name(const std::optional<std::string>& name,
                              const std::filesystem::path& file);
// The error text of a refused import.
std::string import_failure_message(long status, const Json& body);

// What a successful import answer prints: the created-sheet line and the summary for standard
// output, the warnings and grouped row errors for standard error.
struct ImportReportText {
  std::string out;
  std::string err;
};
ImportReportText render_import_report(const Json& answer);

platform::Result<void> run_import(const grammar::data::ImportArgs& args);
platform::Result<void> run_export(const grammar::data::ExportArgs& args);

}  // namespace quorvex::cli::commands::data
