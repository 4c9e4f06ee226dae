// The production of the JavaScript grammar. Script bodies are cut out unparsed by
// the markup grammar's script production; the JavaScript grammar only stands on
// the grammar stack meanwhile, so its one production never matches anything.
#pragma once

#include <string>

#include "grammar/dtd_element.h"

// "Document" of the JavaScript grammar; its nodes would be named "DocumentJS".
class RZDTDElement_DocumentJS : public RZDTDElement {
  public:
    RZDTDElement_DocumentJS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};
