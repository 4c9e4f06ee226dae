// A production that matches nothing: for tests that need productions in a grammar
// only for their names or lookups.
#pragma once

#include <string>

#include "grammar/dtd_element.h"

class NullProduction : public RZDTDElement {
  public:
    using RZDTDElement::RZDTDElement;
    RZDTDParsedElement* Parse(const std::string&, RZDTDParsedElement*, RZDTDStack&) override {
        return nullptr;
    }
};
