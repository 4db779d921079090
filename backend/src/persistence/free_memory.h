// Gives memory the process no longer uses back to the system, whichever allocator serves it.
#pragma once

namespace tovek::persistence {

// With jemalloc linked in (the service executable), every arena's unused pages are purged; with
// the C library's allocator, its heaps are trimmed.
void returnFreeMemory();

// From now on this thread allocates from an area whose freed pages are kept for reuse, never
// given back by time. For threads that repeatedly take and free one large block (password
// hashing takes 19 MiB a time): given back between uses, every use would fault all of its pages
// in again. Does nothing without jemalloc. Cheap to call again on the same thread.
void keepFreedMemoryOnThisThread();

}  // namespace tovek::persistence
