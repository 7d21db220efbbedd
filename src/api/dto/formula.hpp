// Schemas of the formula-assistance records: the explain request and answer, the performance tier
// and the autocomplete context.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

struct ExplainFormulaRequest {
  static Schema compose();
};
struct ExplainFormulaResponse {
  static Schema compose();
};
struct PerfTier {
  static Schema compose();
};
struct FormulaContextResponse {
  static Schema compose();
};
struct SheetSchemaSummary {
  static Schema compose();
};
struct ColumnSchemaSummary {
  static Schema compose();
};

}  // namespace quorvex::api::dto
