// Constants of the command line shared by the grammar and the command handlers.
#pragma once

#include <string_view>

namespace quorvex::cli::grammar {

inline constexpr std::string_view kProgramName = "quorvex";
inline constexpr std::string_view kVersion = "0.1.0-beta.2";
inline constexpr std::string_view kRootAbout = "Quorvex operator + data CLI";

// The local default endpoint: plain HTTP on the local host, port 8080.
inline constexpr std::string_view kLocalDefaultUrl = "http://127.0.0.1:8080";

}  // namespace quorvex::cli::grammar
