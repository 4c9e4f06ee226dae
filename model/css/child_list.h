// zorbel::CSSChildList, the owned, ordered children of a CSS container (rule block, media
// block, style sheet). Destroying a list takes the whole subtree apart in a loop,
// so blocks nested to any depth are freed without deep recursion.
#pragma once

#include <memory>
#include <vector>

#include "model/css/element.h"

namespace zorbel {

class CSSChildList : public std::vector<std::unique_ptr<RZCSSElement>> {
  public:
    CSSChildList() = default;
    CSSChildList(const CSSChildList&) = delete;
    CSSChildList& operator=(const CSSChildList&) = delete;
    ~CSSChildList();

    // The child list of a CSS container, or null for a leaf.
    static CSSChildList* Of(RZCSSElement* element);
};

}  // namespace zorbel
