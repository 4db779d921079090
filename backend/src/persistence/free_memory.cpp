#include "persistence/free_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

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

void returnThisThreadsFreeMemory() {
  if (mallctl == nullptr) {
    malloc_trim(0);
    return;
  }
  unsigned arena = 0;
  std::size_t size = sizeof(arena);
  if (mallctl("thread.arena", &arena, &size, nullptr, 0) != 0) return;
  const std::string name = "arena." + std::to_string(arena) + ".purge";
  mallctl(name.c_str(), nullptr, nullptr, nullptr, 0);
}

namespace {

// One arena for all such threads, made on first use, whose freed pages stay for 10 seconds
// instead of the process's one. A block freed and taken again within milliseconds (one check after
// another) never ages that long, so its pages stay while sign-ins keep coming; after a burst the
// pages of every hashing thread go back. UINT_MAX when it could not be made.
unsigned keepingArena() {
  static unsigned arena = [] {
    unsigned index = ~0u;
    std::size_t size = sizeof(index);
    if (mallctl("arenas.create", &index, &size, nullptr, 0) != 0) return ~0u;
    ssize_t keep_ms = 10000;
    for (const char* what : {"dirty_decay_ms", "muzzy_decay_ms"}) {
      const std::string name = "arena." + std::to_string(index) + "." + what;
      mallctl(name.c_str(), nullptr, nullptr, &keep_ms, sizeof(keep_ms));
    }
    return index;
  }();
  return arena;
}

}  // namespace

void keepFreedMemoryOnThisThread() {
  thread_local bool done = false;
  if (done || mallctl == nullptr) return;
  done = true;
  unsigned arena = keepingArena();
  if (arena != ~0u) mallctl("thread.arena", nullptr, nullptr, &arena, sizeof(arena));
}

void preferHugePages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end <= first) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void releasePages(void* data, std::size_t size) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end <= first) return;
  madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
}

}  // namespace tovek::persistence
