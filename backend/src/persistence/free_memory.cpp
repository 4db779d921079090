#include "persistence/free_memory.h"

#include <malloc.h>

#include <cstddef>

// Present only when jemalloc is linked into the executable.
extern "C" int mallctl(const char* name, void* oldp, std::size_t* oldlenp, void* newp,
                       std::size_t newlen) __attribute__((weak));

namespace tovek::persistence {

void returnFreeMemory() {
  if (mallctl != nullptr) {
    // 4096 names every arena (MALLCTL_ARENAS_ALL).
    mallctl("arena.4096.purge", nullptr, nullptr, nullptr, 0);
    return;
  }
  malloc_trim(0);
}

}  // namespace tovek::persistence
