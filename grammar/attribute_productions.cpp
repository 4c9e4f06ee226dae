/*
 * Parses one attribute of a start tag in three productions. The attribute production looks up the
 * whitespace and name productions in the grammar at the top of the stack and calls the value
 * production by name, running them inside a container node. The name and value productions each
 * scan forward from the cursor of the node they are called under, and record where their token
 * ends. A production that does not match returns null.
 */
#include "grammar/attribute_productions.h"

#include <memory>
#include <typeinfo>

#include "grammar/char_set.h"
#include "grammar/markup_productions.h"
#include "grammar/parse_context.h"

namespace {

// Bytes that may follow a name's first letter, which must itself be a letter.
constexpr zorbel::CharSet kNameCharacters(
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-_");
constexpr zorbel::CharSet kUnquotedValueStops(" \t\r\n>");

const zorbel::ProductionName kSpace("S", &typeid(RZDTDElement_WhitespaceHTML));
const zorbel::ProductionName kAttributeName("AttributeName",
                                            &typeid(RZDTDElement_AttributeNameHTML));
const zorbel::ProductionName kAttributeValue("AttributeValue");

bool IsLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

bool IsWhitespace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// Returns the first non-whitespace offset at or after at, or text.size() when only whitespace
// remains.
std::size_t SkipWhitespace(const std::string& text, std::size_t at) {
    while (at < text.size() && IsWhitespace(text[at])) ++at;
    return at;
}

}  // namespace

RZDTDElement_AttributeHTML::RZDTDElement_AttributeHTML() : RZDTDElement("Attribute") {}

RZDTDParsedElement* RZDTDElement_AttributeHTML::Parse(const std::string& text,
                                                      RZDTDParsedElement* parent,
                                                      RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    RZDTDParsedElement* element = work.get();
    RZDTD* grammar = zorbel::TopGrammar(stack);
    const zorbel::FoundProduction spaceFound = zorbel::ParseContext::Lookup(text, grammar, kSpace);
    const zorbel::FoundProduction nameFound =
        zorbel::ParseContext::Lookup(text, grammar, kAttributeName);
    // The shortcut is taken only when both lookups report usual; otherwise the calls below decide,
    // whatever the first byte is.
    if (spaceFound.usual && nameFound.usual) {
        // Every start tag asks once more after its last attribute; where neither
        // whitespace nor a name can start, no container is made only to be freed.
        const std::uint64_t c = element->current;
        if (c >= text.size() || (!IsWhitespace(text[c]) && !IsLetter(text[c]))) return nullptr;
    }
    std::unique_ptr<RZDTDParsedElement> container = NewNode(element, stack, element->current);
    RZDTDParsedElement* attribute = container.get();

    RZDTDElement* const space = spaceFound.production;
    RZDTDElement* const attributeName = nameFound.production;
    // When whitespace matched, a name must follow, or the unique_ptr frees the container on
    // return.
    if (zorbel::CallProduction(space, text, attribute, stack)) {
        if (!zorbel::CallProduction(attributeName, text, attribute, stack)) return nullptr;
        zorbel::CallProduction(space, text, attribute, stack);
    } else if (!zorbel::CallProduction(attributeName, text, attribute, stack)) {
        return nullptr;
    }
    // The value's result is ignored, so an attribute such as id with no value still matches.
    zorbel::CallProduction(grammar, kAttributeValue, text, attribute, stack);

    // The container's cursor now stands after the last child that matched, so this is where the
    // attribute ends.
    std::uint64_t end = attribute->current;
    return work.Keep(AttachNode(std::move(container), end, 0));
}

RZDTDElement_AttributeNameHTML::RZDTDElement_AttributeNameHTML() : RZDTDElement("AttributeName") {}

RZDTDParsedElement* RZDTDElement_AttributeNameHTML::Parse(const std::string& text,
                                                          RZDTDParsedElement* parent,
                                                          RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    if (c >= text.size() || !IsLetter(text[c])) return nullptr;
    std::size_t end = kNameCharacters.FirstNotIn(text, c);
    // A name that runs to the end of the text gives no match. For "id=x" at 0, the scan stops at
    // "=", so the node ends at 2.
    if (end == std::string::npos) return nullptr;
    return work.Keep(AddNode(work.get(), stack, end, 0));
}

RZDTDElement_AttributeValueHTML::RZDTDElement_AttributeValueHTML()
    : RZDTDElement("AttributeValue") {}

RZDTDParsedElement* RZDTDElement_AttributeValueHTML::Parse(const std::string& text,
                                                           RZDTDParsedElement* parent,
                                                           RZDTDStack& stack) {
    zorbel::WorkNode work(*this, parent, stack, 0);
    std::uint64_t c = work->current;
    std::size_t at = SkipWhitespace(text, c);
    if (at >= text.size() || text[at] != '=') return nullptr;
    at = SkipWhitespace(text, at + 1);
    if (at >= text.size()) return nullptr;

    std::size_t end;
    if (text[at] == '"' || text[at] == '\'') {
        // For x="a b"> with the cursor at 1, at is 2 and close is 6, so end is 7. An unclosed
        // quote gives no match.
        std::size_t close = text.find(text[at], at + 1);
        if (close == std::string::npos) return nullptr;
        end = close + 1;
    } else {
        // The first character belongs to the value even when it is a ">".
        std::size_t stop = kUnquotedValueStops.FirstIn(text, at + 1);
        // For x=ab> the value starts at 2 and stops at ">" (4), so end is 4. With no stop byte,
        // the value runs to the end of the text.
        end = stop == std::string::npos ? text.size() : stop;
    }
    return work.Keep(AddNode(work.get(), stack, end, 0));
}
