#include "cli/error_report.hpp"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "cli/terminal_text.hpp"
#include "platform/http.hpp"
#include "platform/startup.hpp"

namespace quorvex::cli {
namespace {

// Appends `text` after `first_prefix`; each further line of it starts with `indent`.
void append_indented(std::string& out, std::string_view first_prefix, std::string_view indent,
                     std::string_view text) {
  out += first_prefix;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out += text.substr(start);
      return;
    }
    out += text.substr(start, nl + 1 - start);
    out += indent;
    start = nl + 1;
  }
}

}  // namespace

std::string render_error_report(const platform::Error& error) {
  // Messages name the URLs they were about; a password typed into one is never shown.
  std::vector<std::string> chain;
  for (const auto& message : error.chain()) {
    chain.push_back(platform::http::redact_url_passwords(message));
  }
  std::string out = "Error: " + chain.front();
  if (chain.size() == 2) {
    out += "\n\nCaused by:\n";
    append_indented(out, "    ", "    ", chain[1]);
  } else if (chain.size() > 2) {
    out += "\n\nCaused by:";
    for (size_t i = 1; i < chain.size(); ++i) {
      out += '\n';
      append_indented(out, fmt::format("{:>5}: ", i - 1), "       ", chain[i]);
    }
  }
  out += '\n';
  return out;
}

std::string out_of_memory_report(const std::string& context) {
  return terminal_safe(render_error_report(platform::Error(context).caused_by("out of memory")));
}

KeptReport::KeptReport(std::string report) {
  // Moved into storage that is never freed: the handler may use it until the process ends.
  static std::vector<std::unique_ptr<const std::string>> reports;
  reports.push_back(std::make_unique<const std::string>(std::move(report)));
  text_ = *reports.back();
}

void KeptReport::use() const noexcept { platform::end_cleanly_when_memory_runs_out(text_); }

void use_out_of_memory_report(std::string report) { KeptReport(std::move(report)).use(); }

}  // namespace quorvex::cli
