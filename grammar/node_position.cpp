/*
 * Out-of-line parts of NodePosition: refusing an oversized offset, and streaming a position as its
 * 64-bit number.
 */
#include "grammar/node_position.h"

#include <ostream>
#include <stdexcept>

// Reached from Checked for any offset above kMax; never returns.
void zorbel::NodePosition::Refuse() {
    throw std::length_error("document offset beyond what a parse node holds");
}

namespace zorbel {

std::ostream& operator<<(std::ostream& out, NodePosition position) {
    return out << static_cast<std::uint64_t>(position);
}

}  // namespace zorbel
