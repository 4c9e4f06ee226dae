/*
 * The JavaScript document production; its Parse matches nothing and always returns null.
 */
#include "grammar/js_productions.h"

RZDTDElement_DocumentJS::RZDTDElement_DocumentJS() : RZDTDElement("DocumentJS") {}

RZDTDParsedElement* RZDTDElement_DocumentJS::Parse(const std::string&, RZDTDParsedElement*,
                                                   RZDTDStack&) {
    return nullptr;
}
