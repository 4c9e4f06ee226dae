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
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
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

std::unique_ptr<RZXMLComplexElement> BuildChild(const std::string& text,
                                                const RZDTDParsedElement* child,
                                                const std::string& production) {
    RZDTDElement* p = child->grammar ? child->grammar->Find(production) : nullptr;
    return p ? p->BuildObject(text, child) : nullptr;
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

bool IsWhitespace(const std::string& kind) { return kind == "WS" || kind == "S"; }

std::unique_ptr<RZHTML_text2> TextOf(const std::string& text, const RZDTDParsedElement* node,
                                     bool keepWhitespace) {
    auto t = std::make_unique<RZHTML_text2>();
    t->SetTextFromParse(text, node, keepWhitespace);
    return t;
}

}  // namespace

// --- documents ----------------------------------------------------------------

std::unique_ptr<RZXMLComplexElement> RZDTDElement_DocumentHTML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        auto document = std::make_unique<RZHTML_Document2>();
        const auto& children = node->children;
        std::size_t i = 0;
        for (; i < children.size(); ++i) {
            const RZDTDParsedElement* child = children[i].get();
            if (IsWhitespace(child->name)) continue;
            if (child->name != "Comment" && child->name != "ProcInst") break;
            document->AppendChild(BuildChild(text, child, child->name));
        }
        // Exactly one doctype, after the leading comments: the parsed one when it
        // comes next, else one of the default kind.
        auto* doctype = document->AppendNew<RZHTML_Doctype2>();
        if (i < children.size() && children[i]->name == "Doctype") {
            doctype->SetFromParse(text, children[i].get());
            ++i;
        }
        for (; i < children.size(); ++i) {
            const RZDTDParsedElement* child = children[i].get();
            const std::string& kind = child->name;
            if (kind == "Element" || kind == "Comment" || kind == "ProcInst" || kind == "CSSstyle")
                document->AppendChild(BuildChild(text, child, kind));
        }
        return document;
    });
}

std::unique_ptr<RZXMLComplexElement> RZDTDElement_DocumentXML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        auto document = std::make_unique<RZXML_Document2>();
        for (const auto& child : node->children) {
            const std::string& kind = child->name;
            if (kind == "Element" || kind == "ProcInst" || kind == "Comment")
                document->AppendChild(BuildChild(text, child.get(), kind));
        }
        return document;
    });
}

// --- elements -----------------------------------------------------------------

std::unique_ptr<RZXMLComplexElement> RZDTDElement_ElementXML::NewElement(
    const std::string& elementName) const {
    // Looked up as written: a tag in capitals is no tag of the table and becomes a
    // generic element that keeps its spelling.
    auto factory = tagFactories.find(elementName);
    if (factory != tagFactories.end())
        if (auto element = factory->second(elementName)) return element;
    return std::make_unique<RZXMLGenericElement>(elementName);
}

std::unique_ptr<RZXMLComplexElement> RZDTDElement_ElementXML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    // An element being filled: its parse node, the next child to read, and whether
    // its start tag has ended yet.
    struct Open {
        RZXMLComplexElement* element;
        const RZDTDParsedElement* node;
        std::size_t next;
        bool inStartTag;
    };
    std::vector<Open> open;
    std::unique_ptr<RZXMLComplexElement> top;
    const RZDTD* elementGrammar = nullptr;
    RZDTDElement* elementProduction = nullptr;
    try {
        top = NewElement(node->NameText(text));
        open.push_back({top.get(), node, 0, true});
        while (!open.empty()) {
            Open& o = open.back();
            if (o.next >= o.node->children.size()) {
                open.pop_back();
                continue;
            }
            const RZDTDParsedElement* child = o.node->children[o.next++].get();
            RZXMLComplexElement* element = o.element;
            const std::string& kind = child->name;
            if (IsWhitespace(kind)) {
                if (!o.inStartTag && element->mayContainText)
                    element->AppendChild(TextOf(text, child, element->keepWhitespace));
            } else if (kind == "T") {
                AppendText(text, o.node, element, child, o.inStartTag);
            } else if (kind == "Element") {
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
                }
                RZDTDElement* production = elementProduction;
                if (auto* markup = dynamic_cast<RZDTDElement_ElementXML*>(production)) {
                    RZXMLComplexElement* inner =
                        element->AppendChild(markup->NewElement(child->NameText(text)));
                    open.push_back({inner, child, 0, true});
                } else if (production) {
                    element->AppendChild(production->BuildObject(text, child));
                }
            } else if (kind == "TagClose") {
                o.inStartTag = false;
                if (child->openMark == -1) {
                    // "/>", or the ">" of a void element: no content follows.
                    element->SetEmptyElement(true);
                    open.pop_back();
                }
            } else if (kind == "Attribute") {
                try {
                    element->SetAttributeFromParse(text, child);
                } catch (...) {
                    // A malformed or repeated attribute is left out; the element stays.
                }
            } else if (kind == "Comment" || kind == "ProcInst" || kind == "JSscript" ||
                       kind == "DocumentCSS") {
                element->AppendChild(BuildChild(text, child, kind));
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

void RZDTDElement_ElementXML::AppendText(const std::string& text, const RZDTDParsedElement* node,
                                         RZXMLComplexElement* element,
                                         const RZDTDParsedElement* child, bool inStartTag) {
    auto message = [&] { return "Element <" + element->name + "> can't contain plain text "; };
    if (inStartTag) throw RZException(message() + std::to_string(node->mode));
    auto t = TextOf(text, child, false);
    if (!element->mayContainText) {
        // XML has no place for such text; an HTML page keeps it and shows where it is.
        if (node->mode == 0) throw RZException(message() + std::to_string(node->mode));
        // The error text on the parse node is what the annotated view marks.
        std::string error = message();
        t->SetError(error);
        const_cast<RZDTDParsedElement*>(node)->error = std::move(error);
    }
    element->AppendChild(std::move(t));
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
