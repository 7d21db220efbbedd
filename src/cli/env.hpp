// Environment variables as texts, UTF-8 checks, and the "blank" test shared by connection
// resolution, the session refresh and login: a text is blank when it is empty or only Unicode
// White_Space.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace quorvex::cli {

// True when `text` is well-formed UTF-8 (the platform's one check).
using platform::is_valid_utf8;

// `bytes` as UTF-8 with every maximal ill-formed subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// `text` without leading and trailing Unicode White_Space characters (the platform's one trim).
using platform::trim_white_space;

inline bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// The variable's value when it is set and valid UTF-8 (possibly blank); otherwise none.
std::optional<std::string> env_text(const char* name);

// The variable's value when it is set, valid UTF-8 and not blank; otherwise none.
std::optional<std::string> env_non_blank(const char* name);

}  // namespace quorvex::cli
