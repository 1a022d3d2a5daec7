#include "core/memory.hpp"

#include <malloc.h>

namespace quillet::memory {

void limit_arenas() {
#if defined(__GLIBC__)
  // The main thread's heap and one shared by the others.
  mallopt(M_ARENA_MAX, 2);
#endif
}

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace quillet::memory
