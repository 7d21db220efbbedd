#include "cli/terminal_text.hpp"

#include <string>

namespace quorvex::cli {
namespace {

constexpr std::size_t kWholeCopyBytes = std::size_t{64} << 10;

}  // namespace

// A refused write is not reported here: standard output is checked once when the command ends,
// and nothing useful can be said about a standard error that cannot be written.
void print_text(std::FILE* stream, std::string_view text) {
  // Standard error is unbuffered: a message goes out in one write, not one per replaced
  // character. A large text (a table of rows) is written in pieces instead of copied whole.
  if (text.size() <= kWholeCopyBytes) {
    std::string safe = terminal_safe(text);
    (void)std::fwrite(safe.data(), 1, safe.size(), stream);
    return;
  }
  (void)platform::write_terminal_safe(stream, text);
}

void print_out(std::string_view text) { print_text(stdout, text); }

void print_err(std::string_view text) {
  std::fflush(stdout);
  print_text(stderr, text);
}

void print_raw_out(std::string_view bytes) {
  (void)std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void warn_unconfirmed(const platform::fs::Committed& committed) {
  for (const platform::fs::Unconfirmed& u : committed.unconfirmed) {
    print_err("warning: " + u.message() + "\n");
  }
}

}  // namespace quorvex::cli
