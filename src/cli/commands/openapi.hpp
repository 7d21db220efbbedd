// `quorvex openapi`: build the server's OpenAPI document in process (`dump`) or fetch a running
// server's (`export`), and print or save it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace quorvex::cli::commands::openapi {

// GET {resolved base URL}/openapi.json without credentials; the document goes through
// `write_output` to `out` or standard output.
platform::Result<void> export_document(const std::optional<std::string>& url,
                                       const std::optional<std::filesystem::path>& out,
                                       uint64_t timeout_secs);

// Builds the document in process, without any server, and hands it to `write_output`.
platform::Result<void> dump_document(const std::optional<std::filesystem::path>& out);

}  // namespace quorvex::cli::commands::openapi
