/*
 * Parses style attribute text into CSS property objects and writes them back. SetValue splits the
 * text at semicolons, trims each piece, splits it at its first colon and asks the global catalogue
 * for a property of that name. The list only grows, and Write emits it in parse order.
 */
#include "model/html/style_attribute.h"

#include <string_view>

#include "core/exception.h"
#include "core/text.h"
#include "model/css/property_catalog.h"

bool RZStyleAttribute::IsSet() { return !properties.empty(); }

void RZStyleAttribute::Write(std::ostream& out) {
    for (const auto& property : properties)
        out << property->GetName() << ':' << property->GetValue() << "; ";
}

const char* RZStyleAttribute::SetValue(const char* text) {
    if (text != nullptr && *text != '\0') SetValue(std::string(text));
    return text;
}

const std::string& RZStyleAttribute::SetValue(const std::string& text) {
    const std::string_view all = text;
    for (std::size_t start = 0; start < all.size();) {
        std::size_t end = all.find(';', start);
        // A last declaration without a trailing ";" runs to the end of the text.
        if (end == std::string_view::npos) end = all.size();
        std::string_view declaration = zorbel::TrimBlanks(all.substr(start, end - start));
        // Advanced before the empty check, so empty pieces such as the gap in "a:1;;b:2" are
        // skipped.
        start = end + 1;
        if (declaration.empty()) continue;
        // Only the first ":" separates name and value: values such as
        // url(http://host/x.png) hold colons of their own (CSS 2.1, 4.1.8).
        // A declaration ending at its ":" has no value and counts as malformed.
        std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos || colon + 1 == declaration.size())
            throw RZException("style syntax wrong at: >" + text + "< ", 61);
        std::unique_ptr<RZCSSBaseclassProperty> property =
            RZCSSGlobalCatalog().CreateProperty(zorbel::TrimBlanks(declaration.substr(0, colon)));
        if (!property) continue;
        // Example: " color : red " gives the name "color" and the value "red".
        property->SetValue(std::string(zorbel::TrimBlanks(declaration.substr(colon + 1))));
        properties.push_back(std::move(property));
    }
    return text;
}

const std::string& RZStyleAttribute::AppendValue(const std::string& text) { return SetValue(text); }
