#include "core/platform/memory.h"

#include <sys/mman.h>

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
