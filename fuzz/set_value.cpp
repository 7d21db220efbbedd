// Fuzzes the `--set` value conversion: for every column kind, any text gives a cell or an error,
// and a date that reads gives a legal instant.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/set_values.hpp"
#include "platform/time.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvex::cli;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (std::string_view kind : {"bool", "date", "json", "number", "text"}) {
    auto cell = convert_set_value(kind, text);
    if (!cell && kind != "date" && kind != "json") std::abort();
  }
  if (auto micros = read_set_date(text)) {
    if (!quorvex::platform::UtcDateTime::from_unix_micros(*micros)) std::abort();
  }
  auto values = parse_set_assignments({std::string(text)}, {{"a", {"h", "date"}}});
  (void)values;
  return 0;
}
