#include "platform/terminal_text.hpp"

#include "platform/utf8.hpp"

namespace quorvex::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool unsafe(char32_t cp, bool keep_lf) {
  if (cp == '\t' || (keep_lf && cp == '\n')) return false;
  return cp < 0x20 || is_del_or_c1(cp) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// Hands `text` to `emit` as runs of bytes that may be shown as they are, with the replacement
// character in place of everything else.
template <class Emit>
void for_each_safe_piece(std::string_view text, bool keep_lf, Emit&& emit) {
  std::size_t run = 0;  // start of the bytes not yet handed on
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      ++i;
      continue;
    }
    Utf8Step step = utf8_step(text, i);
    if (step.len != 0 && !unsafe(step.cp, keep_lf)) {
      i += step.len;
      continue;
    }
    if (i > run) emit(text.substr(run, i - run));
    emit(kReplacement);
    i += step.len != 0 ? step.len : step.bad;
    run = i;
  }
  if (i > run) emit(text.substr(run, i - run));
}

std::string replace_unsafe(std::string_view text, bool keep_lf) {
  std::string out;
  out.reserve(text.size());
  for_each_safe_piece(text, keep_lf, [&](std::string_view piece) { out.append(piece); });
  return out;
}

}  // namespace

std::string terminal_safe(std::string_view text) { return replace_unsafe(text, true); }

std::string terminal_safe_line(std::string_view text) { return replace_unsafe(text, false); }

bool write_terminal_safe(std::FILE* stream, std::string_view text) {
  bool ok = true;
  for_each_safe_piece(text, true, [&](std::string_view piece) {
    if (ok && std::fwrite(piece.data(), 1, piece.size(), stream) != piece.size()) ok = false;
  });
  return ok;
}

}  // namespace quorvex::platform
