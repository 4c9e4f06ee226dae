// Small grammars for the markup tests, made of the real markup productions, plus
// readers that turn a parse tree into text a test can compare. The CSS grammar
// holds only a stand-in for the style-sheet production, which is tested with the
// CSS productions; the JavaScript grammar holds nothing, as it only stands on the
// stack while a script body is cut out.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/exception.h"
#include "grammar/attribute_productions.h"
#include "grammar/document_productions.h"
#include "grammar/dtd.h"
#include "grammar/element_productions.h"
#include "grammar/markup_productions.h"
#include "grammar/parse_context.h"

namespace markup_test {

// Stands in for the CSS document production: reads up to the next "<" as one
// node, reads nothing before "</", and throws a positioned error at a "!".
class StubStyleSheet : public RZDTDElement {
  public:
    StubStyleSheet() : RZDTDElement("DocumentCSS") {}
    RZDTDParsedElement* Parse(const std::string& text, RZDTDParsedElement* parent,
                              RZDTDStack& stack) override {
        topWhileParsing = zorbel::TopGrammar(stack);
        std::uint64_t c = parent->current;
        if (text.compare(c, 2, "</") == 0) return nullptr;
        if (text[c] == '!') throw RZException1I("stub style error", c);
        std::size_t end = text.find('<', c);
        return AddNode(parent, stack, end == std::string::npos ? text.size() : end, 0);
    }
    RZDTD* topWhileParsing = nullptr;
};

template <class Production, class... Args>
void Put(RZDTD& grammar, const std::string& key, Args&&... args) {
    grammar.productions[key] = std::make_unique<Production>(std::forward<Args>(args)...);
}

// The productions the markup grammars share (both HTML and XML hold them).
template <class Element>
void PutMarkup(RZDTD& g) {
    Put<RZDTDElement_WhitespaceHTML>(g, "S");
    Put<RZDTDElement_Whitespace20HTML>(g, "WS");
    Put<RZDTDElement_TextHTML>(g, "T");
    Put<RZDTDElement_TextHTML>(g, "Error");
    Put<RZDTDElement_TagCloseHTML>(g, "TagClose");
    Put<Element>(g, "Element");
    Put<RZDTDElement_AttributeHTML>(g, "Attribute");
    Put<RZDTDElement_AttributeNameHTML>(g, "AttributeName");
    Put<RZDTDElement_AttributeValueHTML>(g, "AttributeValue");
    Put<RZDTDElement_JSscriptHTML>(g, "JSscript");
    Put<RZDTDElement_CSSstyleHTML>(g, "CSSstyle");
    Put<RZDTDElement_CommentXML>(g, "Comment");
    Put<RZDTDElement_ProcInstXML>(g, "ProcInst");
}

struct Grammars {
    Grammars() {
        auto* html = new RZDTD;
        html->name = "HTML";
        html->rootName = "Document";
        PutMarkup<RZDTDElement_ElementHTML>(*html);
        Put<RZDTDElement_DocumentHTML>(*html, "Document");
        Put<RZDTDElement_DoctypeHTML>(*html, "Doctype");
        registry["HTMLdocument"] = html;

        auto* xml = new RZDTD;
        xml->name = "XML";
        xml->rootName = "Document";
        PutMarkup<RZDTDElement_ElementXML>(*xml);
        Put<RZDTDElement_DocumentXML>(*xml, "Document");
        registry["XMLdocument"] = xml;

        auto* text = new RZDTD;
        text->rootName = "Document";
        Put<RZDTDElement_DocumentText>(*text, "Document");
        Put<RZDTDElement_WhitespaceText>(*text, "S");
        Put<RZDTDElement_TextText>(*text, "T", "T");
        registry["Textdocument"] = text;

        auto* js = new RZDTD;
        js->name = "JavaScript";
        js->rootName = "Document";
        registry["JSdocument"] = js;

        auto* css = new RZDTD;
        css->name = "CSS";
        css->rootName = "DocumentCSS";
        auto sheet = std::make_unique<StubStyleSheet>();
        styleSheet = sheet.get();
        css->productions["DocumentCSS"] = std::move(sheet);
        registry["CSSdocument"] = css;

        for (auto& entry : registry) entry.second->registry = &registry;
    }

    // Parses text as a document of that kind with the grammar's root production,
    // as the drivers do; the stack must hold only the document's grammar again.
    std::unique_ptr<RZDTDParsedElement> Parse(const std::string& kind, const std::string& text) {
        RZDTD* grammar = registry.Find(kind);
        RZDTDStack stack{grammar};
        std::unique_ptr<RZDTDParsedElement> root;
        try {
            root.reset(grammar->Find(grammar->rootName)->Parse(text, nullptr, stack));
        } catch (...) {
            EXPECT_EQ(stack.size(), 1u);
            throw;
        }
        EXPECT_EQ(stack.size(), 1u);
        EXPECT_EQ(stack.back(), grammar);
        return root;
    }

    RZDTDRegistry registry;
    StubStyleSheet* styleSheet = nullptr;
};

template <class Visit>
void PreOrder(const RZDTDParsedElement& root, Visit visit) {
    zorbel::VisitPreOrder(root, visit);
}

// The texts of all nodes in document order: the input again, byte for byte.
inline std::string ReOutput(const RZDTDParsedElement& root, const std::string& text) {
    std::string out;
    PreOrder(root, [&](const RZDTDParsedElement& n) { out += n.TextOf(text); });
    return out;
}

// Name"text" for each node, children in brackets: Document""[Element"<b"[TagClose">"]].
inline std::string Shape(const RZDTDParsedElement& node, const std::string& text) {
    std::string out = node.name + "\"" + node.CopyText(text) + "\"";
    if (!node.children.empty()) {
        out += "[";
        for (std::size_t i = 0; i < node.children.size(); ++i) {
            if (i) out += " ";
            out += Shape(*node.children[i], text);
        }
        out += "]";
    }
    return out;
}

// "tag: warning" for every node that has one ("(root)" for the root), in document order.
inline std::vector<std::string> Warnings(const RZDTDParsedElement& root) {
    std::vector<std::string> out;
    PreOrder(root, [&](const RZDTDParsedElement& n) {
        if (!n.warning().empty())
            out.push_back((n.parent ? n.tag() : "(root)") + ": " + n.warning());
    });
    return out;
}

// The line link as the checker page shows it.
inline std::string L(int line) {
    std::string n = std::to_string(line);
    return " <a href=\"#aroundline" + n + "\">around line " + n + "</a>";
}

// Parses an HTML text with fresh grammars and checks the tree's shape, its
// warnings and that the node texts give the input again.
inline void ExpectHTMLParse(const std::string& input, const std::string& shape,
                            const std::vector<std::string>& warnings = {}) {
    Grammars g;
    auto root = g.Parse("HTMLdocument", input);
    ASSERT_TRUE(root);
    EXPECT_EQ(Shape(*root, input), shape);
    EXPECT_EQ(Warnings(*root), warnings);
    EXPECT_EQ(ReOutput(*root, input), input);
}

}  // namespace markup_test
