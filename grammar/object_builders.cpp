// The markup side of the builders: a parse tree of an HTML or XML document becomes
// its element tree. Each BuildObject returns a new tree that the caller owns.
//
// Conventions of this file:
//  - A child node is built through the production of the given name in the grammar
//    that made the child; a missing production or a missing result adds nothing.
//  - A builder that fails writes the message to standard output, frees what it had
//    built and throws RZException with the same message ("an unknown exception was
//    caught." for anything that is not an RZException), so each enclosing builder
//    reports the failure once more on its way out.
//  - Elements nested in elements are built from a work list, not by calls that
//    follow the nesting, so a document of any depth builds in constant stack.
//  - The only thing a builder changes in the tree is the error text of an element
//    that holds text where it may not (the annotated view shows it).
//  - Built for the checker (RZBuildObjectUnkept), the same steps run, but each
//    element is freed as soon as it is complete instead of joining the model.
#include "grammar/object_builders.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/exception.h"
#include "grammar/css_productions.h"
#include "grammar/document_productions.h"
#include "grammar/dtd.h"
#include "grammar/element_productions.h"
#include "grammar/markup_productions.h"
#include "model/html/doctype.h"
#include "model/html/document.h"
#include "model/html/handler.h"
#include "model/html/text.h"
#include "model/xml/document.h"

namespace {

const std::string kUnknownFailure = "an unknown exception was caught.";

// Whether a builder keeps what it builds (the object model it returns) or frees
// each element as soon as it is complete (RZBuildObjectUnkept). Both run the same
// steps in the same order; only where a finished element goes differs.
enum class Kept { Model, Nothing };

std::unique_ptr<RZXMLComplexElement> BuildElements(const RZDTDElement_ElementXML& production,
                                                   const std::string& text,
                                                   const RZDTDParsedElement* node, Kept kept);
std::unique_ptr<RZXMLComplexElement> BuildHTMLDocument(const std::string& text,
                                                       const RZDTDParsedElement* node, Kept kept);
std::unique_ptr<RZXMLComplexElement> BuildXMLDocument(const std::string& text,
                                                      const RZDTDParsedElement* node, Kept kept);

// The element and style sheet builders are entered directly, so the way of keeping
// reaches what they build; every other builder builds leaves.
std::unique_ptr<RZXMLComplexElement> BuildWith(RZDTDElement* production, const std::string& text,
                                               const RZDTDParsedElement* node, Kept kept) {
    if (kept == Kept::Nothing) {
        if (auto* markup = dynamic_cast<RZDTDElement_ElementXML*>(production))
            return BuildElements(*markup, text, node, kept);
        if (dynamic_cast<RZDTDElement_DocumentCSS*>(production))
            return RZBuildStyleSheet(*production, text, node, false);
    }
    return production->BuildObject(text, node);
}

std::unique_ptr<RZXMLComplexElement> BuildChild(const std::string& text,
                                                const RZDTDParsedElement* child,
                                                std::string_view production, Kept kept) {
    RZDTDElement* p = child->grammar ? child->grammar->Find(production) : nullptr;
    return p ? BuildWith(p, text, child, kept) : nullptr;
}

// A complete child goes into the model, or is freed at once.
void Place(RZXMLComplexElement* parent, std::unique_ptr<RZXMLComplexElement> child, Kept kept) {
    if (kept == Kept::Model) parent->AppendChild(std::move(child));
}

// Runs a builder under the failure rule of this file: the message goes to standard
// output (after `prefix`), whatever was built is freed with the builder's locals,
// and the failure goes on as RZException.
template <class Build>
std::unique_ptr<RZXMLComplexElement> Guarded(const char* prefix, Build build) {
    try {
        return build();
    } catch (const RZException& e) {
        std::cout << prefix << e.what() << '\n';
        throw RZException(e.what());
    } catch (...) {
        throw RZException(kUnknownFailure);
    }
}

bool IsWhitespace(std::string_view kind) { return kind == "WS" || kind == "S"; }

// The child nodes the element builder tells apart. The length of the production
// name picks the candidates, so most nodes are told by one short comparison.
enum class Child { Whitespace, Text, Element, TagClose, Attribute, Leaf, Other };

Child KindOf(std::string_view name) {
    switch (name.size()) {
        case 1:
            return name[0] == 'S' ? Child::Whitespace : name[0] == 'T' ? Child::Text : Child::Other;
        case 2:
            return name == "WS" ? Child::Whitespace : Child::Other;
        case 7:
            return name == "Element"   ? Child::Element
                   : name == "Comment" ? Child::Leaf
                                       : Child::Other;
        case 8:
            return name == "TagClose"                         ? Child::TagClose
                   : name == "ProcInst" || name == "JSscript" ? Child::Leaf
                                                              : Child::Other;
        case 9:
            return name == "Attribute" ? Child::Attribute : Child::Other;
        case 11:
            return name == "DocumentCSS" ? Child::Leaf : Child::Other;
        default:
            return Child::Other;
    }
}

// Makes a text node, lets `fill` give it its text, and places it in parent. When
// nothing is kept the node is complete once filled and lives no longer than that.
template <class Fill>
void PlaceText(RZXMLComplexElement* parent, Kept kept, Fill fill) {
    if (kept == Kept::Model) {
        auto t = std::make_unique<RZHTML_text2>();
        fill(*t);
        parent->AppendChild(std::move(t));
    } else {
        RZHTML_text2 t;
        fill(t);
    }
}

// A text node (production "T") in `element`, whose parse node is `node`.
void AppendPlainText(const std::string& text, const RZDTDParsedElement* node,
                     RZXMLComplexElement* element, const RZDTDParsedElement* child, bool inStartTag,
                     Kept kept) {
    auto message = [&] { return "Element <" + element->name + "> can't contain plain text "; };
    if (inStartTag) throw RZException(message() + std::to_string(node->mode));
    PlaceText(element, kept, [&](RZHTML_text2& t) {
        t.SetTextFromParse(text, child, false);
        if (element->mayContainText) return;
        // XML has no place for such text; an HTML page keeps it and shows where it is.
        if (node->mode == 0) throw RZException(message() + std::to_string(node->mode));
        // The error text on the parse node is what the annotated view marks.
        std::string error = message();
        t.SetError(error);
        const_cast<RZDTDParsedElement*>(node)->error = std::move(error);
    });
}

std::unique_ptr<RZXMLComplexElement> BuildHTMLDocument(const std::string& text,
                                                       const RZDTDParsedElement* node, Kept kept) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        auto document = std::make_unique<RZHTML_Document2>();
        const auto& children = node->children;
        std::size_t i = 0;
        for (; i < children.size(); ++i) {
            const RZDTDParsedElement* child = children[i].get();
            if (IsWhitespace(child->name)) continue;
            if (child->name != "Comment" && child->name != "ProcInst") break;
            Place(document.get(), BuildChild(text, child, child->name, kept), kept);
        }
        // Exactly one doctype, after the leading comments: the parsed one when it
        // comes next, else one of the default kind.
        auto doctype = std::make_unique<RZHTML_Doctype2>();
        if (i < children.size() && children[i]->name == "Doctype") {
            doctype->SetFromParse(text, children[i].get());
            ++i;
        }
        Place(document.get(), std::move(doctype), kept);
        for (; i < children.size(); ++i) {
            const RZDTDParsedElement* child = children[i].get();
            const std::string& kind = child->name;
            if (kind == "Element" || kind == "Comment" || kind == "ProcInst" || kind == "CSSstyle")
                Place(document.get(), BuildChild(text, child, kind, kept), kept);
        }
        return document;
    });
}

std::unique_ptr<RZXMLComplexElement> BuildXMLDocument(const std::string& text,
                                                      const RZDTDParsedElement* node, Kept kept) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        auto document = std::make_unique<RZXML_Document2>();
        for (const auto& child : node->children) {
            const std::string& kind = child->name;
            if (kind == "Element" || kind == "ProcInst" || kind == "Comment")
                Place(document.get(), BuildChild(text, child.get(), kind, kept), kept);
        }
        return document;
    });
}

std::unique_ptr<RZXMLComplexElement> BuildElements(const RZDTDElement_ElementXML& production,
                                                   const std::string& text,
                                                   const RZDTDParsedElement* node, Kept kept) {
    // An element being filled: its parse node, the next child to read, and whether
    // its start tag has ended yet. When nothing is kept, the entry owns the element,
    // which dies with the entry once it is complete.
    struct Open {
        RZXMLComplexElement* element;
        const RZDTDParsedElement* node;
        std::size_t next;
        bool inStartTag;
        std::unique_ptr<RZXMLComplexElement> unkept;
    };
    std::vector<Open> open;
    std::unique_ptr<RZXMLComplexElement> top;
    const RZDTD* elementGrammar = nullptr;
    RZDTDElement* elementProduction = nullptr;
    RZDTDElement_ElementXML* elementMarkup = nullptr;
    try {
        top = production.NewElement(node->NameText(text));
        open.push_back({top.get(), node, 0, true, nullptr});
        while (!open.empty()) {
            Open& o = open.back();
            if (o.next >= o.node->children.size()) {
                open.pop_back();
                continue;
            }
            const RZDTDParsedElement* child = o.node->children[o.next++].get();
            RZXMLComplexElement* element = o.element;
            const Child kind = KindOf(child->name);
            if (kind == Child::Whitespace) {
                if (!o.inStartTag && element->mayContainText)
                    PlaceText(element, kept, [&](RZHTML_text2& t) {
                        t.SetTextFromParse(text, child, element->keepWhitespace);
                    });
            } else if (kind == Child::Text) {
                AppendPlainText(text, o.node, element, child, o.inStartTag, kept);
            } else if (kind == Child::Element) {
                if (child->openMark == -1) {
                    // The element's own end tag, or the node of an implicit close.
                    open.pop_back();
                    continue;
                }
                // Every element of a document comes from the same grammar; look its
                // production up once.
                if (child->grammar != elementGrammar) {
                    elementGrammar = child->grammar;
                    elementProduction = elementGrammar ? elementGrammar->Find("Element") : nullptr;
                    elementMarkup = dynamic_cast<RZDTDElement_ElementXML*>(elementProduction);
                }
                if (elementMarkup) {
                    std::unique_ptr<RZXMLComplexElement> inner =
                        elementMarkup->NewElement(child->NameText(text));
                    RZXMLComplexElement* raw = inner.get();
                    if (kept == Kept::Model) {
                        element->AppendChild(std::move(inner));
                    } else {
                        raw->parent = element;
                    }
                    open.push_back({raw, child, 0, true, std::move(inner)});
                } else if (elementProduction) {
                    Place(element, elementProduction->BuildObject(text, child), kept);
                }
            } else if (kind == Child::TagClose) {
                o.inStartTag = false;
                if (child->openMark == -1) {
                    // "/>", or the ">" of a void element: no content follows.
                    element->SetEmptyElement(true);
                    open.pop_back();
                }
            } else if (kind == Child::Attribute) {
                try {
                    element->SetAttributeFromParse(text, child);
                } catch (...) {
                    // A malformed or repeated attribute is left out; the element stays.
                }
            } else if (kind == Child::Leaf) {
                Place(element, BuildChild(text, child, child->name, kept), kept);
            }
        }
    } catch (const RZException& e) {
        // Every element still open stands for one builder of the nesting that the
        // failure passes on its way out; each reports it.
        for (std::size_t n = std::max<std::size_t>(open.size(), 1); n > 0; --n)
            std::cout << "XXXXXXX" << e.what() << '\n';
        throw RZException(e.what());
    } catch (...) {
        for (std::size_t n = open.size(); n > 1; --n)
            std::cout << "XXXXXXX" << kUnknownFailure << '\n';
        throw RZException(kUnknownFailure);
    }
    return top;
}

}  // namespace

bool RZBuildObjectUnkept(RZDTDElement& root, const std::string& text,
                         const RZDTDParsedElement* node) {
    std::unique_ptr<RZXMLComplexElement> model;
    if (dynamic_cast<RZDTDElement_DocumentHTML*>(&root))
        model = BuildHTMLDocument(text, node, Kept::Nothing);
    else if (dynamic_cast<RZDTDElement_DocumentXML*>(&root))
        model = BuildXMLDocument(text, node, Kept::Nothing);
    else
        model = BuildWith(&root, text, node, Kept::Nothing);
    return model != nullptr;
}

// --- documents ----------------------------------------------------------------

std::unique_ptr<RZXMLComplexElement> RZDTDElement_DocumentHTML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return BuildHTMLDocument(text, node, Kept::Model);
}

std::unique_ptr<RZXMLComplexElement> RZDTDElement_DocumentXML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return BuildXMLDocument(text, node, Kept::Model);
}

// --- elements -----------------------------------------------------------------

std::unique_ptr<RZXMLComplexElement> RZDTDElement_ElementXML::NewElement(
    const std::string& elementName) const {
    // Looked up as written: a tag in capitals is no tag of the table and becomes a
    // generic element that keeps its spelling.
    if (const RZHTMLElementFactory* factory = factoryIndex.Find(elementName))
        if (auto element = (*factory)(elementName)) return element;
    return std::make_unique<RZXMLGenericElement>(elementName);
}

std::unique_ptr<RZXMLComplexElement> RZDTDElement_ElementXML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return BuildElements(*this, text, node, Kept::Model);
}

void RZDTDElement_ElementXML::AppendText(const std::string& text, const RZDTDParsedElement* node,
                                         RZXMLComplexElement* element,
                                         const RZDTDParsedElement* child, bool inStartTag) {
    AppendPlainText(text, node, element, child, inStartTag, Kept::Model);
}

// --- leaves -------------------------------------------------------------------

std::unique_ptr<RZXMLComplexElement> RZDTDElement_CommentXML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        auto comment = std::make_unique<RZXML_Comment2>();
        comment->SetFromParse(text, node);
        return comment;
    });
}

std::unique_ptr<RZXMLComplexElement> RZDTDElement_ProcInstXML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        auto instruction = std::make_unique<RZXML_ProcInst2>(std::string());
        instruction->SetFromParse(text, node);
        return instruction;
    });
}

std::unique_ptr<RZXMLComplexElement> RZDTDElement_JSscriptHTML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        return std::make_unique<RZJavaScriptHandler>(node->CopyText(text));
    });
}

std::unique_ptr<RZXMLComplexElement> RZDTDElement_CSSstyleHTML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        return std::make_unique<RZCSSHandler>(node->CopyText(text));
    });
}
