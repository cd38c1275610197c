// What a long-running process hands back to the system after its work.
//
// glibc gives every thread that allocates under contention an arena of its
// own (up to eight per core) and keeps what is freed in each for later use:
// after seven clients compared long pairs at once, `serve` held 4.2 GB with
// its store empty, and 441 MB with the arenas capped at two. The cap goes in
// at start, before any thread exists; after each request that computed or
// released a document, malloc_trim gives back the pages of what was freed
// (malloc alone returns only the free top of the main arena).
#include <malloc.h>

#include "api/api.h"

namespace api {

void boundHeap() { mallopt(M_ARENA_MAX, static_cast<int>(MAX_ARENAS)); }

void releaseFreedMemory() { malloc_trim(0); }

}  // namespace api
