#include "core/byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "core/exception.h"
#include "core/limits.h"
#include "core/platform/memory.h"

namespace {

char* AllocateBytes(std::uint64_t count) {
    char* bytes = static_cast<char*>(std::malloc(count));
    if (bytes == nullptr) throw std::bad_alloc();
    return bytes;
}

}  // namespace

void RZByteBuffer::Resize(std::uint64_t capacity) {
    if (start == 0) {
        char* grown = static_cast<char*>(std::realloc(data.get(), capacity + 1));
        if (grown == nullptr) throw std::bad_alloc();
        data.release();
        data.reset(grown);
    } else {
        std::unique_ptr<char[], FreeBytes> fresh(AllocateBytes(capacity + 1));
        std::memcpy(fresh.get(), data.get() + start, size + 1);
        data = std::move(fresh);
        start = 0;
    }
    free = capacity - size;
    // A large buffer is filled page by page as it arrives; backed by huge pages it
    // faults once per 2 MiB instead of once per 4 KiB. The advice covers whole
    // pages, from the page the array starts in.
    if (capacity >= 2 * kRZHugePageBytes) {
        const auto begin = reinterpret_cast<std::uintptr_t>(data.get());
        const std::uintptr_t page = begin & ~std::uintptr_t{4095};
        zorbel::AdviseHugePages(reinterpret_cast<void*>(page), capacity + 1 + (begin - page));
    }
}

RZByteBuffer::RZByteBuffer(std::uint64_t step_) : step(step_ == 0 ? 1 : step_) {
    // A step near 2^64 would wrap step + 1 to an empty array that the first
    // append overflows; no such buffer could be honoured, so none is made.
    if (step > kRZByteBufferMaxStep)
        throw RZException("byte buffer step " + std::to_string(step) + " exceeds the limit of " +
                          std::to_string(kRZByteBufferMaxStep) + " bytes");
    data.reset(AllocateBytes(step + 1));
    free = step;
    data[0] = 0;
}

RZByteBuffer::~RZByteBuffer() = default;

void RZByteBuffer::MakeRoom(std::uint64_t length) {
    // The front's room is taken again when what moves there is no more than what
    // was consumed from it: each byte moved was paid for by a byte dropped.
    if (start > 0 && start >= size && start + free >= length) {
        std::memmove(data.get(), data.get() + start, size + 1);
        free += start;
        start = 0;
        return;
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t steps = (length - free) / step + 2;
    if (steps > kMax / step) throw std::bad_alloc();
    // At least double the room: a buffer grown in fixed steps copies its whole
    // content at every step, so N appended bytes would cost O(N^2) copying.
    // Doubling moves each byte a bounded number of times; the step stays the
    // smallest growth.
    std::uint64_t growth = std::max(steps * step, size + free);
    if (growth > kMax - size - free - 1) throw std::bad_alloc();
    Resize(size + free + growth);
}

std::uint64_t RZByteBuffer::Append(const void* bytes, std::uint64_t length) {
    if (length == 0) return 0;
    const char* from = static_cast<const char*>(bytes);
    if (free < length) {
        // Bytes from our own content keep their offset in it when the array moves.
        const bool own = from >= Data() && from < Data() + size + free + 1;
        const std::uint64_t offset = own ? static_cast<std::uint64_t>(from - Data()) : 0;
        MakeRoom(length);
        if (own) from = Data() + offset;
    }
    std::memmove(Data() + size, from, length);
    size += length;
    free -= length;
    Data()[size] = 0;
    return length;
}

char* RZByteBuffer::RoomAtEnd(std::uint64_t length) {
    if (free < length) MakeRoom(length);
    return Data() + size;
}

void RZByteBuffer::Extend(std::uint64_t length) {
    if (length > free) length = free;
    size += length;
    free -= length;
    Data()[size] = 0;
}

void RZByteBuffer::Reserve(std::uint64_t capacity) {
    if (capacity <= size + free) return;
    if (capacity == std::numeric_limits<std::uint64_t>::max()) throw std::bad_alloc();
    Resize(capacity);
}

std::uint64_t RZByteBuffer::Consume(std::uint64_t n) {
    if (n == 0) return 0;
    if (n > size) n = size;
    size -= n;
    if (size == 0) {
        // Empty: the whole array is room again, at no cost.
        free += start + n;
        start = 0;
        data[0] = 0;
    } else {
        start += n;
    }
    return n;
}

void RZByteBuffer::Trim() {
    if (start + free <= 4 * step) return;
    std::unique_ptr<char[], FreeBytes> fresh(AllocateBytes(size + 2 * step + 1));
    std::memcpy(fresh.get(), Data(), size + 1);
    data = std::move(fresh);
    start = 0;
    free = 2 * step;
}

void RZByteBuffer::Assign(const RZByteBuffer& other) {
    if (&other == this) return;
    Clear();
    Append(other.Data(), other.size);
}

std::int64_t RZByteBuffer::Find(const void* pattern, std::uint64_t length,
                                std::int64_t from) const {
    if (length == 0 || from < 0) return npos;
    auto first = static_cast<std::uint64_t>(from);
    if (first >= size || length > size - first) return npos;
    const char* p = static_cast<const char*>(pattern);
    const char* base = Data();
    std::uint64_t last = size - length;  // last offset where a match can start
    for (std::uint64_t at = first; at <= last;) {
        const void* hit = std::memchr(base + at, p[0], last - at + 1);
        if (hit == nullptr) return npos;
        at = static_cast<std::uint64_t>(static_cast<const char*>(hit) - base);
        if (std::memcmp(base + at, p, length) == 0) return static_cast<std::int64_t>(at);
        ++at;
    }
    return npos;
}
