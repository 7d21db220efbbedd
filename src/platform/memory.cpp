#include "platform/memory.hpp"

#include <malloc.h>

namespace quorvex::platform {

void release_free_memory() { ::malloc_trim(0); }

}  // namespace quorvex::platform
