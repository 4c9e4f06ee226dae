#include "model/html/handler.h"

#include <utility>

RZJavaScriptHandler::RZJavaScriptHandler(std::string code_)
    : RZXMLComplexElement("JavaScript", false), code(std::move(code_)) {
    keepWhitespace = true;
    mayContainText = true;
}

void RZJavaScriptHandler::Write(std::ostream& out) { out << code; }

void RZJavaScriptHandler::SetCode(const std::string& text) { code = text; }

RZCSSHandler::RZCSSHandler(std::string code_)
    : RZXMLComplexElement("CSS", false), code(std::move(code_)) {
    keepWhitespace = true;
    mayContainText = true;
}

void RZCSSHandler::Write(std::ostream& out) { out << code; }

void RZCSSHandler::SetCode(const std::string& text) { code = text; }
