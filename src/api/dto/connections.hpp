// Schemas of the sheet-connections answer: per sheet, the sheets it reads from and those that
// read from it.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

struct ConnectionsSource {
  static Schema compose();
};
struct ConnectionRef {
  static Schema compose();
};
struct SheetConnectionsEntry {
  static Schema compose();
};
struct SheetConnectionsResponse {
  static Schema compose();
};

}  // namespace quorvex::api::dto
