#include "model/html/style_attribute.h"

#include "core/exception.h"
#include "core/text.h"
#include "model/css/property_catalog.h"

RZStyleAttribute::RZStyleAttribute() = default;

RZStyleAttribute::~RZStyleAttribute() = default;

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
    for (const std::string& piece : RZSplit(text, ";")) {
        std::string declaration = RZTrim(piece, " ");
        if (declaration.empty()) continue;
        // Only the first ":" separates name and value: values such as
        // url(http://host/x.png) hold colons of their own (CSS 2.1, 4.1.8).
        // A declaration ending at its ":" has no value and counts as malformed.
        std::size_t colon = declaration.find(':');
        if (colon == std::string::npos || colon + 1 == declaration.size())
            throw RZException("style syntax wrong at: >" + text + "< ", 61);
        std::string name = RZTrim(declaration.substr(0, colon), " ");
        std::unique_ptr<RZCSSBaseclassProperty> property =
            RZCSSGlobalCatalog().CreateProperty(name);
        if (!property) continue;
        property->SetValue(RZTrim(declaration.substr(colon + 1), " "));
        properties.push_back(std::move(property));
    }
    return text;
}

const std::string& RZStyleAttribute::AppendValue(const std::string& text) { return SetValue(text); }
