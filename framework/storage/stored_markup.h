// How the XML file database reads and writes its documents: entities are decoded
// after a load and written again on save, so any value or text survives a round
// trip, and the walks here are loops, so a file nested as deep as the parser
// accepts is decoded, searched and written without deep recursion. The tree stays
// with its owner; these functions only read or change it in place.
#pragma once

#include <string>
#include <string_view>

#include "model/xml/complex_element.h"

namespace zorbel {

// A name as XML 1.0 (section 2.3) allows it: a letter, "_" or ":" first, then
// letters, digits, "-", "." and ":"; bytes from 0x80 up are taken as parts of
// UTF-8 letters.
bool IsXMLName(std::string_view name);

// Line ends made LF (XML 1.0, 2.11), then the five predefined entities and the
// character references (4.1) replaced by their characters; anything else that
// starts with "&", such as an unknown entity or a reference to a character XML
// does not allow, stays as it is.
std::string DecodeStoredText(std::string_view raw);

// Decodes every attribute value and text in the subtree (comments and processing
// instructions get their line ends made LF only).
void DecodeLoadedTree(RZXMLComplexElement& top);

// Appends the markup of node exactly as RZXMLComplexElement::Write would write it,
// except that "&", "<", ">" and '"' of texts are written as entities as well, and
// a tab, line feed or carriage return in an attribute value as a character
// reference (so attribute-value normalisation, XML 1.0 3.3.3, cannot change it).
// A tree without those characters comes out byte for byte as Write gives it.
void WriteStoredMarkup(RZXMLComplexElement& node, std::string& out);

// Whether the node is an element of the document: not a text, a comment or a
// processing instruction (whose node names, "texti", "comment" and "procinst",
// could otherwise match a path or a search).
bool IsElementNode(RZXMLComplexElement& node);

// Every element of that name in the subtree, top included, in document order:
// RZXMLComplexElement::CollectByName with unlimited depth, as a loop, and
// elements only (IsElementNode).
void CollectByNameDeep(RZXMLComplexElement& top, const std::string& name, RZXMLElementList& list);

}  // namespace zorbel
