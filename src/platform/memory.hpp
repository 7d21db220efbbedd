// Handing memory the program has freed back to the system.
#pragma once

namespace quorvex::platform {

// Returns to the system the free pages the allocator keeps for later allocations. For a step
// that frees many small blocks before the next step makes one large allocation of its own: the
// kept pages would otherwise count in the resident size beside it.
void release_free_memory();

}  // namespace quorvex::platform
