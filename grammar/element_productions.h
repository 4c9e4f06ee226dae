// The element productions of the markup grammars: the element itself (start tag
// or end tag, with the repairs of elements whose end tag HTML lets one leave out)
// and the tag close of a start tag. The grammar that registers a production owns
// it.
//
// Conventions of this file:
//  - "Element" reads one start tag or one end tag at the cursor of the node it is
//    called under (the open element, or the root). Its sub-productions ("Attribute",
//    "S", "TagClose") are looked up in the grammar at the top of the stack.
//  - A start tag returns the new element while it stays open (its content follows
//    under it), or the node it was opened under once its tag close closed it.
//  - An end tag returns the parent of the element it closes, or the open element
//    itself when the end tag does not fit it (the end tag then becomes a child of
//    that element and the element gets a warning). The returned node's marker
//    records the end tag ("/" + name), or "Error" for a closing tag of a void tag.
//  - A repair closes at most one open element per tag, with a zero-length node at
//    its cursor, and leaves a warning on it. Warnings end with a line feed, carry
//    links to the lines involved, and replace any earlier warning of that node.
//  - A start tag without a tag close does not match but stays in the tree, open.
//  - Positions are byte offsets into the document text; lines come from the parse's
//    line index.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "grammar/dtd_element.h"
#include "grammar/html_tag_table.h"

namespace zorbel {

// " <a href="#aroundlineN">around line N</a>": the link from a message to the line
// anchor of the annotated source.
std::string LineLink(std::int64_t line);

}  // namespace zorbel

// "Element" of XML: no optional end tags, no void tags, so no repairs.
class RZDTDElement_ElementXML : public RZDTDElement {
  public:
    RZDTDElement_ElementXML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // The element of the node's tag with its attributes and content; nested elements
    // are built in the same call (also those of other element productions of this
    // kind), from a work list. Text where the element may hold none fails the build
    // in XML; in HTML it is kept and the element's node gets the error "Element <"
    // name "> can't contain plain text ".
    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
    // A new element of that name: from the tag table's factory when the name (as
    // written, so lower case) has one, else a generic element.
    std::unique_ptr<RZXMLComplexElement> NewElement(const std::string& elementName) const;
    // What NewElement looks a name up in.
    const zorbel::HTMLFactoryIndex& FactoryIndex() const { return factoryIndex; }

    // The element factories by tag name; empty here, so every XML tag becomes a
    // generic element. Fixed when the production is made (factoryIndex refers
    // into it).
    const zorbel::HTMLElementFactories tagFactories;

  protected:
    explicit RZDTDElement_ElementXML(zorbel::HTMLElementFactories factories);

  private:
    zorbel::HTMLFactoryIndex factoryIndex;

    RZDTDParsedElement* StartTag(const std::string& text, RZDTDParsedElement* open,
                                 RZDTDStack& stack);
    RZDTDParsedElement* EndTag(const std::string& text, RZDTDParsedElement* open,
                               RZDTDStack& stack);

    static void AppendText(const std::string& text, const RZDTDParsedElement* node,
                           RZXMLComplexElement* element, const RZDTDParsedElement* child,
                           bool inStartTag);
};

// "Element" of HTML: parses like the XML production, answers the two tag questions
// from the HTML tag sets and has a factory for every tag of the HTML tag table.
class RZDTDElement_ElementHTML : public RZDTDElement_ElementXML {
  public:
    RZDTDElement_ElementHTML();
    bool IsOptionalEndTag(std::string_view tag) override;
    bool IsVoidTag(std::string_view tag) override;

    // The tag sets of html_tag_sets.h, fixed when the production is made; the two
    // questions above are answered from those arrays without making a string.
    const std::set<std::string> optionalEndTags;
    const std::set<std::string> voidTags;
};

// "TagClose": the ">" or "/>" that ends a start tag, read under the element node.
// ">" leaves the element open unless its tag is void; "/>" always closes it.
class RZDTDElement_TagCloseHTML : public RZDTDElement {
  public:
    RZDTDElement_TagCloseHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};
