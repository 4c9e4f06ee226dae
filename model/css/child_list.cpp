#include "model/css/child_list.h"

zorbel::CSSChildList* zorbel::CSSChildList::Of(RZCSSElement* element) {
    return element ? element->OwnChildren() : nullptr;
}

zorbel::CSSChildList::~CSSChildList() {
    // Children are deleted in list order, each after its own children were moved
    // here, so no destructor below this one finds a subtree to recurse into.
    if (empty()) return;
    std::vector<std::unique_ptr<RZCSSElement>> pending;
    for (auto it = rbegin(); it != rend(); ++it) pending.push_back(std::move(*it));
    clear();
    while (!pending.empty()) {
        std::unique_ptr<RZCSSElement> element = std::move(pending.back());
        pending.pop_back();
        if (CSSChildList* inner = Of(element.get())) {
            for (auto it = inner->rbegin(); it != inner->rend(); ++it)
                pending.push_back(std::move(*it));
            inner->clear();
        }
    }
}
