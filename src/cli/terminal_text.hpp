// Server-supplied text made safe for a person's terminal: a hostile or broken server must not
// drive the terminal (escape sequences, BEL, NUL) or forge extra output rows. JSON output is
// already escaped and raw byte output is left alone; this is for human-readable lines only.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::cli {

// `text` with every C0 control except TAB and LF, DEL and every C1 control replaced by U+FFFD;
// invalid UTF-8 is replaced as well. Line breaks stay (multi-line cell values).
std::string terminal_safe(std::string_view text);

// As `terminal_safe`, and LF too: for places where one line is one record.
std::string terminal_safe_line(std::string_view text);

}  // namespace quorvex::cli
