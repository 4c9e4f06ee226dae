// zorbel::WalkElements, the walk of an element tree in document order without
// recursion (zorbel::WalkTree over RZXMLComplexElement children).
#pragma once

#include <cstddef>

#include "core/tree_walk.h"
#include "model/xml/complex_element.h"

namespace zorbel {

// enter(element, level) before an element's children, saying whether they are
// visited; leave(element) after them, for every element entered with yes.
template <class Enter, class Leave>
void WalkElements(RZXMLComplexElement* root, Enter&& enter, Leave&& leave) {
    WalkTree(
        root, [](RZXMLComplexElement* element) { return &element->Children(); }, enter, leave);
}

template <class Enter>
void WalkElements(RZXMLComplexElement* root, Enter&& enter) {
    WalkElements(root, enter, [](RZXMLComplexElement*) {});
}

}  // namespace zorbel
