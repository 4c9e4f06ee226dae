// The leaf productions of the markup grammars (HTML, XML, plain text): whitespace,
// text, doctype, comment, processing instruction, and the bodies of script and
// style elements. The grammar that registers a production owns it.
//
// Conventions of this file:
//  - One production per token; each makes at most one node, named after the
//    production, starting at the cursor of the node it is called under.
//  - On a match the node is attached in mode 0 (the parent's cursor moves to the
//    node's end) and the parent is returned; on no match nothing changes and null
//    is returned. None of them opens or closes an element, and none throws (the
//    style body passes on what the CSS grammar throws).
//  - Positions are byte offsets into the one document text. A run that reaches the
//    end of the text ends one past it (length + 1); readers clamp node texts.
//  - A cursor at or past the end of the text never matches.
#pragma once

#include <memory>
#include <string>

#include "grammar/dtd_element.h"

// "S": a run of blanks, tabs, CR and LF (HTML, XML and CSS).
class RZDTDElement_WhitespaceHTML : public RZDTDElement {
  public:
    RZDTDElement_WhitespaceHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// "WS": a run of blanks only.
class RZDTDElement_Whitespace20HTML : public RZDTDElement {
  public:
    RZDTDElement_Whitespace20HTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// "T": text up to the next whitespace or "<" (HTML and XML; the grammars also
// register a second one under "Error").
class RZDTDElement_TextHTML : public RZDTDElement {
  public:
    RZDTDElement_TextHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// "S" of plain text: a whitespace run that something else follows; a final run
// is left unparsed.
class RZDTDElement_WhitespaceText : public RZDTDElement {
  public:
    RZDTDElement_WhitespaceText();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// Text of plain text: up to the next whitespace. Named by the grammar that makes it.
class RZDTDElement_TextText : public RZDTDElement {
  public:
    explicit RZDTDElement_TextText(std::string name);
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// "Doctype": "<!DOCTYPE " or "<!doctype " through the next ">".
class RZDTDElement_DoctypeHTML : public RZDTDElement {
  public:
    RZDTDElement_DoctypeHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};

// "Comment": "<!--" through "-->", or any other "<!" construct up to the first "-"
// of the next "-->".
class RZDTDElement_CommentXML : public RZDTDElement {
  public:
    RZDTDElement_CommentXML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new RZXML_Comment2 of the comment text.
    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
};

// "ProcInst": "<?" through "?>".
class RZDTDElement_ProcInstXML : public RZDTDElement {
  public:
    RZDTDElement_ProcInstXML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new RZXML_ProcInst2 of the instruction text.
    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
};

// "JSscript": the unparsed body of an open script element, up to (not including)
// the next lower-case "</script>"; the JavaScript grammar stands on the stack
// while it is cut out.
class RZDTDElement_JSscriptHTML : public RZDTDElement {
  public:
    RZDTDElement_JSscriptHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new RZJavaScriptHandler holding the script body.
    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
};

// "CSSstyle": the body of an open style element, parsed by the root production of
// the registry's CSS grammar with that grammar on the stack. Makes no node itself.
class RZDTDElement_CSSstyleHTML : public RZDTDElement {
  public:
    RZDTDElement_CSSstyleHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new RZCSSHandler holding the node's text (no node carries this name).
    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
};
