// RZDTDElement_TextOnly, the base of the productions whose nodes stand only for
// text of the document (the CSS productions below the style-sheet root): they
// build no element of the object model; their CSS objects come from BuildCSS.
#pragma once

#include <memory>
#include <string>

#include "grammar/dtd_element.h"

class RZDTDElement_TextOnly : public RZDTDElement {
  public:
    explicit RZDTDElement_TextOnly(std::string name);
    ~RZDTDElement_TextOnly() override;

    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
};
