// The five grammars of the system, each built complete by its constructor: HTML,
// XML (also used for SVG and X3D), CSS, JavaScript and plain text. A grammar owns
// its productions; a registry owns its grammars (dtd.h). zorbel::NewDTDRegistry makes
// the registry with every document kind the checker knows.
#pragma once

#include <memory>

#include "grammar/dtd.h"

// "HTML", root "Document": markup with the HTML element production (tag table,
// optional end tags, void tags) and the doctype.
class RZDTD_HTML : public RZDTD {
  public:
    RZDTD_HTML();
};

// "XML", root "Document": the markup productions without doctype and without
// any HTML tag knowledge.
class RZDTD_XML : public RZDTD {
  public:
    RZDTD_XML();
};

// "CSS", root "DocumentCSS": style sheets, on their own or inside a style element.
class RZDTD_CSS : public RZDTD {
  public:
    RZDTD_CSS();
};

// "JavaScript", root "Document": parses nothing; it only stands on the grammar
// stack while a script body is cut out.
class RZDTD_JS : public RZDTD {
  public:
    RZDTD_JS();
};

// Plain text (empty name), root "Document": words and whitespace.
class RZDTD_Text : public RZDTD {
  public:
    RZDTD_Text();
};

namespace zorbel {

// A registry with a fresh grammar under each of the seven document kinds:
// "HTMLdocument", "XMLdocument", "SVGdocument", "X3Ddocument" (three separate XML
// grammars), "JSdocument", "CSSdocument" and "Textdocument".
std::unique_ptr<RZDTDRegistry> NewDTDRegistry();

// The same without "Textdocument": what an HTML page with its script and style
// bodies (and the XML dialects) needs.
std::unique_ptr<RZDTDRegistry> NewMarkupDTDRegistry();

// Puts the grammar under the kind, freeing a grammar that stood there before.
void PutDTD(RZDTDRegistry& registry, const std::string& kind, std::unique_ptr<RZDTD> grammar);

}  // namespace zorbel
