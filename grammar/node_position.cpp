#include "grammar/node_position.h"

#include <ostream>
#include <stdexcept>

void RZDTDNodePosition::Refuse() {
    throw std::length_error("document offset beyond what a parse node holds");
}

std::ostream& operator<<(std::ostream& out, RZDTDNodePosition position) {
    return out << static_cast<std::uint64_t>(position);
}
