/*
 * Gives the text-only productions their constructor, a defaulted destructor and a BuildObject that
 * returns null whatever the node.
 */
#include "grammar/text_only.h"

#include "model/xml/complex_element.h"

RZDTDElement_TextOnly::RZDTDElement_TextOnly(std::string name_) : RZDTDElement(std::move(name_)) {}

RZDTDElement_TextOnly::~RZDTDElement_TextOnly() = default;

std::unique_ptr<RZXMLComplexElement> RZDTDElement_TextOnly::BuildObject(const std::string&,
                                                                        const RZDTDParsedElement*) {
    return nullptr;
}
