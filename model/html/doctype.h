// RZHTML_Doctype2, the document type declaration of an HTML page.
#pragma once

#include <ostream>
#include <string>

#include "model/xml/complex_element.h"

class RZDTDParsedElement;

class RZHTML_Doctype2 : public RZXMLComplexElement {
  public:
    RZHTML_Doctype2();

    // Takes what stands between "<!DOCTYPE " and the closing ">" of the node's span.
    virtual void SetFromParse(const std::string& source, const RZDTDParsedElement* node);

    std::string text = "html";

  protected:
    // "<!DOCTYPE ", text, ">" and a line feed; no children.
    bool WriteStart(std::ostream& out) override;
};
