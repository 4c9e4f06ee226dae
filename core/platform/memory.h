// Memory advice to the system for the pools that keep large blocks for the life of
// the process: on a machine where every fresh 4 KiB page costs a fault, a block
// backed by huge pages is faulted in once per 2 MiB.
#pragma once

#include <cstddef>

// The size and alignment of a huge page, the unit a pool block should come in.
inline constexpr std::size_t RZ_HUGE_PAGE_BYTES = std::size_t{2} << 20;

// Asks the system to back [block, block + bytes) with huge pages where it can; the
// block should be aligned to and sized in RZ_HUGE_PAGE_BYTES. Only advice: where the
// system offers no huge pages, nothing changes.
void RZAdviseHugePages(void* block, std::size_t bytes);
