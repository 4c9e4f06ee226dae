/*
 * Builds each grammar by filling its production table in its constructor, and assembles registries
 * from freshly made grammars. Productions go in through Put, which replaces any production already
 * under the key. HTML and XML add their own Document and Element productions, and HTML also its
 * Doctype, before the shared markup set from PutMarkup. Each registry kind gets its own grammar
 * object, so no grammar is shared between kinds and each one is freed once by its registry.
 */
#include "grammar/dtd_grammars.h"

#include <string>
#include <utility>

#include "grammar/attribute_productions.h"
#include "grammar/css_productions.h"
#include "grammar/document_productions.h"
#include "grammar/element_productions.h"
#include "grammar/js_productions.h"
#include "grammar/markup_productions.h"

namespace {

// Registers the production under a key of the grammar's choosing; a node's name is
// the production's own name, so the key may differ ("Error" holds a "T").
template <class Production, class... Args>
void Put(RZDTD& grammar, const std::string& key, Args&&... args) {
    // Assigning through operator[] frees any production already under the key; unlike RZDTD::Add,
    // the key need not be the production's name.
    grammar.productions[key] = std::make_unique<Production>(std::forward<Args>(args)...);
}

// What HTML and XML share: whitespace, text, tags, attributes, script and style
// bodies, comments and processing instructions.
void PutMarkup(RZDTD& g) {
    Put<RZDTDElement_ProcInstXML>(g, "ProcInst");
    Put<RZDTDElement_CommentXML>(g, "Comment");
    Put<RZDTDElement_WhitespaceHTML>(g, "S");
    Put<RZDTDElement_Whitespace20HTML>(g, "WS");
    Put<RZDTDElement_TextHTML>(g, "T");
    Put<RZDTDElement_TextHTML>(g, "Error");
    Put<RZDTDElement_TagCloseHTML>(g, "TagClose");
    Put<RZDTDElement_AttributeHTML>(g, "Attribute");
    Put<RZDTDElement_AttributeNameHTML>(g, "AttributeName");
    Put<RZDTDElement_AttributeValueHTML>(g, "AttributeValue");
    Put<RZDTDElement_JSscriptHTML>(g, "JSscript");
    Put<RZDTDElement_CSSstyleHTML>(g, "CSSstyle");
}

}  // namespace

RZDTD_HTML::RZDTD_HTML() {
    name = "HTML";
    rootName = "Document";
    Put<RZDTDElement_DocumentHTML>(*this, "Document");
    Put<RZDTDElement_ElementHTML>(*this, "Element");
    Put<RZDTDElement_DoctypeHTML>(*this, "Doctype");
    PutMarkup(*this);
}

RZDTD_XML::RZDTD_XML() {
    name = "XML";
    rootName = "Document";
    Put<RZDTDElement_DocumentXML>(*this, "Document");
    Put<RZDTDElement_ElementXML>(*this, "Element");
    PutMarkup(*this);
}

RZDTD_CSS::RZDTD_CSS() {
    name = "CSS";
    rootName = "DocumentCSS";
    // The string after the key is forwarded to the production's constructor.
    Put<RZDTDElement_DocumentCSS>(*this, "DocumentCSS", "DocumentCSS");
    Put<RZDTDElement_WhitespaceCSS>(*this, "whitespacecss", "whitespacecss");
    Put<RZDTDElement_WhitespaceHTML>(*this, "S");
    Put<RZDTDElement_WhitespaceExtCSS>(*this, "whitespaceextcss");
    Put<RZDTDElement_StyledefinitionCSS>(*this, "styledefinition");
    Put<RZDTDElement_CommentCSS>(*this, "comment");
    Put<RZDTDElement_AtSelectorsCSS>(*this, "selectorset");
    Put<RZDTDElement_SelectorsCSS>(*this, "selectors");
    Put<RZDTDElement_DefinitionsCSS>(*this, "definitions");
    Put<RZDTDElement_StartDefinitionCSS>(*this, "startdefinition");
    Put<RZDTDElement_EndDefinitionCSS>(*this, "enddefinition");
    Put<RZDTDElement_PropertyCSS>(*this, "property");
    Put<RZDTDElement_ValueCSS>(*this, "value");
    Put<RZDTDElement_ValueSetCSS>(*this, "valueset");
    Put<RZDTDElement_ValueORCSS>(*this, "valueor");
    Put<RZDTDElement_PropertyAssignCSS>(*this, "propertyassign");
    Put<RZDTDElement_ValueTerminatorCSS>(*this, "valueterminator");
    Put<RZDTDElement_EndElementCSS>(*this, "endelement");
}

RZDTD_JS::RZDTD_JS() {
    name = "JavaScript";
    rootName = "Document";
    Put<RZDTDElement_DocumentJS>(*this, "Document");
}

RZDTD_Text::RZDTD_Text() {
    // name is never set and stays empty, so messages that show the grammar name show nothing for
    // plain text.
    rootName = "Document";
    Put<RZDTDElement_DocumentText>(*this, "Document");
    Put<RZDTDElement_WhitespaceText>(*this, "S");
    Put<RZDTDElement_TextText>(*this, "T", "T");
}

namespace zorbel {

void PutDTD(RZDTDRegistry& registry, const std::string& kind, std::unique_ptr<RZDTD> grammar) {
    // The slot is made before the grammar changes hands, so a failing insertion
    // leaves the grammar with its unique_ptr.
    RZDTD*& slot = registry.emplace(kind, nullptr).first->second;
    // A grammar already under the kind is freed here; in a new slot the pointer is null and delete
    // does nothing.
    delete slot;
    // From here the registry owns the grammar and frees it in its destructor or in
    // RZDeleteDTDRegistry.
    slot = grammar.release();
}

std::unique_ptr<RZDTDRegistry> NewMarkupDTDRegistry() {
    auto registry = std::make_unique<RZDTDRegistry>();
    PutDTD(*registry, "HTMLdocument", std::make_unique<RZDTD_HTML>());
    PutDTD(*registry, "XMLdocument", std::make_unique<RZDTD_XML>());
    // SVG and X3D each get their own XML grammar object, since every slot is deleted separately.
    PutDTD(*registry, "SVGdocument", std::make_unique<RZDTD_XML>());
    PutDTD(*registry, "X3Ddocument", std::make_unique<RZDTD_XML>());
    PutDTD(*registry, "JSdocument", std::make_unique<RZDTD_JS>());
    PutDTD(*registry, "CSSdocument", std::make_unique<RZDTD_CSS>());
    return registry;
}

std::unique_ptr<RZDTDRegistry> NewDTDRegistry() {
    auto registry = NewMarkupDTDRegistry();
    // Added after the markup kinds; putting a kind twice would free and replace its grammar.
    PutDTD(*registry, "Textdocument", std::make_unique<RZDTD_Text>());
    return registry;
}

}  // namespace zorbel
