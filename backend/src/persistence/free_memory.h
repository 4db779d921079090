// Gives memory the process no longer uses back to the system, whichever allocator serves it.
#pragma once

#include <cstddef>

namespace tovek::persistence {

// With jemalloc linked in (the service executable), every arena's unused pages are purged; with
// the C library's allocator, its heaps are trimmed.
void returnFreeMemory();

// The same for the arena this thread allocates from only (with jemalloc; otherwise as
// returnFreeMemory). A purge holds its arena's lock while it runs: purging every arena would hold
// up the threads that answer requests, each in the middle of an allocation.
void returnThisThreadsFreeMemory();

// From now on this thread allocates from an area whose freed pages are kept for reuse while the
// thread keeps using them, and given back only after seconds unused. For threads that repeatedly
// take and free one large block (password hashing takes 19 MiB a time): given back between uses,
// every use would fault all of its pages in again. Does nothing without jemalloc. Cheap to call
// again on the same thread.
void keepFreedMemoryOnThisThread();

// Asks for the pages of [data, data + size) not touched yet to be faulted in 2 MiB at a time
// where the system allows it (transparent huge pages on request). For the few blocks of the
// snapshot's size that a checkpoint fills and frees again: filling tens of megabytes in 4 KiB
// pages costs thousands of page faults each time. Only the 2 MiB-aligned middle of the range is
// affected; a no-op where the system does not offer it.
void preferHugePages(void* data, std::size_t size);

// Gives the whole pages inside [data, data + size) back to the system at once, while the block
// they belong to stays allocated: for the consumed front of a large block that is read once from
// front to back (the stored row a checkpoint folds). Their content is gone: reading them again
// gives zeros. The caller owns the whole range.
void releasePages(void* data, std::size_t size);

}  // namespace tovek::persistence
