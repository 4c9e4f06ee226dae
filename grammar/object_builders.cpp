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
//  - Built for the checker (zorbel::BuildObjectUnkept), the same walk runs with the same
//    effects (errors on the parse nodes, lines, failures), but only what decides
//    them is made: no text nodes, no attributes, no element whose class the tag
//    table already tells, no leaf whose object is all it makes.
#include "grammar/object_builders.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/console.h"
#include "core/exception.h"
#include "grammar/css_productions.h"
#include "grammar/document_productions.h"
#include "grammar/dtd.h"
#include "grammar/element_productions.h"
#include "grammar/html_tag_table.h"
#include "grammar/markup_productions.h"
#include "model/html/doctype.h"
#include "model/html/document.h"
#include "model/html/handler.h"
#include "model/html/tags.h"
#include "model/html/text.h"
#include "model/xml/document.h"

namespace {

const std::string kUnknownFailure = "an unknown exception was caught.";

// A build for nothing but its effects (zorbel::BuildObjectUnkept), and what it has
// learnt so far that holds for the rest of it: a style sheet grammar found plain
// (zorbel::SheetBuildsOnlyItself). The document builders take one, or null when they
// keep what they build (the object model they return); both run the same steps in
// the same order.
struct Unkept {
    const RZDTD* plainSheetGrammar = nullptr;
};

// The "Element" production of the grammar the last element came from. Every
// element of a document comes from the same grammar, so it is looked up once.
struct ElementProductionMemo {
    const RZDTD* grammar = nullptr;
    RZDTDElement* production = nullptr;
    RZDTDElement_ElementXML* markup = nullptr;

    void For(const RZDTD* of) {
        if (of == grammar) return;
        grammar = of;
        production = of ? of->Find("Element") : nullptr;
        markup = dynamic_cast<RZDTDElement_ElementXML*>(production);
    }
};

// Called in a handler with `open` elements still open: every one of them stands
// for one builder of the nesting that the failure passes on its way out, and each
// reports it, as a recursive build would. Goes on as RZException.
[[noreturn]] void RethrowFromNesting(std::size_t open) {
    try {
        throw;
    } catch (const RZException& e) {
        for (std::size_t n = std::max<std::size_t>(open, 1); n > 0; --n)
            zorbel::Print("XXXXXXX", zorbel::EscapeControlBytes(e.what()), '\n');
        throw RZException(e.what());
    } catch (...) {
        for (std::size_t n = open; n > 1; --n) zorbel::Print("XXXXXXX", kUnknownFailure, '\n');
        throw RZException(kUnknownFailure);
    }
}

std::unique_ptr<RZXMLComplexElement> BuildElements(const RZDTDElement_ElementXML& production,
                                                   const std::string& text,
                                                   const RZDTDParsedElement* node, Unkept* unkept);
std::unique_ptr<RZXMLComplexElement> BuildHTMLDocument(const std::string& text,
                                                       const RZDTDParsedElement* node,
                                                       Unkept* unkept);
std::unique_ptr<RZXMLComplexElement> BuildXMLDocument(const std::string& text,
                                                      const RZDTDParsedElement* node,
                                                      Unkept* unkept);

// Whether the production is one of the leaf builders whose only effect is the object
// they return (never null): a comment, a processing instruction, a script or a
// style handler holding a copy of its text. Asked of the exact class, since a
// class derived from one may build otherwise.
bool BuildsOnlyItsObject(const RZDTDElement& production) {
    const std::type_info& type = typeid(production);
    return type == typeid(RZDTDElement_CommentXML) || type == typeid(RZDTDElement_ProcInstXML) ||
           type == typeid(RZDTDElement_JSscriptHTML) || type == typeid(RZDTDElement_CSSstyleHTML);
}

// Builds as production's BuildObject does, for nothing but its effects, and returns
// whether BuildObject would have returned an object. The element and style sheet
// builders are entered directly, so that they free what they build as they go; the
// leaves whose object is all they make are not built at all.
bool BuildUnkept(RZDTDElement* production, const std::string& text, const RZDTDParsedElement* node,
                 Unkept& unkept) {
    if (auto* markup = dynamic_cast<RZDTDElement_ElementXML*>(production)) {
        BuildElements(*markup, text, node, &unkept);
        return true;
    }
    if (dynamic_cast<RZDTDElement_DocumentCSS*>(production))
        return zorbel::SheetBuildsOnlyItself(node, &unkept.plainSheetGrammar) ||
               zorbel::BuildStyleSheet(*production, text, node, false) != nullptr;
    if (BuildsOnlyItsObject(*production)) return true;
    return production->BuildObject(text, node) != nullptr;
}

// Kept, the child's object; not kept, null (the child built for its effects only).
std::unique_ptr<RZXMLComplexElement> BuildChild(const std::string& text,
                                                const RZDTDParsedElement* child,
                                                std::string_view production, Unkept* unkept) {
    RZDTDElement* p = child->grammar ? child->grammar->Find(production) : nullptr;
    if (!p) return nullptr;
    if (!unkept) return p->BuildObject(text, child);
    BuildUnkept(p, text, child, *unkept);
    return nullptr;
}

// A complete child goes into the model, or is freed at once.
void Place(RZXMLComplexElement* parent, std::unique_ptr<RZXMLComplexElement> child,
           const Unkept* unkept) {
    if (!unkept) parent->AppendChild(std::move(child));
}

// Runs a builder under the failure rule of this file: the message goes to standard
// output (after `prefix`), whatever was built is freed with the builder's locals,
// and the failure goes on as RZException.
template <class Build>
std::unique_ptr<RZXMLComplexElement> Guarded(const char* prefix, Build build) {
    try {
        return build();
    } catch (const RZException& e) {
        zorbel::Print(prefix, zorbel::EscapeControlBytes(e.what()), '\n');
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

std::string PlainTextMessage(const std::string& elementName) {
    return "Element <" + elementName + "> can't contain plain text ";
}

// What plain text (production "T") in the element named `name`, whose parse node is
// `node`, comes to: in a start tag, or where an XML element holds no text, it fails
// the build; where an HTML element holds none, it carries an error, returned and
// set on the parse node, which is what the annotated view marks; else nothing.
std::string PlainTextError(const std::string& name, bool mayContainText,
                           const RZDTDParsedElement* node, bool inStartTag) {
    if (inStartTag) throw RZException(PlainTextMessage(name) + std::to_string(node->mode));
    if (mayContainText) return {};
    if (node->mode == 0) throw RZException(PlainTextMessage(name) + std::to_string(node->mode));
    std::string error = PlainTextMessage(name);
    const_cast<RZDTDParsedElement*>(node)->SetError(error);
    return error;
}

// A text node (production "T") in `element`, whose parse node is `node`.
void AppendPlainText(const std::string& text, const RZDTDParsedElement* node,
                     RZXMLComplexElement* element, const RZDTDParsedElement* child,
                     bool inStartTag) {
    std::string error = PlainTextError(element->name, element->mayContainText, node, inStartTag);
    auto t = std::make_unique<RZHTML_text2>();
    t->SetTextFromParse(text, child, false);
    if (!error.empty()) t->SetError(std::move(error));
    element->AppendChild(std::move(t));
}

std::unique_ptr<RZXMLComplexElement> BuildHTMLDocument(const std::string& text,
                                                       const RZDTDParsedElement* node,
                                                       Unkept* unkept) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        auto document = std::make_unique<RZHTML_Document2>();
        const auto& children = node->children;
        std::size_t i = 0;
        for (; i < children.size(); ++i) {
            const RZDTDParsedElement* child = children[i].get();
            if (IsWhitespace(child->name)) continue;
            if (child->name != "Comment" && child->name != "ProcInst") break;
            Place(document.get(), BuildChild(text, child, child->name, unkept), unkept);
        }
        // Exactly one doctype, after the leading comments: the parsed one when it
        // comes next, else one of the default kind.
        auto doctype = std::make_unique<RZHTML_Doctype2>();
        if (i < children.size() && children[i]->name == "Doctype") {
            doctype->SetFromParse(text, children[i].get());
            ++i;
        }
        Place(document.get(), std::move(doctype), unkept);
        for (; i < children.size(); ++i) {
            const RZDTDParsedElement* child = children[i].get();
            const std::string& kind = child->name;
            if (kind == "Element" || kind == "Comment" || kind == "ProcInst" || kind == "CSSstyle")
                Place(document.get(), BuildChild(text, child, kind, unkept), unkept);
        }
        return document;
    });
}

std::unique_ptr<RZXMLComplexElement> BuildXMLDocument(const std::string& text,
                                                      const RZDTDParsedElement* node,
                                                      Unkept* unkept) {
    return Guarded("", [&]() -> std::unique_ptr<RZXMLComplexElement> {
        auto document = std::make_unique<RZXML_Document2>();
        for (const auto& child : node->children) {
            const std::string& kind = child->name;
            if (kind == "Element" || kind == "ProcInst" || kind == "Comment")
                Place(document.get(), BuildChild(text, child.get(), kind, unkept), unkept);
        }
        return document;
    });
}

// An element being filled: its parse node, the next child to read, whether its
// start tag has ended yet, and the element. The kept build makes every element
// (`element`, owned by its parent's element, the top one by the walk). The
// checker's build makes one only when its class must be asked (then held by the
// walk's list of made elements, and `element` points to it); otherwise what
// NewElement would make of the name is known from the tag table, and
// `mayContainText` stands in for it, while the name is read again from the text
// only when a message needs it. A document may nest hundreds of thousands of
// elements deep, one entry each, so an entry is kept small: the child index fits
// the 32 bits a child list counts in.
struct OpenElement {
    const RZDTDParsedElement* node = nullptr;
    RZXMLComplexElement* element = nullptr;
    std::uint32_t next = 0;
    bool inStartTag = true;
    bool mayContainText = false;
    // `element` is the last of the walk's made elements.
    bool made = false;

    bool MayContainText() const { return element ? element->mayContainText : mayContainText; }
};
static_assert(sizeof(OpenElement) <= 24);

// The elements open in a walk, innermost last. A deque grows by blocks and never
// moves its entries, so a deep document costs its depth in small entries and no
// copies, and a reference to an entry outlives the pushes after it.
using OpenElements = std::deque<OpenElement>;

// The element for `node`, named `name`, under `parent` (null for the top one,
// which the kept build hands to `top`); an element the checker's build must make
// goes to `made`.
OpenElement OpenFor(const RZDTDElement_ElementXML& markup, const RZDTDParsedElement* node,
                    const std::string& name, OpenElement* parent,
                    std::unique_ptr<RZXMLComplexElement>& top,
                    std::vector<std::unique_ptr<RZXMLComplexElement>>& made, const Unkept* unkept) {
    OpenElement o;
    o.node = node;
    if (!unkept) {
        std::unique_ptr<RZXMLComplexElement> element = markup.NewElement(name);
        if (parent) {
            o.element = parent->element->AppendChild(std::move(element));
        } else {
            top = std::move(element);
            o.element = top.get();
        }
        return o;
    }
    const zorbel::HTMLFactoryIndex::Entry entry = markup.FactoryIndex().Lookup(name);
    if (entry.row || !entry.factory) {
        o.mayContainText =
            entry.row ? entry.row->mayContainText : RZXMLGenericElement::kMayContainText;
        return o;
    }
    made.push_back(markup.NewElement(name));
    o.element = made.back().get();
    o.element->parent = parent ? parent->element : nullptr;
    o.made = true;
    return o;
}

// Closes the innermost open element.
void Close(OpenElements& open, std::vector<std::unique_ptr<RZXMLComplexElement>>& made) {
    if (open.back().made) made.pop_back();
    open.pop_back();
}

// The element builder, kept (unkept null: returns the element tree) or for the
// checker (returns null). One walk for both, so the two cannot tell a document
// apart: the checker's build makes only what decides the effects. Text and white
// space decide by the element's name and whether it may hold text, which for a
// tag of the HTML table (its row) and for a generic element is known without
// making the element; an element of any other factory is made and used as the
// kept build uses it. Nothing else a builder does to an element -- its
// attributes, its children, its flags -- shows outside the element, which the
// checker frees unread.
std::unique_ptr<RZXMLComplexElement> BuildElements(const RZDTDElement_ElementXML& production,
                                                   const std::string& text,
                                                   const RZDTDParsedElement* node, Unkept* unkept) {
    OpenElements open;
    std::vector<std::unique_ptr<RZXMLComplexElement>> made;
    std::unique_ptr<RZXMLComplexElement> top;
    ElementProductionMemo elements;
    // Read once: NameText warns of a node of no known grammar, which only the top
    // one can be (every other comes from the grammar of an element production).
    const std::string topName = node->NameText(text);
    // The name of an open element, for a message.
    const auto nameOf = [&](const OpenElement& o) -> std::string {
        if (o.element) return o.element->name;
        return &o == &open.front() ? topName : o.node->NameText(text);
    };
    try {
        open.push_back(OpenFor(production, node, topName, nullptr, top, made, unkept));
        while (!open.empty()) {
            OpenElement& o = open.back();
            if (o.next >= o.node->children.size()) {
                Close(open, made);
                continue;
            }
            const RZDTDParsedElement* child = o.node->children[o.next++].get();
            const Child kind = KindOf(child->name);
            if (kind == Child::Whitespace) {
                // Only ever a text node, which the checker's build does not read.
                if (!unkept && !o.inStartTag && o.element->mayContainText) {
                    auto t = std::make_unique<RZHTML_text2>();
                    t->SetTextFromParse(text, child, o.element->keepWhitespace);
                    o.element->AppendChild(std::move(t));
                }
            } else if (kind == Child::Text) {
                if (!unkept)
                    AppendPlainText(text, o.node, o.element, child, o.inStartTag);
                else if (o.inStartTag || !o.MayContainText())
                    PlainTextError(nameOf(o), o.MayContainText(), o.node, o.inStartTag);
            } else if (kind == Child::Element) {
                if (child->openMark == -1) {
                    // The element's own end tag, or the node of an implicit close.
                    Close(open, made);
                    continue;
                }
                elements.For(child->grammar);
                if (elements.markup) {
                    open.push_back(OpenFor(*elements.markup, child, child->NameText(text), &o, top,
                                           made, unkept));
                } else if (elements.production) {
                    auto built = elements.production->BuildObject(text, child);
                    if (!unkept) o.element->AppendChild(std::move(built));
                }
            } else if (kind == Child::TagClose) {
                o.inStartTag = false;
                if (child->openMark == -1) {
                    // "/>", or the ">" of a void element: no content follows.
                    if (o.element) o.element->SetEmptyElement(true);
                    Close(open, made);
                }
            } else if (kind == Child::Attribute) {
                if (o.element) try {
                        o.element->SetAttributeFromParse(text, child);
                    } catch (...) {
                        // A malformed or repeated attribute is left out; the element stays.
                    }
            } else if (kind == Child::Leaf) {
                auto built = BuildChild(text, child, child->name, unkept);
                if (!unkept) o.element->AppendChild(std::move(built));
            }
        }
    } catch (...) {
        RethrowFromNesting(open.size());
    }
    return top;
}

}  // namespace

namespace zorbel {

bool BuildObjectUnkept(RZDTDElement& root, const std::string& text,
                       const RZDTDParsedElement* node) {
    Unkept unkept;
    std::unique_ptr<RZXMLComplexElement> model;
    if (dynamic_cast<RZDTDElement_DocumentHTML*>(&root))
        model = BuildHTMLDocument(text, node, &unkept);
    else if (dynamic_cast<RZDTDElement_DocumentXML*>(&root))
        model = BuildXMLDocument(text, node, &unkept);
    else
        return BuildUnkept(&root, text, node, unkept);
    return model != nullptr;
}

}  // namespace zorbel

// --- documents ----------------------------------------------------------------

std::unique_ptr<RZXMLComplexElement> RZDTDElement_DocumentHTML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return BuildHTMLDocument(text, node, nullptr);
}

std::unique_ptr<RZXMLComplexElement> RZDTDElement_DocumentXML::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return BuildXMLDocument(text, node, nullptr);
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
    return BuildElements(*this, text, node, nullptr);
}

void RZDTDElement_ElementXML::AppendText(const std::string& text, const RZDTDParsedElement* node,
                                         RZXMLComplexElement* element,
                                         const RZDTDParsedElement* child, bool inStartTag) {
    AppendPlainText(text, node, element, child, inStartTag);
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
