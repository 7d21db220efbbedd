// Fuzzes the readers of the core types' text forms: typed identifiers from raw text, and cell
// values from JSON. Whatever reads must write back and read again to an equal value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.hpp"
#include "types/id.hpp"
#include "types/value.hpp"

namespace {

using namespace quorvex::types;

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void round_trip_id(std::string_view text) {
  auto id = T::from_str(text);
  if (!id) {
    check(!id.error().message().empty());
    return;
  }
  check(T::from_str(id->to_string()) == *id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip_id<EntryId>(text);
  round_trip_id<TaskId>(text);
  round_trip_id<WorkspaceId>(text);

  // The strict reader bounds nesting; the library's own parser would recurse without limit.
  auto json = quorvex::platform::read_json(text);
  if (!json) return 0;
  auto value = cell_value_from_json(*json);
  if (!value) return 0;
  auto written = cell_value_to_json(*value);
  check(written.has_value());
  auto again = cell_value_from_json(*written);
  check(again.has_value() && *again == *value);
  return 0;
}
