// The attribute productions of a start tag (HTML and XML): the attribute, its name
// and its value. The grammar that registers a production owns it.
//
// Conventions of this file:
//  - "Attribute" is called under the element node and works in a container node
//    of its own: optional whitespace, a name, whitespace after the name only when
//    whitespace came before it, and an optional value. On a match the container
//    (with those nodes) is attached to the element in mode 0 and the element is
//    returned; on no match the container is freed and the element is unchanged.
//    Its sub-productions are looked up in the grammar at the top of the stack.
//  - "AttributeName" and "AttributeValue" each make one node at the cursor of the
//    node they are called under, attach it in mode 0 and return that node.
//  - Positions are byte offsets into the document text.
#pragma once

#include <string>

#include "grammar/dtd_element.h"

class RZDTDElement_AttributeHTML : public RZDTDElement {
  public:
    RZDTDElement_AttributeHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// A letter, then letters, digits, ":", "-" and "_"; something else must follow.
class RZDTDElement_AttributeNameHTML : public RZDTDElement {
  public:
    RZDTDElement_AttributeNameHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// "=" with whitespace around it, then a quoted value (closing quote required) or
// an unquoted one up to whitespace or ">". The node starts at the cursor, so it
// holds the whitespace and the "=" as well.
class RZDTDElement_AttributeValueHTML : public RZDTDElement {
  public:
    RZDTDElement_AttributeValueHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};
