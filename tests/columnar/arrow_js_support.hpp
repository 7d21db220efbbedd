// What the apache-arrow cross-check tests need: our reader's view of a stream in the JSON shape
// that tests/columnar/arrow_js/dump.js prints, and running node with the package installed in a
// build-local folder (never in the source tree).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "columnar/arrow/stream_reader.hpp"

namespace quorvex::columnar::arrow_js {

// The stream as dump.js shows it: schema metadata, fields with their types, batches with their
// columns' null counts and values.
nlohmann::json dump(const arrow::StreamContents& stream);

// The committed fixtures and scripts.
std::filesystem::path fixture_dir();
std::filesystem::path script_dir();

struct ChildResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs `argv` (looked up on PATH) with NODE_PATH pointing at the installed package.
ChildResult run_node_tool(const std::vector<std::string>& argv);

// Why the cross-check cannot run (node missing, the package cannot be installed), or none when it
// can. Installs the package from the committed lock file on first use, under a file lock.
std::optional<std::string> node_unavailable();

}  // namespace quorvex::columnar::arrow_js
