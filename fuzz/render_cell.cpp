// Fuzzes the display text of a cell received from a server: any JSON value gives a text, and a
// text made terminal-safe holds no control character but tab.
#include "cli/render_cell.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/terminal_text.hpp"
#include "platform/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = quorvex::platform::read_json_exact(text);
  if (!value) return 0;
  const std::string shown = quorvex::cli::terminal_safe_line(quorvex::cli::render_cell(*value));
  for (unsigned char c : shown) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) std::abort();
  }
  return 0;
}
