// The writers of the program's standard output and standard error. Every human-readable text goes
// through `print_out` or `print_err`, which make it terminal-safe themselves, so that no message,
// old or new, can reach a person's terminal raw whatever a server or a stored file put into it.
// Bytes that are not a person's text go through `print_raw_out` as they are: JSON (its writer
// escapes every control character instead, so the document stays the same) and downloaded files.
#pragma once

#include <cstdio>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/terminal_text.hpp"

namespace quorvex::cli {

using platform::terminal_safe;
using platform::terminal_safe_line;

// Human-readable text to `stream`, terminal-safe (line breaks and tabs kept).
void print_text(std::FILE* stream, std::string_view text);

// Human-readable text to standard output, terminal-safe.
void print_out(std::string_view text);

// Human-readable text to standard error, terminal-safe. Standard output is flushed first, so that
// the two streams keep the order in which the command wrote them.
void print_err(std::string_view text);

// Bytes to standard output unchanged: JSON text and downloaded bytes only.
void print_raw_out(std::string_view bytes);

// One "warning: " line on standard error for each directory of a finished write whose sync could
// not be made: the write has happened, only the new names' durability is in doubt.
void warn_unconfirmed(const platform::fs::Committed& committed);

}  // namespace quorvex::cli
