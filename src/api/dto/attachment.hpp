// Schema of the attachment metadata record.
#pragma once

#include "api/schema.hpp"

namespace quorvex::api::dto {

struct AttachmentDto {
  static Schema compose();
};

}  // namespace quorvex::api::dto
