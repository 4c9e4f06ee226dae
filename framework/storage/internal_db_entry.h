// RZInternalDBEntry: one resource of the storage's internal database, served by
// request path: a text (HTML, JavaScript, CSS) or data (PNG, JPEG, icon). An entry
// is a value; a copy copies its data. The buffer is made when data is set, and the
// valid length never passes the buffer's end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/byte_buffer.h"

class RZInternalDBEntry {
  public:
    RZInternalDBEntry() = default;
    RZInternalDBEntry(const RZInternalDBEntry& other);
    RZInternalDBEntry& operator=(const RZInternalDBEntry& other);
    RZInternalDBEntry(RZInternalDBEntry&&) noexcept = default;
    RZInternalDBEntry& operator=(RZInternalDBEntry&&) noexcept = default;
    ~RZInternalDBEntry();

    std::string Text() const { return text; }
    // The data; for an entry without data, one empty buffer shared by all entries,
    // so reading never changes an entry (and readers on several threads may read).
    const RZByteBuffer& Data() const;
    // The number of valid bytes of the data.
    std::int64_t Length() const;
    // Makes the buffer with a copy of the bytes; the length becomes their number.
    void SetData(std::string_view bytes);
    // Clamped to 0 and the buffer's size.
    void SetLength(std::int64_t value);

    std::string text;
    // MIME id: 1 to 3 text entries, 4 to 6 data entries, 0 none.
    std::int32_t kind = 0;

  private:
    std::unique_ptr<RZByteBuffer> data;
    std::int64_t length = 0;
};

namespace zorbel {

// Request path -> entry.
using InternalDB = std::map<std::string, RZInternalDBEntry>;

}  // namespace zorbel
