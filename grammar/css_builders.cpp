// The CSS side of the builders: the nodes of a parsed style sheet become the CSS
// object model (rule blocks, declarations, comments) under the CSS parent that the
// caller gives. Objects added with AddChild belong to that parent; a selector or a
// property returned by BuildCSS belongs to the caller.
#include <memory>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "core/console.h"
#include "core/exception.h"
#include "grammar/css_productions.h"
#include "grammar/dtd.h"
#include "grammar/dtd_grammars.h"
#include "grammar/object_builders.h"
#include "model/css/baseclass_property.h"
#include "model/css/comment.h"
#include "model/css/document.h"
#include "model/css/selector.h"

namespace {

// Builds a child node through the production of its own name in the grammar that
// made it. A node whose production is missing builds nothing.
RZCSSElement* BuildChild(const std::string& text, const RZDTDParsedElement* child,
                         RZCSSElement* cssParent) {
    RZDTDElement* production = child->grammar ? child->grammar->Find(child->name) : nullptr;
    return production ? production->BuildCSS(text, child, cssParent) : nullptr;
}

// Whether the grammar is the style sheet grammar as RZDTD_CSS makes it: under every
// name a production of the same class, so the builders below are the ones that run.
bool IsPlainSheetGrammar(const RZDTD& grammar) {
    static const RZDTD_CSS plain;
    if (grammar.productions.size() != plain.productions.size()) return false;
    auto other = plain.productions.begin();
    for (const auto& [key, production] : grammar.productions) {
        if (!production || key != other->first) return false;
        const auto& mine = *production;
        const auto& theirs = *other->second;
        if (typeid(mine) != typeid(theirs)) return false;
        ++other;
    }
    return true;
}

// The nodes whose children the builders of a plain sheet grammar read: the sheet
// (its blocks) and the containers below. Every other builder reads its own text.
bool ChildrenAreBuilt(std::string_view production) {
    return production == "DocumentCSS" || production == "selectorset" ||
           production == "selectors" || production == "definitions" || production == "valueset" ||
           production == "whitespacecss";
}

}  // namespace

namespace zorbel {

bool SheetBuildsOnlyItself(const RZDTDParsedElement* node, const RZDTD** plainGrammar) {
    if (!node) return true;
    // One grammar made every node of a parsed sheet; it is compared once.
    const RZDTD* unknown = nullptr;
    const RZDTD*& plain = plainGrammar ? *plainGrammar : unknown;
    std::vector<const RZDTDParsedElement*> pending;
    // The root's children all count: BuildStyleSheet picks the sheet among them.
    // Nodes are read in document order, the order they lie in memory.
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
        pending.push_back(it->get());
    while (!pending.empty()) {
        const RZDTDParsedElement* child = pending.back();
        pending.pop_back();
        const RZDTD* grammar = child->grammar;
        if (!grammar) continue;  // found by no grammar, so built by none
        if (grammar != plain) {
            if (!IsPlainSheetGrammar(*grammar)) return false;
            plain = grammar;
        }
        if (ChildrenAreBuilt(child->name))
            for (auto it = child->children.rbegin(); it != child->children.rend(); ++it)
                pending.push_back(it->get());
    }
    return true;
}

}  // namespace zorbel

std::unique_ptr<RZXMLComplexElement> RZDTDElement_DocumentCSS::BuildObject(
    const std::string& text, const RZDTDParsedElement* node) {
    return zorbel::BuildStyleSheet(*this, text, node, true);
}

namespace zorbel {

std::unique_ptr<RZXMLComplexElement> BuildStyleSheet(const RZDTDElement& production,
                                                     const std::string& text,
                                                     const RZDTDParsedElement* node,
                                                     bool keepSheet) {
    // A sheet parsed on its own is a root holding the sheet's container; inside a
    // style element the node is the container itself.
    const RZDTDParsedElement* sheet = node;
    if (node && !node->parent)
        for (const auto& child : node->children)
            if (child->name == production.name) {
                sheet = child.get();
                break;
            }
    try {
        return std::make_unique<RZCSSDocument>(text, sheet, keepSheet);
    } catch (const RZException& e) {
        zorbel::Print(zorbel::EscapeControlBytes(e.what()), '\n');
        throw RZException(e.what());
    } catch (...) {
        throw RZException("an unknown exception was caught.");
    }
}

}  // namespace zorbel

RZCSSElement* RZDTDElement_AtSelectorsCSS::BuildCSS(const std::string& text,
                                                    const RZDTDParsedElement* node,
                                                    RZCSSElement* cssParent) {
    if (!cssParent) return nullptr;
    // The rule block whose declarations (or nested blocks) come next.
    RZCSSElement* current = nullptr;
    for (const auto& child : node->children) {
        const std::string& kind = child->name;
        if (!current && (kind == "selectors" || kind == "selectorset")) {
            current = cssParent->AddChild(
                std::unique_ptr<RZCSSElement>(BuildChild(text, child.get(), cssParent)));
        } else if (current && (kind == "selectorset" || kind == "definitions")) {
            BuildChild(text, child.get(), current);
            current = nullptr;
        } else if (kind == "whitespacecss") {
            BuildChild(text, child.get(), current ? current : cssParent);
        }
    }
    return nullptr;
}

RZCSSElement* RZDTDElement_SelectorsCSS::BuildCSS(const std::string& text,
                                                  const RZDTDParsedElement* node, RZCSSElement*) {
    std::string selector = node->CopyText(text);
    if (selector.empty()) return nullptr;
    std::unique_ptr<RZCSSElement> block;
    if (selector.compare(0, 6, "@media") == 0)
        block = std::make_unique<RZCSSMediaSelector>(std::move(selector));
    else
        block = std::make_unique<RZCSSSelector>(std::move(selector));
    for (const auto& child : node->children) BuildChild(text, child.get(), block.get());
    return block.release();
}

RZCSSElement* RZDTDElement_DefinitionsCSS::BuildCSS(const std::string& text,
                                                    const RZDTDParsedElement* node,
                                                    RZCSSElement* cssParent) {
    if (!cssParent) return nullptr;
    // A property waits for its values; one that never gets any is dropped.
    std::unique_ptr<RZCSSElement> property;
    for (const auto& child : node->children) {
        if (!property && child->name == "property") {
            property.reset(BuildChild(text, child.get(), cssParent));
        } else if (property && child->name == "valueset") {
            RZCSSElement* added = cssParent->AddChild(std::move(property));
            if (added) BuildChild(text, child.get(), added);
        }
    }
    return nullptr;
}

RZCSSElement* RZDTDElement_PropertyCSS::BuildCSS(const std::string& text,
                                                 const RZDTDParsedElement* node, RZCSSElement*) {
    return new RZCSSBaseclassProperty(nullptr, node->CopyText(text), std::string());
}

RZCSSElement* RZDTDElement_ValueSetCSS::BuildCSS(const std::string& text,
                                                 const RZDTDParsedElement* node,
                                                 RZCSSElement* cssParent) {
    if (!cssParent) return nullptr;
    // Values follow one another with whitespace between them ("1px solid red"); the
    // blank keeps them apart in the joined value, a comma brings its own.
    bool afterValue = false;
    for (const auto& child : node->children) {
        if (child->name == "value") {
            if (afterValue) cssParent->AppendValue(" ");
            BuildChild(text, child.get(), cssParent);
            afterValue = true;
        } else if (child->name == "valueor") {
            BuildChild(text, child.get(), cssParent);
            afterValue = false;
        }
    }
    return nullptr;
}

RZCSSElement* RZDTDElement_ValueCSS::BuildCSS(const std::string& text,
                                              const RZDTDParsedElement* node,
                                              RZCSSElement* cssParent) {
    if (cssParent) cssParent->AppendValue(node->CopyText(text));
    return nullptr;
}

RZCSSElement* RZDTDElement_ValueORCSS::BuildCSS(const std::string& text,
                                                const RZDTDParsedElement* node,
                                                RZCSSElement* cssParent) {
    if (cssParent) cssParent->AppendValue(node->CopyText(text) + " ");
    return nullptr;
}

RZCSSElement* RZDTDElement_WhitespaceCSS::BuildCSS(const std::string& text,
                                                   const RZDTDParsedElement* node,
                                                   RZCSSElement* cssParent) {
    for (const auto& child : node->children)
        if (child->name == "comment") BuildChild(text, child.get(), cssParent);
    return nullptr;
}

RZCSSElement* RZDTDElement_CommentCSS::BuildCSS(const std::string& text,
                                                const RZDTDParsedElement* node,
                                                RZCSSElement* cssParent) {
    if (!cssParent) return nullptr;
    try {
        std::string_view comment = node->TextOf(text);
        // "/*" and "*/" around the text; the parse guarantees both.
        std::string inner = comment.size() >= 4 ? std::string(comment.substr(2, comment.size() - 4))
                                                : std::string();
        cssParent->AddChild(std::make_unique<RZCSSComment>(std::move(inner)));
    } catch (...) {
        // A comment is worth nothing to the sheet's meaning; losing it is harmless.
    }
    return nullptr;
}
