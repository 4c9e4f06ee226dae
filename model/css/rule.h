// RZCSSRule, a rule written from code rather than parsed: a set of selectors and
// their property values, both kept sorted, written out as CSS text. Held by value.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class RZCSSRule {
  public:
    RZCSSRule(const std::string& selector, const std::string& property, const std::string& value);

    // Adds the property, or replaces its value.
    void Set(const std::string& property, const std::string& value);
    // Selectors joined by " , ", then one "name:value;" line per property.
    std::string ToText() const;

    std::set<std::string> selectors;
    std::map<std::string, std::string> properties;
};

// Each rule's text followed by a line feed; an empty list gives an empty text.
std::string RZCSSRulesToText(const std::vector<RZCSSRule>& rules);
