// RZHTML_Document2, the root of an HTML page, and the functions that find or add
// its html, head and body elements. The page owns its whole tree.
#pragma once

#include <memory>
#include <ostream>

#include "model/html/base_element.h"

class RZHTML_Document2 : public RZHTML_BaseElement2 {
  public:
    RZHTML_Document2();

    // Append to the page's body or head, creating doctype, html, head and body as
    // needed. Return the appended element.
    RZXMLComplexElement* AddToBody(std::unique_ptr<RZXMLComplexElement> element);
    RZXMLComplexElement* AddToHead(std::unique_ptr<RZXMLComplexElement> element);

  protected:
    // Only the children are written; the root has no markup of its own.
    bool WriteStart(std::ostream& out) override;
    void WriteEnd(std::ostream& out) override;
};

// The first html element of the page; a doctype is put first when the page has
// none, and an html element appended when it has none.
RZXMLComplexElement* RZHtmlOf(RZXMLComplexElement* page);
// The first body in the element's subtree (the element included), else a new one
// appended to it.
RZXMLComplexElement* RZBodyOf(RZXMLComplexElement* element);
// The first head in the element's subtree, else a new one put first in it.
RZXMLComplexElement* RZHeadOf(RZXMLComplexElement* element);
