// RZCSSElement, the interface of every object of the CSS object model. Leaves
// keep the base AddChild, which destroys what it is given; containers own their
// children and free them in order.
#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace zorbel {
class CSSChildList;
}

class RZCSSElement {
  public:
    RZCSSElement() = default;
    RZCSSElement(const RZCSSElement&) = delete;
    RZCSSElement& operator=(const RZCSSElement&) = delete;
    virtual ~RZCSSElement();

    // Containers append the child and return it; leaves destroy it. Null gives null.
    virtual RZCSSElement* AddChild(std::unique_ptr<RZCSSElement> child);
    virtual void Write(std::ostream& out);
    virtual void SetValue(std::string value);
    virtual void AppendValue(std::string value);
    // The children of a container, or null for a leaf (zorbel::CSSChildList::Of).
    virtual zorbel::CSSChildList* OwnChildren();
};
