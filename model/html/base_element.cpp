/*
 * Implements the HTML element base. The constructor asks for id, class and style to be bound only
 * when the attribute map is first used, ToString captures what Write produces, and the three
 * tag-kind constructors set the self-closed, optional-end-tag and void flags.
 */
#include "model/html/base_element.h"

#include <sstream>
#include <utility>

RZHTML_BaseElement2::RZHTML_BaseElement2(std::string elementName, bool selfClosed)
    : RZXMLComplexElement(std::move(elementName), selfClosed) {
    BindMembersOnFirstUse();
}

void RZHTML_BaseElement2::BindMembers() {
    BindAttribute("id", &idAttribute);
    BindAttribute("class", &classAttribute);
    BindAttribute("style", &styleAttribute);
}

RZHTML_BaseElement2::~RZHTML_BaseElement2() = default;

std::string RZHTML_BaseElement2::ToString() {
    std::ostringstream out;
    // A fresh stream is made on each call, so the text reflects the tree as it stands.
    Write(out);
    return out.str();
}

void RZHTML_BaseElement2::SetContentFlags(bool text, bool whitespace) {
    mayContainText = text;
    keepWhitespace = whitespace;
}

RZHTML_ElementType0::RZHTML_ElementType0(std::string tag)
    : RZHTML_BaseElement2(std::move(tag), false) {}

RZHTML_ElementType1::RZHTML_ElementType1(std::string tag)
    : RZHTML_BaseElement2(std::move(tag), false) {
    endTagOptional = true;
}

RZHTML_ElementType2::RZHTML_ElementType2(std::string tag)
    : RZHTML_BaseElement2(std::move(tag), true) {
    isVoid = true;
}
