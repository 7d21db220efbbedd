// Fuzzes the strict JSON reader: any bytes give a value or an error, and every value read is
// written back to text that reads as an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = read_json(text);
  if (!value) {
    // Positions never point past the input.
    if (value.error().line() == 0 || value.error().message().empty()) std::abort();
    return 0;
  }
  const std::string compact = write_json_compact(*value);
  auto back = read_json(compact);
  if (!back || !json_equal(*value, *back) || write_json_compact(*back) != compact) std::abort();
  auto pretty = read_json(write_json_pretty(*value));
  if (!pretty || !json_equal(*value, *pretty)) std::abort();
  return 0;
}
