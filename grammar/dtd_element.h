// RZDTDElement, the base of every production. A production recognises one
// construct at the cursor of the node it is called under and records it as
// parse nodes, made and attached only through the node operations below.
//
// The parse contract every Parse override keeps:
//  - text is the whole document, never copied; positions are byte offsets.
//  - Called without a parent (only the root production is) it makes a root with
//    StartNode and matches at offset 0; the caller then owns that root.
//  - On a match it attaches its nodes (moving the parent's cursor) and returns the
//    node to continue from; on no match it returns null and leaves tree and
//    cursors as they were (nodes not yet attached are freed by their unique_ptr).
//  - A fault that stops the parse is thrown as RZException1I (with its position)
//    or RZException.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "grammar/parsed_element.h"

class RZDTD;
class RZXMLComplexElement;
class RZCSSElement;
using RZDTDStack = std::deque<RZDTD*>;

class RZDTDElement {
  public:
    explicit RZDTDElement(std::string name);
    RZDTDElement(const RZDTDElement&) = delete;
    RZDTDElement& operator=(const RZDTDElement&) = delete;

    virtual bool IsOptionalEndTag(std::string_view tag);
    virtual bool IsVoidTag(std::string_view tag);
    virtual RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                                      RZDTDStack& stack) = 0;
    virtual ~RZDTDElement();
    // A new object-model element for the node, owned by the caller, or null.
    virtual std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                             const RZDTDParsedElement* node);
    // Adds CSS objects for the node to cssParent (which then owns them); returns
    // the object made for the node, or null.
    virtual RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                                   RZCSSElement* cssParent);

    // Node operations.
    // With a parent: the parent. Without: a new root for this production, which
    // the caller owns.
    RZDTDParsedElement* StartNode(RZDTDParsedElement* parent, const RZDTDStack& stack,
                                  std::int32_t mode);
    // A node of this production starting at the parent's cursor, not yet attached.
    std::unique_ptr<RZDTDParsedElement> NewNode(RZDTDParsedElement* parent, const RZDTDStack& stack,
                                                std::uint64_t end);
    // Appends the node to its parent and moves the parent's cursor to end. mode > 0
    // opens an element (returns the node), 0 returns the parent, < 0 closes the
    // parent (returns the grandparent). A node without parent is handed back.
    RZDTDParsedElement* AttachNode(std::unique_ptr<RZDTDParsedElement> node, std::uint64_t end,
                                   std::int32_t mode);
    RZDTDParsedElement* AddNode(RZDTDParsedElement* parent, const RZDTDStack& stack,
                                std::uint64_t end, std::int32_t mode);
    // Closes `open` without an end tag in the text: an empty node marked with the
    // closed tag; `open`'s and its parent's cursors go to position.
    RZDTDParsedElement* CloseImplicitly(RZDTDParsedElement* open, const RZDTDStack& stack,
                                        std::uint64_t position, const zorbel::NodeText& tag);
    static bool ContainsLetter(std::string_view text);

    // Fixed at construction: every node of the production is named by its lasting
    // copy.
    const std::string name;

  private:
    const std::string& lastingName;
};
