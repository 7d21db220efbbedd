// Schemas of the view family of API records: the filter operators and the pinned filter chips.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

struct FilterOpDto {
  static Schema compose();
};
struct PinnedChipDto {
  static Schema compose();
};

}  // namespace quorvex::api::dto
