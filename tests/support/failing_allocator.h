// Replaces a test program's allocator by malloc and free, with a rule of the
// including file that makes an allocation fail as it would at the address-space
// limit: the plain new throws std::bad_alloc, the nothrow one returns null.
// Include it in one file of a test program only: it defines the program's
// replaceable operators new and delete.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace zorbel::testing {
// Whether this allocation is to fail; defined by the including file (its switch
// may be per thread or for every thread, and it may count the refusals).
bool RefuseAllocation() noexcept;
}  // namespace zorbel::testing

void* operator new(std::size_t size) {
    if (zorbel::testing::RefuseAllocation()) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// The standard library asks for temporary buffers without exceptions; they go
// back through the same delete, so they too are malloc and free underneath.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    if (zorbel::testing::RefuseAllocation()) return nullptr;
    return std::malloc(size == 0 ? 1 : size);
}
// The news above and the deletes below are malloc and free underneath, as the
// compiler cannot see from here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
#pragma GCC diagnostic pop
