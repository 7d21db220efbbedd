// Fuzzes the display text of a cell received from a server: any JSON value gives a text, the same
// from the cell's text as the plain reading of the cell forms gives from its value, and a text made
// terminal-safe holds no control character but tab.
#include "cli/render_cell.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../tests/support/render_cell_oracle.hpp"
#include "cli/terminal_text.hpp"
#include "platform/json.hpp"
#include "platform/json_view.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto view = quorvex::platform::view_json_exact(text);
  if (!view) return 0;
  std::string cell;
  quorvex::cli::render_cell(*view, [&](std::string_view piece) { cell.append(piece); });
  if (cell != quorvex::testing::render_cell_oracle(view->value())) std::abort();
  const std::string shown = quorvex::cli::terminal_safe_line(cell);
  for (unsigned char c : shown) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) std::abort();
  }
  return 0;
}
