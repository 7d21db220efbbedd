/*
 * Puts single quotes around text for a shell command line, or leaves it bare where its bytes need
 * none.
 */
#include "cli/shell_quote.hpp"

namespace quorvex::cli {

std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so close them, add an escaped quote and open
      // them again.
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string shell_quote_if_needed(std::string_view text) {
  auto plain = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("_./:@%+=,-").find(c) != std::string_view::npos;
  };
  // The loop below would return an empty text bare, and the argument would vanish from the
  // command.
  if (text.empty()) return shell_quote(text);
  for (char c : text) {
    if (!plain(c)) return shell_quote(text);
  }
  return std::string(text);
}

}  // namespace quorvex::cli
