// Giving freed heap memory back to the system after a burst of work.
#pragma once

namespace quillet::memory {

// Returns the free pages of every allocator arena to the system. Costs a few
// milliseconds on a large heap: call it when a burst is over, not per request.
void release_free_memory();

}  // namespace quillet::memory
