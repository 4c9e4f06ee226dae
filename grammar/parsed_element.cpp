#include "grammar/parsed_element.h"

#include <algorithm>

RZDTDParsedElement::~RZDTDParsedElement() {
    // Move every descendant into one flat list before it dies, so no destructor
    // below this one ever finds children of its own.
    std::vector<std::unique_ptr<RZDTDParsedElement>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<RZDTDParsedElement> node = std::move(pending.back());
        pending.pop_back();
        if (!node) continue;
        for (auto& child : node->children) pending.push_back(std::move(child));
        node->children.clear();
    }
}

std::string_view RZDTDParsedElement::TextOf(const std::string& text) const {
    std::uint64_t end = std::min<std::uint64_t>(posend, text.size());
    if (posstart >= end) return {};
    return std::string_view(text).substr(posstart, end - posstart);
}
