// The productions of the CSS grammar: a style sheet, on its own or as the body of
// a style element, split into selector texts, braces, property names, colons,
// values, commas, terminators, nested rule sets (as in @media), whitespace and
// comments. Values are not checked here; the catalogue tests them later.
//
// Conventions of this file:
//  - One class per production; the grammar holds each under the name it gives itself
//    ("DocumentCSS" and "whitespacecss" are named by the grammar).
//  - A production reads from the cursor c of the node it is called with; at or past
//    the end of the text nothing matches.
//  - A leaf makes one node from c, attaches it in mode 0 (moving the cursor to the
//    node's end) and returns the node it was called with; no match returns null and
//    changes nothing (the comment production alone leaves an error text behind).
//  - A container ("DocumentCSS", "selectorset", "definitions", "valueset",
//    "whitespacecss") is a node of no text of its own at c; its sub-productions,
//    looked up by name in the container's grammar, attach to it; it is attached only
//    when its cursor moved, and freed with everything in it otherwise.
//  - Positions are byte offsets into the whole text; structural faults stop the parse
//    with RZException1I (positioned) or RZException.
#pragma once

#include <memory>
#include <string>

#include "grammar/text_only.h"

// The whole sheet: whitespace and rule sets, alternating, until neither matches.
class RZDTDElement_DocumentCSS : public RZDTDElement {
  public:
    explicit RZDTDElement_DocumentCSS(std::string name);
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new RZCSSDocument of the sheet. Called on a root (a sheet parsed on its own)
    // it builds from the sheet's container below the root, so the sheet is not empty.
    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
};

// A sequence of rule sets; a rule set whose body starts with a rule set nests one.
class RZDTDElement_AtSelectorsCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_AtSelectorsCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // Adds the rule blocks to cssParent; returns null.
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

class RZDTDElement_SelectorsCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_SelectorsCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new selector (an @media block for a text that begins with "@media") that the
    // caller owns, or null for an empty selector text.
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

class RZDTDElement_StartDefinitionCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_StartDefinitionCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

class RZDTDElement_DefinitionsCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_DefinitionsCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // Adds each declaration that has values to the selector cssParent; returns null.
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

class RZDTDElement_EndDefinitionCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_EndDefinitionCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

class RZDTDElement_PropertyCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_PropertyCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new property of the node's text, without catalogue, owned by the caller.
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

class RZDTDElement_PropertyAssignCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_PropertyAssignCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

class RZDTDElement_ValueSetCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_ValueSetCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // Appends the values to the property cssParent: one blank between two values,
    // ", " for a comma. Returns null.
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

class RZDTDElement_ValueCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_ValueCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

class RZDTDElement_ValueORCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_ValueORCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

class RZDTDElement_ValueTerminatorCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_ValueTerminatorCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// Whitespace, comments and the HTML comment marks that may wrap a style sheet.
class RZDTDElement_WhitespaceCSS : public RZDTDElement_TextOnly {
  public:
    explicit RZDTDElement_WhitespaceCSS(std::string name);
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // Adds the comments to cssParent; returns null.
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

class RZDTDElement_WhitespaceExtCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_WhitespaceExtCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

class RZDTDElement_CommentCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_CommentCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // Adds the comment without "/*" and "*/" to cssParent; never throws (a comment
    // that cannot be built is left out). Returns null.
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* cssParent) override;
};

// Registered in the grammar but never matches and never called.
class RZDTDElement_StyledefinitionCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_StyledefinitionCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// "}" after any text; registered in the grammar, called by no production.
class RZDTDElement_EndElementCSS : public RZDTDElement_TextOnly {
  public:
    RZDTDElement_EndElementCSS();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};
