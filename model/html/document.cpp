/*
 * Finds or creates the html, head and body of a page. AddToBody and AddToHead first go through
 * RZHtmlOf, which ensures a doctype and an html element exist. They then go through RZBodyOf or
 * RZHeadOf, which reuse the first match found by CollectByName or add a new element, so repeated
 * calls reuse the same parts. The root writes only its children.
 */
#include "model/html/document.h"

#include <string>

#include "model/html/doctype.h"
#include "model/html/tags.h"

namespace {

RZXMLComplexElement* FirstNamed(RZXMLComplexElement* root, const std::string& name) {
    zorbel::XMLElementList found;
    root->CollectByName(name, found, -1);
    // Only the first match is used; later duplicates are ignored.
    return found.empty() ? nullptr : found.front();
}

}  // namespace

RZHTML_Document2::RZHTML_Document2() : RZHTML_BaseElement2("HTMLDocument", false) {}

bool RZHTML_Document2::WriteStart(std::ostream& out) {
    BeforeWrite(out);
    return true;
}

void RZHTML_Document2::WriteEnd(std::ostream&) {}

RZXMLComplexElement* RZHTML_Document2::AddToBody(std::unique_ptr<RZXMLComplexElement> element) {
    return RZBodyOf(RZHtmlOf(this))->AppendChild(std::move(element));
}

RZXMLComplexElement* RZHTML_Document2::AddToHead(std::unique_ptr<RZXMLComplexElement> element) {
    return RZHeadOf(RZHtmlOf(this))->AppendChild(std::move(element));
}

RZXMLComplexElement* RZHtmlOf(RZXMLComplexElement* page) {
    // Prepended so the doctype is written before the html element.
    if (FirstNamed(page, "HTMLDoctype") == nullptr)
        page->PrependChild(std::make_unique<RZHTML_Doctype2>());
    if (RZXMLComplexElement* html = FirstNamed(page, "html")) return html;
    return page->AppendChild(std::make_unique<RZHTML_html2>());
}

RZXMLComplexElement* RZBodyOf(RZXMLComplexElement* element) {
    if (RZXMLComplexElement* body = FirstNamed(element, "body")) return body;
    return element->AppendChild(std::make_unique<RZHTML_body2>());
}

RZXMLComplexElement* RZHeadOf(RZXMLComplexElement* element) {
    if (RZXMLComplexElement* head = FirstNamed(element, "head")) return head;
    // Prepended so head comes before any body already in the element.
    return element->PrependChild(std::make_unique<RZHTML_head2>());
}
