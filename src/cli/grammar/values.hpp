// Value checks shared by the parser and the read-back: unsigned decimal integers, UTF-8, and
// the similarity measure behind "did you mean" suggestions. Internal to the grammar.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/utf8.hpp"

namespace quorvex::cli::grammar {

enum class UnsignedError { kEmpty, kInvalidDigit, kTooLarge };

// Decimal digits with an optional leading "+", no sign, no base prefix, at most `max`.
std::expected<std::uint64_t, UnsignedError> parse_unsigned(std::string_view text,
                                                           std::uint64_t max);

// The reason shown after "invalid value '…' for '…': ".
std::string_view unsigned_error_text(UnsignedError e);

using platform::is_valid_utf8;  // one UTF-8 check for the whole tool

// Jaro similarity in [0, 1].
double jaro(std::string_view a, std::string_view b);

// Edit distance counting an adjacent transposition as one edit.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidates similar enough to `input` to suggest, most similar first.
std::vector<std::string> similar_names(std::string_view input,
                                       const std::vector<std::string>& candidates);

}  // namespace quorvex::cli::grammar
