// RZHTML_text2, a text node of an HTML tree: written exactly as stored, without
// tag or escaping; whoever puts outside text into a page escapes it first.
#pragma once

#include <ostream>
#include <string>

#include "model/html/base_element.h"

class RZDTDParsedElement;

class RZHTML_text2 : public RZHTML_BaseElement2 {
  public:
    RZHTML_text2();
    explicit RZHTML_text2(std::string text_);

    bool IsText() override;
    // A run of white space (production "S") collapses to one blank unless the
    // enclosing element keeps whitespace.
    virtual void SetTextFromParse(const std::string& source, const RZDTDParsedElement* node,
                                  bool keepSpaces);
    virtual void AppendText(const std::string& more);

    std::string text;

  protected:
    // The text, as markup and as plain text alike; no children.
    bool WriteStart(std::ostream& out) override;
    bool WriteOwnText(std::ostream& out) override;
};
