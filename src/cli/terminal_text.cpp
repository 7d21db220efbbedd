#include "cli/terminal_text.hpp"

#include "platform/utf8.hpp"

namespace quorvex::cli {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string replace_controls(std::string_view text, bool keep_lf) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    platform::Utf8Step step = platform::utf8_step(text, i);
    if (step.len == 0) {
      out.append(kReplacement);
      i += step.bad;
      continue;
    }
    char32_t cp = step.cp;
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F);
    if (control && cp != '\t' && !(keep_lf && cp == '\n')) {
      out.append(kReplacement);
    } else {
      out.append(text.substr(i, step.len));
    }
    i += step.len;
  }
  return out;
}

}  // namespace

std::string terminal_safe(std::string_view text) { return replace_controls(text, true); }

std::string terminal_safe_line(std::string_view text) { return replace_controls(text, false); }

}  // namespace quorvex::cli
