// The debugging layout of a row's write attribution.
#include "sheet/domain/entry.hpp"

#include "platform/cbor/error.hpp"

namespace quorvex::sheet {

std::string RowWriter::debug_string() const {
  auto field = [](const std::optional<std::string>& v) {
    return v ? "Some(" + platform::cbor::debug_quote(*v) + ")" : std::string("None");
  };
  return "RowWriter { model: " + field(model) + ", batch: " + field(batch) +
         ", actor: " + field(actor) + ", at: " + field(at) + " }";
}

}  // namespace quorvex::sheet
