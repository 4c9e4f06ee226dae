// RZCSSBaseclassProperty, one CSS declaration (name and value) of the object
// model and, at the same time, the validator of values for one property grammar.
// A property does not own its catalogue; the catalogue must outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/css/element.h"

class RZCSSPropertyCatalog;

// Value-type codes of grammar alternatives. The numbers are fixed; the keyword is
// the only odd code.
constexpr std::int32_t RZ_CSS_VALUE_KEYWORD = 1;
constexpr std::int32_t RZ_CSS_VALUE_NUMBER = 2;
constexpr std::int32_t RZ_CSS_VALUE_LENGTH = 6;
constexpr std::int32_t RZ_CSS_VALUE_PERCENT = 10;
constexpr std::int32_t RZ_CSS_VALUE_TIME = 18;
constexpr std::int32_t RZ_CSS_VALUE_COLOR = 32;
constexpr std::int32_t RZ_CSS_VALUE_STRING = 64;
constexpr std::int32_t RZ_CSS_VALUE_PROPERTY = 128;
constexpr std::int32_t RZ_CSS_VALUE_NAME = 256;
constexpr std::int32_t RZ_CSS_VALUE_LENGTH_1_4 = 516;
constexpr std::int32_t RZ_CSS_VALUE_PERCENT_1_4 = 520;
constexpr std::int32_t RZ_CSS_VALUE_URL = 1024;
constexpr std::int32_t RZ_CSS_VALUE_REFERENCE = 2048;
constexpr std::int32_t RZ_CSS_VALUE_SEQUENCE = 4096;
constexpr std::int32_t RZ_CSS_VALUE_CUBIC_BEZIER = 8192;
constexpr std::int32_t RZ_CSS_VALUE_FONT = 16384;

// The 140 CSS colour keywords (CSS Color Module Level 3, 4.3), spelt with "gray",
// in lower case. Built on first use, read-only afterwards.
const std::set<std::string, std::less<>>& RZCSSColorNames();

namespace zorbel {

// A grammar text cut into its alternatives: "a|b|c|" gives the keywords, the codes
// of the other alternatives in grammar order, and the last sequence alternative.
// Immutable once made; the catalogue keeps one per entry and shares it.
struct CSSGrammarParts {
    std::set<std::string, std::less<>> keywords;
    std::vector<std::int32_t> valueTypes;
    std::string sequence;

    // isProperty answers whether a name is a property of the owner catalogue; an
    // empty function stands for "no owner".
    static CSSGrammarParts Split(std::string_view grammar,
                                 const std::function<bool(std::string_view)>& isProperty);
    static std::int32_t Classify(std::string_view alternative,
                                 const std::function<bool(std::string_view)>& isProperty);
};

}  // namespace zorbel

class RZCSSBaseclassProperty : public RZCSSElement {
  public:
    // Splits the grammar now; never fails on any grammar text. The owner may be null:
    // then every alternative naming a property is a keyword and sequences fail.
    RZCSSBaseclassProperty(const RZCSSPropertyCatalog* owner, std::string name,
                           std::string grammar);
    // Takes a grammar text and its split parts that live as long as the owner (the
    // catalogue's shared tables); neither is copied.
    RZCSSBaseclassProperty(const RZCSSPropertyCatalog* owner, std::string name,
                           const std::string& sharedGrammar,
                           const zorbel::CSSGrammarParts* sharedParts);
    ~RZCSSBaseclassProperty() override;

    // "  name:value;" without a line end.
    void Write(std::ostream& out) override;
    void SetValue(std::string text) override;
    void AppendValue(std::string text) override;

    const std::string& GetName() const { return name; }
    std::string GetValue() const { return value; }
    const std::string& GetGrammar() const { return *grammar; }
    const RZCSSPropertyCatalog* GetOwner() const { return owner; }

    // Whether the value text is acceptable for this grammar. Reads neither the
    // declared value nor anything else that changes; never throws.
    bool CheckValue(std::string_view text) const noexcept;
    std::int32_t ClassifyAlternative(std::string_view alternative) const;

    // A number (classic-locale decimal, no hexadecimal, infinity or not-a-number
    // forms) followed by nothing when units is empty, else by exactly one unit.
    static bool CheckNumber(std::string_view text,
                            std::span<const std::string_view> units) noexcept;
    // The whole check on a split grammar: normalises the text (comments,
    // "!important", surrounding blanks) and tests it.
    static bool CheckAgainst(const zorbel::CSSGrammarParts& parts,
                             const RZCSSPropertyCatalog* owner, std::string_view text) noexcept;

  private:
    const RZCSSPropertyCatalog* owner;
    std::string name;
    // The grammar text: ownGrammar, or the catalogue's.
    std::string ownGrammar;
    const std::string* grammar;
    std::string value;
    std::unique_ptr<const zorbel::CSSGrammarParts> ownParts;
    const zorbel::CSSGrammarParts* parts;
};
