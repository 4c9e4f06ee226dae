// zorbel::CharSet: a set of bytes fixed at compile time, with the scans the
// productions make at every token (where a run of characters in or out of the set
// ends). One bit per byte value, so a test is a shift and a mask: the library's
// find_first_of and strchr search the set once per character of the text.
// The NUL byte is in no set made from a C string, as with those functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorbel {

class CharSet {
  public:
    constexpr explicit CharSet(std::string_view chars) {
        for (char ch : chars) {
            const auto b = static_cast<unsigned char>(ch);
            if (b != 0) bits[b >> 6] |= std::uint64_t{1} << (b & 63);
        }
    }

    constexpr bool Has(char ch) const {
        const auto b = static_cast<unsigned char>(ch);
        return (bits[b >> 6] >> (b & 63)) & 1;
    }

    // Offset of the first byte at or after from that is in the set, or npos.
    std::size_t FirstIn(std::string_view text, std::size_t from) const {
        const char* p = text.data();
        for (std::size_t i = from, n = text.size(); i < n; ++i)
            if (Has(p[i])) return i;
        return std::string::npos;
    }

    // Offset of the first byte at or after from that is not in the set, or npos.
    std::size_t FirstNotIn(std::string_view text, std::size_t from) const {
        const char* p = text.data();
        for (std::size_t i = from, n = text.size(); i < n; ++i)
            if (!Has(p[i])) return i;
        return std::string::npos;
    }

  private:
    std::uint64_t bits[4] = {0, 0, 0, 0};
};

}  // namespace zorbel
