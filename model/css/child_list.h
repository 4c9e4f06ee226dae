// RZCSSChildList, the owned, ordered children of a CSS container (rule block, media
// block, style sheet). Destroying a list takes the whole subtree apart in a loop,
// so blocks nested to any depth are freed without deep recursion.
#pragma once

#include <memory>
#include <vector>

#include "model/css/element.h"

class RZCSSChildList : public std::vector<std::unique_ptr<RZCSSElement>> {
  public:
    RZCSSChildList() = default;
    RZCSSChildList(const RZCSSChildList&) = delete;
    RZCSSChildList& operator=(const RZCSSChildList&) = delete;
    ~RZCSSChildList();

    // The child list of a CSS container, or null for a leaf.
    static RZCSSChildList* Of(RZCSSElement* element);
};
