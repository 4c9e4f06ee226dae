/*
 * Builds a sheet by letting each parse child's production add CSS objects to this document, then
 * writes that list whether it is written alone or as an element.
 */
#include "model/css/document.h"

#include "grammar/dtd.h"
#include "grammar/parsed_element.h"
#include "model/css/selector.h"

RZCSSDocument::RZCSSDocument(const std::string& text, const RZDTDParsedElement* node,
                             bool keepSheet_)
    : RZXMLComplexElement("DocumentCSS", true), keepSheet(keepSheet_) {
    if (!node) return;
    for (const auto& child : node->children) {
        // A child that has no grammar, or whose name its grammar cannot find, adds nothing.
        RZDTDElement* production = child->grammar ? child->grammar->Find(child->name) : nullptr;
        if (production) production->BuildCSS(text, child.get(), this);
    }
}

RZCSSDocument::~RZCSSDocument() = default;

RZCSSElement* RZCSSDocument::AddChild(std::unique_ptr<RZCSSElement> child) {
    if (!child) return nullptr;
    // Clearing first frees the previous child, so only one child is alive at a time.
    if (!keepSheet) cssChildren.clear();
    cssChildren.push_back(std::move(child));
    return cssChildren.back().get();
}

void RZCSSDocument::Write(std::ostream& out) { zorbel::WriteCSSList(out, cssChildren); }

bool RZCSSDocument::WriteStart(std::ostream& out) {
    Write(out);
    return false;
}
