#include "core/platform/memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <climits>

void RZAdviseHugePages(void* block, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    // Transparent huge pages in "madvise" mode serve only ranges that asked for
    // them; failure (no THP in this kernel) leaves ordinary pages.
    (void)madvise(block, bytes, MADV_HUGEPAGE);
#else
    (void)block;
    (void)bytes;
#endif
}

bool RZKeepFreedMemory() {
#if defined(M_MMAP_THRESHOLD) && defined(M_TRIM_THRESHOLD)
    // The largest values the call takes: no block is too big for the heap, and the
    // heap's free top is never trimmed.
    return mallopt(M_MMAP_THRESHOLD, INT_MAX) == 1 && mallopt(M_TRIM_THRESHOLD, INT_MAX) == 1;
#else
    return false;
#endif
}
