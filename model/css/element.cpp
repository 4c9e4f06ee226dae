/*
 * Supplies leaf defaults: AddChild drops what it receives, since the unique_ptr parameter dies on
 * return, and Write, SetValue and AppendValue do nothing.
 */
#include "model/css/element.h"

RZCSSElement::~RZCSSElement() = default;

RZCSSElement* RZCSSElement::AddChild(std::unique_ptr<RZCSSElement>) { return nullptr; }

void RZCSSElement::Write(std::ostream&) {}

void RZCSSElement::SetValue(std::string) {}

void RZCSSElement::AppendValue(std::string) {}

zorbel::CSSChildList* RZCSSElement::OwnChildren() { return nullptr; }
