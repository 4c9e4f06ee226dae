/*
 * Implements the entry's copy, its data buffer and its length. A copy builds its own buffer, copy
 * assignment copies and then moves, and the length is clamped to the buffer's size both when it is
 * set and when it is read.
 */
#include "framework/storage/internal_db_entry.h"

#include <algorithm>

RZInternalDBEntry::RZInternalDBEntry(const RZInternalDBEntry& other)
    : text(other.text), kind(other.kind), length(other.length) {
    // A source without a buffer leaves the copy without one, so its Data() is the shared empty
    // buffer.
    if (other.data) {
        data = std::make_unique<RZByteBuffer>(1);
        data->Assign(*other.data);
    }
}

RZInternalDBEntry& RZInternalDBEntry::operator=(const RZInternalDBEntry& other) {
    if (this != &other) {
        // Copying first and then moving means that if the copy throws, this entry is left as it
        // was.
        RZInternalDBEntry copy(other);
        *this = std::move(copy);
    }
    return *this;
}

RZInternalDBEntry::~RZInternalDBEntry() = default;

const RZByteBuffer& RZInternalDBEntry::Data() const {
    static const RZByteBuffer empty(1);
    return data ? *data : empty;
}

std::int64_t RZInternalDBEntry::Length() const {
    return std::min<std::int64_t>(length, static_cast<std::int64_t>(Data().Size()));
}

void RZInternalDBEntry::SetData(std::string_view bytes) {
    auto fresh = std::make_unique<RZByteBuffer>(1);
    fresh->Write(bytes);
    data = std::move(fresh);
    length = static_cast<std::int64_t>(bytes.size());
}

void RZInternalDBEntry::SetLength(std::int64_t value) {
    // For example, with a 10-byte buffer, 25 becomes 10 and -3 becomes 0. Without data, the bound
    // is the shared empty buffer's size.
    length = std::clamp<std::int64_t>(value, 0, static_cast<std::int64_t>(Data().Size()));
}
