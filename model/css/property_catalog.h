// RZCSSPropertyCatalog, the checker's knowledge of CSS: 175 property names with
// the grammar of their values, 12 named sub-grammars that sequences refer to, and
// the five properties whose checks are unfinished. The grammars and their split
// forms are one process-wide immutable table built on first use; a catalogue only
// refers to it, so making one per check costs next to nothing. Property objects a
// catalogue makes point back to it and must be deleted before it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "model/css/baseclass_property.h"

namespace zorbel {
struct CSSCatalogTables;
}

// The text that replaces a message about a declaration whose check is unfinished
// or whose name carries a vendor prefix.
inline constexpr std::string_view kRZCSSFutureText =
    "the CSS property will be implemented in the future; the expression might be ok.";
// The message the renderer gives for an unknown name or a failing value.
inline constexpr std::string_view kRZCSSNotWellAssignedText =
    "CSS property is not well assigned or has an syntax error.";

class RZCSSPropertyCatalog {
  public:
    RZCSSPropertyCatalog();
    // Property objects hold the catalogue's address, so it stays where it was made.
    RZCSSPropertyCatalog(const RZCSSPropertyCatalog&) = delete;
    RZCSSPropertyCatalog& operator=(const RZCSSPropertyCatalog&) = delete;

    // Exact, case-sensitive; sub-grammar names are no properties.
    bool IsProperty(std::string_view name) const;
    // A new declaration of the property, or null when the name is no property.
    std::unique_ptr<RZCSSBaseclassProperty> CreateProperty(std::string_view name) const;
    // Like CreateProperty, but a sub-grammar name gives one too.
    std::unique_ptr<RZCSSBaseclassProperty> CreateGrammar(std::string_view name) const;
    // False for an unknown name; otherwise the value checked against the property's
    // grammar. Never throws.
    bool CheckProperty(std::string_view name, std::string_view value) const noexcept;
    // The future text for unfinished and vendor-prefixed names, else the message.
    std::string ErrorText(std::string_view name, std::string message) const;

    // The split grammar of a property, else of a sub-grammar, else null: what
    // CreateGrammar would check with, without making an object.
    const zorbel::CSSGrammarParts* FindGrammarParts(std::string_view name) const;
    // Grammar text of a property or sub-grammar (empty when there is none).
    std::string_view GrammarOf(std::string_view name) const;
    // Names in key order.
    std::vector<std::string_view> PropertyNames() const;
    std::vector<std::string_view> SubGrammarNames() const;
    std::vector<std::string_view> UnfinishedNames() const;

  private:
    const zorbel::CSSCatalogTables& tables;
};

// The process-wide catalogue that serves style attributes; made on first use.
const RZCSSPropertyCatalog& RZCSSGlobalCatalog();
