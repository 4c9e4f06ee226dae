// RZByteBuffer: the growable byte queue under connections, request and response
// bodies, the HTTP client and child-process output. Appends go to the back,
// consumes drop from the front without moving what is left; the byte after the
// content is always 0, so the content reads as a terminated text. No lock: its
// owner locks it.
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

    // Drops min(n, Size()) bytes from the front and returns how many. Nothing
    // moves and the room stays: a queue that is emptied and filled again, piece
    // after piece, neither copies its content forward nor reallocates. The room
    // of the front is taken again by a later append, once what is left there is
    // no more than what was dropped.
    std::uint64_t Consume(std::uint64_t n);
    void Clear() { Consume(size); }
    // Gives memory back once more than four steps lie free (in front of the
    // content and after it): the content is kept with two steps of room.
    void Trim();
    // Room for length more bytes at the end, to be filled by the caller and
    // then counted by Extend (no more than length); valid until the next change
    // of the buffer. Saves the copy through a buffer of the caller's own.
    char* RoomAtEnd(std::uint64_t length);
    void Extend(std::uint64_t length);
    // Makes room for capacity bytes of content in all, so that appends up to it
    // copy nothing; a caller that knows where its content ends reserves up to
    // there rather than let doubling overshoot. A later Trim() may give the
    // room back.
    void Reserve(std::uint64_t capacity);
    void Assign(const RZByteBuffer& other);

    // Smallest offset >= from where the pattern starts, or npos.
    std::int64_t Find(const void* pattern, std::uint64_t length, std::int64_t from) const;

    std::uint64_t Size() const { return size; }
    // Room after the content: bytes that can be appended without moving it.
    std::uint64_t FreeSpace() const { return free; }
    // Valid until the next change of the buffer.
    char* Data() { return data.get() + start; }
    const char* Data() const { return data.get() + start; }
    std::string_view View() const { return {Data(), size}; }

  private:
    struct FreeBytes {
        void operator()(char* bytes) const { std::free(bytes); }
    };
    // Makes room for length more bytes at the end; the content keeps its order,
    // so an offset into it stays valid.
    void MakeRoom(std::uint64_t length);
    // Holds capacity bytes of content (and the 0 after it) from the front of the
    // array: in place where it can, as realloc moves a large array by remapping
    // its pages where a fresh one would be copied and faulted in; content that
    // starts further on is copied once to a fresh array.
    void Resize(std::uint64_t capacity);
    std::unique_ptr<char[], FreeBytes> data;  // start + size + free + 1 bytes, from malloc
    std::uint64_t start = 0;                  // consumed bytes in front of the content
    std::uint64_t size = 0;
    std::uint64_t free = 0;
    std::uint64_t step = 1;
};
