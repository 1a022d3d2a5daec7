#include "core/memory.hpp"

#include <malloc.h>

#include <atomic>

namespace quillet::memory {

namespace {
std::atomic<size_t> g_releases{0};
}  // namespace

void limit_arenas() {
#if defined(__GLIBC__)
  // The main thread's heap and one shared by the others.
  mallopt(M_ARENA_MAX, 2);
#endif
}

void release_free_memory() {
  g_releases.fetch_add(1, std::memory_order_relaxed);
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

size_t release_count() { return g_releases.load(std::memory_order_relaxed); }

}  // namespace quillet::memory
