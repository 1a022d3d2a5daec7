// Giving freed heap memory back to the system after a burst of work.
#pragma once

#include <cstddef>

namespace quillet::memory {

// Caps the allocator's arenas before the threads start: glibc gives every
// thread that allocates an arena of its own (up to eight per processor), and
// each keeps pages of its own beside the main heap.
void limit_arenas();

// Returns the free pages of every allocator arena to the system. Costs a few
// milliseconds on a large heap: call it when a burst is over, not per request.
void release_free_memory();
// How often release_free_memory has run in this process (a burst's end is seen by it).
size_t release_count();

}  // namespace quillet::memory
