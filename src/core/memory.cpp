#include "core/memory.hpp"

#include <malloc.h>

namespace quillet::memory {

void release_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace quillet::memory
