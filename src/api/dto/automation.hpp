// Schemas of the automation records: the automation, the bodies that create and change one, and
// an execution log entry.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

struct AutomationDto {
  static Schema compose();
};
struct CreateAutomationRequest {
  static Schema compose();
};
struct UpdateAutomationRequest {
  static Schema compose();
};
struct ExecutionLogDto {
  static Schema compose();
};

}  // namespace quorvex::api::dto
