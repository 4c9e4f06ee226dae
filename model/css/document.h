// RZCSSDocument, a parsed style sheet: an element of the XML object model (so that
// it can hang in an HTML element tree under its style element) and the root of the
// sheet's CSS objects, which it owns. Its CSS content is its own child list, not the
// element children, which stay empty.
#pragma once

#include <memory>
#include <ostream>
#include <string>

#include "model/css/child_list.h"
#include "model/css/element.h"
#include "model/xml/complex_element.h"

class RZDTDParsedElement;

class RZCSSDocument : public RZXMLComplexElement, public RZCSSElement {
  public:
    // An element named "DocumentCSS", written self-closed. Each direct child of the
    // parse node is built by the production that made it (BuildCSS, with this
    // document as the CSS parent); a null node gives an empty sheet. Without
    // keepSheet each child is freed when the next one is added (the builders
    // complete a child before they add the next), so a sheet is built holding one
    // block at a time: for callers that want only what building does (the checker).
    RZCSSDocument(const std::string& text, const RZDTDParsedElement* node, bool keepSheet = true);
    ~RZCSSDocument() override;

    RZCSSElement* AddChild(std::unique_ptr<RZCSSElement> child) override;
    // The style sheet, through either side: each child followed by a line feed.
    void Write(std::ostream& out) override;
    zorbel::CSSChildList* OwnChildren() override { return &cssChildren; }

    zorbel::CSSChildList cssChildren;

  protected:
    // In an element tree the document writes its sheet and nothing else.
    bool WriteStart(std::ostream& out) override;

  private:
    bool keepSheet;
};
