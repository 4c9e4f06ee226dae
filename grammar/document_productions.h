// The document productions, the root productions of the markup grammars: loops
// that try the grammar's productions at the cursor until the text is used up or
// nothing matches. The grammar that registers a production owns it.
//
// Conventions of this file:
//  - Called without a parent (as the parse drivers do) a document production makes
//    the root and returns it; the caller owns it. Called with a parent it parses
//    under that node and returns it.
//  - Sub-productions are looked up by name in the grammar of the root.
//  - The loop continues from whatever node the last production returned, so the
//    nesting of elements never turns into nesting of calls: a document of any depth
//    parses in a flat loop.
//  - One line index and one set of search results serve the whole loop
//    (zorbel::ParseContext); parse errors name the line and the text's length.
#pragma once

#include <memory>
#include <string>

#include "grammar/dtd_element.h"

// "Document" of HTML: the root has mode 1; after the start tag of a script or style
// element the next step first tries the script or style body. A step where nothing
// matches before the end of the text throws RZException1I at the step's start.
class RZDTDElement_DocumentHTML : public RZDTDElement {
  public:
    RZDTDElement_DocumentHTML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new RZHTML_Document2 "HTMLDocument": the leading comments and processing
    // instructions, exactly one doctype (the parsed one when it comes next, else a
    // default one), then the elements, comments, processing instructions and style
    // sheets; text outside every element is dropped.
    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
};

// "Document" of XML: text left that nothing matches throws RZException (no position).
class RZDTDElement_DocumentXML : public RZDTDElement {
  public:
    RZDTDElement_DocumentXML();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
    // A new RZXML_Document2 with the elements, processing instructions and comments.
    std::unique_ptr<RZXMLComplexElement> BuildObject(const std::string& text,
                                                     const RZDTDParsedElement* node) override;
};

// "Document" of plain text: words and whitespace; never fails, and leaves a final
// run of whitespace unparsed.
class RZDTDElement_DocumentText : public RZDTDElement {
  public:
    RZDTDElement_DocumentText();
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override;
};
