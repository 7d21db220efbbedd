// Fuzzes the reader of the migration manifest: any bytes give a manifest or a message, never a
// crash; a manifest read back from its own written form is the same set of keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/commands/columnar_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::cli::commands::columnar;
  auto read = parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read) {
    if (read.error().empty()) std::abort();
    return 0;
  }
  auto again = parse_manifest(serialize_manifest(*read));
  if (!again || again->version != 1 || again->completed != read->completed) std::abort();
  return 0;
}
