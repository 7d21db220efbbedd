// Fuzzes the printing of two received answers: a query answer's row table and summary, and an
// import report with its grouped row errors. Any JSON value prints without failing, every row
// ends with exactly one newline, and no control character but tab and line feed reaches a line.
// A cell rendered from the answer's text reads the same as one rendered from its value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/render_cell_oracle.hpp"
#include "cli/commands/data.hpp"
#include "cli/commands/query.hpp"
#include "cli/render_cell.hpp"
#include "platform/json.hpp"
#include "platform/json_view.hpp"

namespace {

void check_lines(std::string_view text) {
  if (!text.empty() && text.back() != '\n') std::abort();
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // Query answers are walked in place; import reports are read whole.
  auto view = quorvex::platform::view_json_exact(text);
  if (!view) return 0;
  std::string rows;
  std::string summary = quorvex::cli::commands::query::render_rows(
      *view, [&](std::string_view piece) { rows.append(piece); });
  check_lines(rows);
  check_lines(summary);
  // A cell rendered from the answer's text is the cell rendered from its value.
  std::string cell;
  quorvex::cli::render_cell(*view, [&](std::string_view piece) { cell.append(piece); });
  if (cell != quorvex::testing::render_cell_oracle(view->value())) std::abort();
  auto report = quorvex::cli::commands::data::render_import_report(view->value());
  check_lines(report.out);
  check_lines(report.err);
  return 0;
}
