// Quoting of values placed into command lines that a person or an agent copies and runs.
#pragma once

#include <string>
#include <string_view>

namespace quorvex::cli {

// `text` between single quotes, each inner single quote written as '\'' ("it's" → 'it'\''s').
std::string shell_quote(std::string_view text);

// `text` unchanged when every byte is in [A-Za-z0-9_./:@%+=,-] (and it is not empty), otherwise
// `shell_quote(text)`: copy-paste hints stay byte-identical for ordinary values and safe for
// values a server or a user supplied.
std::string shell_quote_if_needed(std::string_view text);

}  // namespace quorvex::cli
