// Descriptions of items in "invalid type" messages, and the number texts inside them.
#pragma once

#include <string>

#include "platform/cbor/reader.hpp"

namespace quorvex::platform::cbor {

// Signed 128-bit integers and magnitudes, used for big integers and described values.
__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

std::string int128_text(Int128 v);
std::string uint128_text(UInt128 v);

// The shortest decimal text that reads back as `x`, positional, ".0" added when it has no point;
// "NaN", "inf", "-inf".
std::string float_text(double x);

// The description of an item made from its head alone: "integer `5`", "floating point `1.0`",
// "boolean `true`", "null", "undefined", "simple", "tag", "break", "bytes", "string",
// "sequence", "map".
std::string describe_head(const Head& h);

// "invalid type: {found}, expected {expected}".
CborReadError invalid_type(std::string_view found, std::string_view expected);
// As `invalid_type`, with the head description of `h`.
CborReadError invalid_type(const Head& h, std::string_view expected);

}  // namespace quorvex::platform::cbor
