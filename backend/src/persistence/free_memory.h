// Gives memory the process no longer uses back to the system, whichever allocator serves it.
#pragma once

namespace tovek::persistence {

// With jemalloc linked in (the service executable), every arena's unused pages are purged; with
// the C library's allocator, its heaps are trimmed.
void returnFreeMemory();

}  // namespace tovek::persistence
