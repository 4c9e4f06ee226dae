// RZByteBuffer: the growable byte queue under connections, request and response
// bodies, the HTTP client and child-process output. Appends go to the back,
// consumes drop from the front; the byte after the content is always 0, so the
// content reads as a terminated text. No lock: its owner locks it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

class RZByteBuffer {
  public:
    static constexpr std::int64_t npos = -1;

    // Step 0 is taken as 1; a step above kRZByteBufferMaxStep throws RZException.
    // Growth is rounded up to whole steps plus one spare step, and is at least the
    // room held already, so appending N bytes in any pieces copies O(N) bytes.
    explicit RZByteBuffer(std::uint64_t step);
    ~RZByteBuffer();
    RZByteBuffer(const RZByteBuffer&) = delete;
    RZByteBuffer& operator=(const RZByteBuffer&) = delete;

    // Adds length bytes at the end; returns length. The bytes may lie inside
    // this buffer's own content.
    std::uint64_t Append(const void* bytes, std::uint64_t length);
    std::uint64_t Write(const char* text, std::uint64_t length) { return Append(text, length); }
    std::uint64_t Write(std::string_view text) { return Append(text.data(), text.size()); }

    // Drops min(n, Size()) bytes from the front and returns how many; gives
    // memory back once more than four steps lie free.
    std::uint64_t Consume(std::uint64_t n);
    void Clear() { Consume(size); }
    // Makes room for capacity bytes of content in all, so that appends up to it
    // copy nothing; a caller that knows where its content ends reserves up to
    // there rather than let doubling overshoot. A later Consume() may give the
    // room back.
    void Reserve(std::uint64_t capacity);
    void Assign(const RZByteBuffer& other);

    // Smallest offset >= from where the pattern starts, or npos.
    std::int64_t Find(const void* pattern, std::uint64_t length, std::int64_t from) const;

    std::uint64_t Size() const { return size; }
    std::uint64_t FreeSpace() const { return free; }
    // Valid until the next change of the buffer.
    char* Data() { return data.get(); }
    const char* Data() const { return data.get(); }
    std::string_view View() const { return {data.get(), size}; }

  private:
    struct FreeBytes {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    // Grows to capacity + 1 bytes in place where it can: realloc moves a large
    // array by remapping its pages, where a fresh one would be copied and faulted in.
    void Resize(std::uint64_t capacity);
    std::unique_ptr<char[], FreeBytes> data;  // size + free + 1 bytes, from malloc
    std::uint64_t size = 0;
    std::uint64_t free = 0;
    std::uint64_t step = 1;
};
