// Text made safe for a person's terminal: outside text (a server's answer, a stored name, a log
// field) must not drive the terminal (escape sequences, BEL, NUL), move the cursor back over what
// was printed (CR), or reorder what is shown (bidirectional overrides). The program's writers of
// standard output and standard error apply it themselves; JSON output is escaped by its writer
// instead, and raw byte output (an exported file) is left alone.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace quorvex::platform {

// `text` with U+FFFD in place of every C0 control except TAB and LF, DEL, every C1 control, the
// bidirectional embeddings and overrides (U+202A-U+202E) and isolates (U+2066-U+2069), and every
// ill-formed UTF-8 sequence. Line breaks stay (multi-line messages and cell values).
std::string terminal_safe(std::string_view text);

// As `terminal_safe`, and LF too: for places where one line is one record, so that a value cannot
// forge a further line.
std::string terminal_safe_line(std::string_view text);

// Writes `terminal_safe(text)` to `stream` piece by piece, without building the whole copy.
// Returns false when the stream refused bytes.
bool write_terminal_safe(std::FILE* stream, std::string_view text);

}  // namespace quorvex::platform
