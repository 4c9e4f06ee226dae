/*
 * Builds CSS rules in code and renders them as text, with selectors and properties written in the
 * sorted order of their set and map.
 */
#include "model/css/rule.h"

RZCSSRule::RZCSSRule(const std::string& selector, const std::string& property,
                     const std::string& value)
    : selectors{selector}, properties{{property, value}} {}

void RZCSSRule::Set(const std::string& property, const std::string& value) {
    properties[property] = value;
}

std::string RZCSSRule::ToText() const {
    std::string out;
    bool first = true;
    for (const std::string& selector : selectors) {
        if (!first) out += " , ";
        out += selector;
        first = false;
    }
    out += " {\n";
    for (const auto& [name, value] : properties) out += name + ":" + value + ";\n";
    out += "}\n\n";
    return out;
}

std::string RZCSSRulesToText(const std::vector<RZCSSRule>& rules) {
    std::string out;
    // ToText already ends in a blank line, so each rule here is followed by two line feeds beyond
    // its closing brace.
    for (const RZCSSRule& rule : rules) out += rule.ToText() + "\n";
    return out;
}
