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
#include "grammar/limits.h"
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

// An element being filled: its parse node, the next child to read, and whether its
// start tag has ended yet. The element itself is kept apart (OpenElements). The kept
// build makes every element (owned by its parent's element, the top one by the
// walk). The checker's build makes one only when its class must be asked (then held
// by the walk's list of made elements); otherwise what NewElement would make of the
// name is known from the tag table, and `mayContainText` stands in for it, while the
// name is read again from the text only when a message needs it. A document may nest
// hundreds of thousands of elements deep, so an entry is kept to two words: the
// child index fits the 32 bits a child list counts in, and the count of elements
// closed with it (OpenElements::Open) the bits a nesting level takes.
constexpr std::uint32_t kFoldedMax = (1u << 29) - 1;
static_assert(kRZMaxNestingLevel <= kFoldedMax);

struct OpenElement {
    const RZDTDParsedElement* node = nullptr;
    std::uint32_t next = 0;
    std::uint32_t folded : 29 = 0;
    std::uint32_t inStartTag : 1 = 1;
    std::uint32_t mayContainText : 1 = 0;
    // The element is the last of the walk's made elements.
    std::uint32_t made : 1 = 0;
};
static_assert(sizeof(OpenElement) <= 16);

// The elements open in a walk, innermost last, and the element of each: the kept
// build's in a stack beside the entries, the checker's build's made ones in `made`
// (an entry that made none has none). Only the innermost element is ever asked
// for. An element whose last child is an element has nothing left to do but close
// after it, so its entry goes when that child opens, which counts it as `folded`
// and closes it with itself: a chain of last children (a document nested deep)
// holds a few entries, not one per level. Deques grow by blocks and never move their entries, so a
// deep document costs its depth in small entries and no copies, and a reference to an entry
// outlives the pushes after it.
class OpenElements {
  public:
    explicit OpenElements(const Unkept* unkept) : keeps(!unkept) {}

    bool empty() const { return open.empty(); }
    // The elements open, those folded into an entry included.
    std::size_t Depth() const { return open.size() + folded; }
    OpenElement& Innermost() { return open.back(); }
    bool IsOutermost(const OpenElement& o) const { return &o == &open.front(); }
    // The innermost entry's element, or null where the checker's build made none.
    RZXMLComplexElement* InnermostElement() const {
        if (keeps) return elements.back();
        return open.back().made ? made.back().get() : nullptr;
    }

    // Opens the element for `node`, named `name`, in the innermost one (or as the
    // outermost, which the kept build hands to `top`).
    void Open(const RZDTDElement_ElementXML& markup, const RZDTDParsedElement* node,
              const std::string& name, std::unique_ptr<RZXMLComplexElement>& top) {
        OpenElement o;
        o.node = node;
        RZXMLComplexElement* parent = open.empty() ? nullptr : InnermostElement();
        // The outermost entry stays, as it names the document's element in messages;
        // a made element stays in `made` until it closes.
        if (open.size() > 1 && !open.back().made &&
            open.back().next == open.back().node->children.size()) {
            // No deeper than an element nests (kRZMaxNestingLevel), so it fits.
            o.folded = (open.back().folded + 1u) & kFoldedMax;
            ++folded;
            open.pop_back();
            if (keeps) elements.pop_back();
        }
        if (keeps) {
            std::unique_ptr<RZXMLComplexElement> element = markup.NewElement(name);
            RZXMLComplexElement* kept = element.get();
            if (parent)
                parent->AppendChild(std::move(element));
            else
                top = std::move(element);
            elements.push_back(kept);
            open.push_back(o);
            return;
        }
        const zorbel::HTMLFactoryIndex::Entry entry = markup.FactoryIndex().Lookup(name);
        if (entry.row || !entry.factory) {
            o.mayContainText =
                entry.row ? entry.row->mayContainText : RZXMLGenericElement::kMayContainText;
            open.push_back(o);
            return;
        }
        made.push_back(markup.NewElement(name));
        made.back()->parent = parent;
        o.made = true;
        open.push_back(o);
    }

    // Closes the innermost open element and those folded into it.
    void Close() {
        folded -= open.back().folded;
        if (open.back().made) made.pop_back();
        open.pop_back();
        if (keeps) elements.pop_back();
    }

  private:
    const bool keeps;
    std::size_t folded = 0;
    std::deque<OpenElement> open;
    std::deque<RZXMLComplexElement*> elements;
    std::vector<std::unique_ptr<RZXMLComplexElement>> made;
};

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
    OpenElements open(unkept);
    std::unique_ptr<RZXMLComplexElement> top;
    ElementProductionMemo elements;
    // Read once: NameText warns of a node of no known grammar, which only the top
    // one can be (every other comes from the grammar of an element production).
    const std::string topName = node->NameText(text);
    try {
        open.Open(production, node, topName, top);
        while (!open.empty()) {
            OpenElement& o = open.Innermost();
            if (o.next >= o.node->children.size()) {
                open.Close();
                continue;
            }
            RZXMLComplexElement* const element = open.InnermostElement();
            const RZDTDParsedElement* child = o.node->children[o.next++].get();
            const Child kind = KindOf(child->name);
            if (kind == Child::Whitespace) {
                // Only ever a text node, which the checker's build does not read.
                if (!unkept && !o.inStartTag && element->mayContainText) {
                    auto t = std::make_unique<RZHTML_text2>();
                    t->SetTextFromParse(text, child, element->keepWhitespace);
                    element->AppendChild(std::move(t));
                }
            } else if (kind == Child::Text) {
                if (!unkept) {
                    AppendPlainText(text, o.node, element, child, o.inStartTag);
                } else {
                    const bool mayContainText =
                        element ? element->mayContainText : o.mayContainText;
                    if (o.inStartTag || !mayContainText) {
                        // The name of the open element, for the message.
                        const std::string name = element               ? element->name
                                                 : open.IsOutermost(o) ? topName
                                                                       : o.node->NameText(text);
                        PlainTextError(name, mayContainText, o.node, o.inStartTag);
                    }
                }
            } else if (kind == Child::Element) {
                if (child->openMark == -1) {
                    // The element's own end tag, or the node of an implicit close.
                    open.Close();
                    continue;
                }
                elements.For(child->grammar);
                if (elements.markup) {
                    open.Open(*elements.markup, child, child->NameText(text), top);
                } else if (elements.production) {
                    auto built = elements.production->BuildObject(text, child);
                    if (!unkept) element->AppendChild(std::move(built));
                }
            } else if (kind == Child::TagClose) {
                o.inStartTag = false;
                if (child->openMark == -1) {
                    // "/>", or the ">" of a void element: no content follows.
                    if (element) element->SetEmptyElement(true);
                    open.Close();
                }
            } else if (kind == Child::Attribute) {
                if (element) try {
                        element->SetAttributeFromParse(text, child);
                    } catch (...) {
                        // A malformed or repeated attribute is left out; the element stays.
                    }
            } else if (kind == Child::Leaf) {
                auto built = BuildChild(text, child, child->name, unkept);
                if (!unkept) element->AppendChild(std::move(built));
            }
        }
    } catch (...) {
        RethrowFromNesting(open.Depth());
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
