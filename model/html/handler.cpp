/*
 * Holds raw script or style code as an element that writes the stored text verbatim and no
 * children. Both constructors mark the element as holding text with whitespace kept, and SetCode
 * replaces the text.
 */
#include "model/html/handler.h"

#include <utility>

RZJavaScriptHandler::RZJavaScriptHandler(std::string code_)
    : RZXMLComplexElement("JavaScript", false), code(std::move(code_)) {
    keepWhitespace = true;
    mayContainText = true;
}

bool RZJavaScriptHandler::WriteStart(std::ostream& out) {
    out << code;
    return false;
}

void RZJavaScriptHandler::SetCode(const std::string& text) { code = text; }

RZCSSHandler::RZCSSHandler(std::string code_)
    : RZXMLComplexElement("CSS", false), code(std::move(code_)) {
    keepWhitespace = true;
    mayContainText = true;
}

bool RZCSSHandler::WriteStart(std::ostream& out) {
    out << code;
    return false;
}

void RZCSSHandler::SetCode(const std::string& text) { code = text; }
