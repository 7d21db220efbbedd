// The UTC instant held by date cells, references and the clock: the platform's nanosecond
// date-time over the full stored range.
#pragma once

#include "platform/time.hpp"

namespace quorvex::types {

using DateTime = platform::UtcDateTime;

}  // namespace quorvex::types
