// zorbel::NodePosition: a byte offset of a parse node into its document, kept in four
// bytes. It reads as a std::uint64_t in every expression, so arithmetic on positions
// is the same as with a 64-bit field; the parse drivers accept no document whose
// offsets it could not hold (kRZMaxDocumentBytes), and storing a larger value is
// refused with std::length_error rather than cut short.
#pragma once

#include <cstdint>
#include <iosfwd>

namespace zorbel {

class NodePosition {
  public:
    // The largest offset held; a run may end one past the text, so documents are
    // bounded a little below it.
    static constexpr std::uint64_t kMax = UINT32_MAX;

    constexpr NodePosition() noexcept = default;
    NodePosition(std::uint64_t offset) : value(Checked(offset)) {}
    NodePosition& operator=(std::uint64_t offset) {
        value = Checked(offset);
        return *this;
    }
    operator std::uint64_t() const noexcept { return value; }

  private:
    static std::uint32_t Checked(std::uint64_t offset) {
        if (offset > kMax) Refuse();
        return static_cast<std::uint32_t>(offset);
    }
    [[noreturn]] static void Refuse();
    std::uint32_t value = 0;
};

std::ostream& operator<<(std::ostream& out, NodePosition position);

}  // namespace zorbel
