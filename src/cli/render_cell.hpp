// The display text of one typed cell as the server's API carries it (externally tagged JSON:
// the string "empty", or an object with one member naming the kind). Shared by the row listings
// (`entry query`, the `query` table).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/json_view.hpp"

namespace quorvex::cli {

// The display text of a cell of a checked answer, handed to `sink` in pieces as it is made from
// the cell's text (platform::JsonSink), so that no cell is built whole whatever its size: text and
// json-string payloads as they are, numbers as their JSON number text (decimal strings kept as
// written, so "12.50" keeps its zero), booleans as true/false, dates (microseconds since the
// epoch) as RFC 3339 UTC whole seconds with "Z", an empty object as "empty", null as "" and
// anything else as compact JSON. Never fails. The text is raw server text: callers printing it to
// a terminal make it terminal-safe.
void render_cell(const platform::JsonView& value, const platform::JsonSink& sink);

// The lines of a row listing, handed to `out` in pieces of about 64 KiB as they are made: one line
// per row, however wide the row or large its cells. Server text goes through
// `terminal_safe_line`, so that a value can neither forge a line nor drive the terminal.
class RowLines {
 public:
  explicit RowLines(std::function<void(std::string_view)> out);
  RowLines(const RowLines&) = delete;
  RowLines& operator=(const RowLines&) = delete;

  // Server text, made terminal-safe.
  void text(std::string_view text);
  // The decoded text of a string value (nothing for another value), made terminal-safe.
  void string(const platform::JsonView& value);
  // `render_cell(value)`, made terminal-safe.
  void cell(const platform::JsonView& value);
  // The listing's own separators, as they are.
  void separator(std::string_view text);
  // Ends the current line.
  void end_line();
  // Hands on what is gathered; call once after the last line.
  void flush();

 private:
  void gathered();

  std::function<void(std::string_view)> out_;
  std::function<void(std::string_view)> safe_;
  std::string pending_;
};

}  // namespace quorvex::cli
