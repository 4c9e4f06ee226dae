/*
 * Checks the CSS object model: how blocks, media blocks, comments, rules and whole style sheets
 * write themselves back as CSS text, and which element owns and destroys what AddChild is given.
 * The local Declaration element stands in for a property: it writes "  name:value;" and counts its
 * destructions through a shared int, so a test sees exactly when a child dies. RuleBlock builds a
 * selector block of Declarations and Written renders any element into a string. The last tests
 * give a document a parse tree and a one-production grammar that turns nodes into comments, to see
 * which nodes it builds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "grammar/dtd.h"
#include "model/css/baseclass_property.h"
#include "model/css/comment.h"
#include "model/css/document.h"
#include "model/css/rule.h"
#include "model/css/selector.h"

namespace {

// Stands in for a property declaration: writes as one, counts its deaths.
class Declaration : public RZCSSElement {
  public:
    // deaths may be null, and then a destruction is simply not counted.
    Declaration(std::string name_, std::string value_, int* deaths_ = nullptr)
        : name(std::move(name_)), value(std::move(value_)), deaths(deaths_) {}
    ~Declaration() override {
        // Each destruction adds exactly one, so a count above the expected one means an element
        // was destroyed twice, and a count below means it was never destroyed.
        if (deaths) ++*deaths;
    }
    // No line feed is written here; the enclosing block adds one after each child.
    void Write(std::ostream& out) override { out << "  " << name << ":" << value << ";"; }

    std::string name;
    std::string value;
    int* deaths;
};

// Goes through the virtual Write, so the text is that of the element's dynamic type.
std::string Written(RZCSSElement& element) {
    std::ostringstream out;
    element.Write(out);
    return out.str();
}

std::unique_ptr<RZCSSSelector> RuleBlock(const std::string& selector,
                                         std::vector<std::pair<std::string, std::string>> decls) {
    auto block = std::make_unique<RZCSSSelector>(selector);
    // Each pair becomes a Declaration without a death counter.
    for (auto& [name, value] : decls) block->AddChild(std::make_unique<Declaration>(name, value));
    return block;
}

}  // namespace

TEST(CssObjectModel, BlocksAndCommentsWriteBackAsCss) {
    auto twoDeclarations = RuleBlock("p", {{"color", "red"}, {"margin", "0 auto"}});
    // Traced: "p" + " {\n", then each child followed by "\n", then "}\n".
    EXPECT_EQ(Written(*twoDeclarations), "p {\n  color:red;\n  margin:0 auto;\n}\n");

    auto empty = RuleBlock("a:hover ", {});
    // The selector text is kept exactly as given, so its trailing space plus the one before the
    // brace give two spaces.
    EXPECT_EQ(Written(*empty), "a:hover  {\n}\n");

    // The media query is not kept in the output: every media block is "@media all".
    RZCSSMediaSelector media("@media screen and (max-width: 600px) ");
    media.AddChild(RuleBlock("p", {{"color", "red"}}));
    // The inner block ends in "}\n" and the media block adds its own "\n" after it, hence "\n\n"
    // before the closing brace.
    EXPECT_EQ(Written(media), "@media all {\np {\n  color:red;\n}\n\n}\n");

    RZCSSComment comment(" note ");
    // The text goes between the markers unchanged, spaces included.
    EXPECT_EQ(Written(comment), "/* note */");
    EXPECT_EQ(comment.text, " note ");
}

TEST(CssObjectModel, LeavesDestroyWhatTheyAreGivenContainersKeepIt) {
    int deaths = 0;
    RZCSSComment comment("x");
    // A comment keeps no children: AddChild returns null and the Declaration is already destroyed,
    // so deaths goes from 0 to 1.
    EXPECT_EQ(comment.AddChild(std::make_unique<Declaration>("a", "b", &deaths)), nullptr);
    EXPECT_EQ(deaths, 1);

    RZCSSSelectorBase base("p");
    EXPECT_EQ(base.AddChild(std::make_unique<Declaration>("a", "b", &deaths)), nullptr);
    EXPECT_EQ(deaths, 2);
    // The base selector kind also drops its child and writes nothing at all.
    EXPECT_EQ(Written(base), "");

    {
        RZCSSSelector block("p");
        // A null child is refused without adding an empty entry.
        EXPECT_EQ(block.AddChild(nullptr), nullptr);
        EXPECT_TRUE(block.children.empty());
        auto declaration = std::make_unique<Declaration>("a", "b", &deaths);
        RZCSSElement* raw = declaration.get();
        // A container returns the pointer it was given and its list now owns the child, so deaths
        // stays at 2 until the block leaves its scope and then reaches 3.
        EXPECT_EQ(block.AddChild(std::move(declaration)), raw);
        ASSERT_EQ(block.children.size(), 1u);
        EXPECT_EQ(block.children.front().get(), raw);
        EXPECT_EQ(deaths, 2);
    }
    EXPECT_EQ(deaths, 3);
}

// The destructors of containers take nested blocks apart through their child lists.
TEST(CssObjectModel, ContainersShowTheirChildListLeavesNone) {
    RZCSSSelector block("p");
    RZCSSMediaSelector media("@media print");
    // A style sheet keeps its CSS children in cssChildren, not in children.
    RZCSSDocument sheet("", nullptr);
    RZCSSComment comment("x");
    RZCSSBaseclassProperty property(nullptr, "color", "");
    // Each case pairs an element with the list CSSChildList::Of must find for it; leaves and a
    // null element give null.
    struct {
        RZCSSElement* element;
        zorbel::CSSChildList* list;
    } cases[] = {
        {&block, &block.children}, {&media, &media.children}, {&sheet, &sheet.cssChildren},
        {&comment, nullptr},       {&property, nullptr},      {nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // typeid on the dereferenced element names its dynamic type, so a failing case shows which
        // kind it was.
        SCOPED_TRACE(c.element ? typeid(*c.element).name() : "null");
        EXPECT_EQ(zorbel::CSSChildList::Of(c.element), c.list);
    }
}

TEST(CssObjectModel, DeeplyNestedBlocksAreDestroyedEachOnce) {
    int deaths = 0;
    {
        RZCSSMediaSelector top("@media all");
        RZCSSElement* inner = &top;
        // Each level is a selector holding one Declaration and the next selector, so 200000 levels
        // must give exactly 200000 deaths.
        for (int i = 0; i < 200000; ++i) {
            // AddChild returns the child just added, which becomes the parent of the next level.
            RZCSSElement* next = inner->AddChild(std::make_unique<RZCSSSelector>("a"));
            next->AddChild(std::make_unique<Declaration>("b", "c", &deaths));
            inner = next;
        }
    }
    EXPECT_EQ(deaths, 200000);
}

TEST(CssRule, KeepsSelectorsAndPropertiesSortedAndWritesThem) {
    RZCSSRule rule("p", "font-size", "12px");
    rule.Set("color", "blue");
    // Set on an existing name replaces its value: color stays one entry, now "red".
    rule.Set("color", "red");
    rule.selectors.insert("div");
    EXPECT_EQ(rule.properties.size(), 2u);
    // Selectors come out sorted and joined by " , ", and properties sorted by name, unindented,
    // with "}\n\n" after them.
    EXPECT_EQ(rule.ToText(), "div , p {\ncolor:red;\nfont-size:12px;\n}\n\n");

    RZCSSRule other("a", "color", "x");
    // Each rule's text is followed by one more "\n"; an empty list gives an empty string.
    EXPECT_EQ(RZCSSRulesToText({other, other}), "a {\ncolor:x;\n}\n\n\na {\ncolor:x;\n}\n\n\n");
    EXPECT_EQ(RZCSSRulesToText({}), "");
}

namespace {

// Builds one comment of its node's text into the CSS parent, as the comment
// builder does.
class NoteProduction : public RZDTDElement {
  public:
    NoteProduction() : RZDTDElement("note") {}
    RZDTDParsedElement* Parse(const std::string&, RZDTDParsedElement*, RZDTDStack&) override {
        return nullptr;
    }
    RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                           RZCSSElement* parent) override {
        // The comment's text is the node's span of the source: span 0 to 2 of "abcdef" gives "ab".
        return parent->AddChild(std::make_unique<RZCSSComment>(node->CopyText(text)));
    }
};

class NoteGrammar : public RZDTD {
  public:
    NoteGrammar() {
        name = "CSS";
        Add(std::make_unique<NoteProduction>());
    }
};

// Appends a node covering the source from start to end, linked back to its parent.
void AddNode(RZDTDParsedElement& parent, const std::string& name, RZDTD* grammar,
             std::uint64_t start, std::uint64_t end) {
    auto node = std::make_unique<RZDTDParsedElement>();
    node->name = name;
    node->grammar = grammar;
    node->posstart = start;
    node->posend = end;
    node->parent = &parent;
    parent.children.push_back(std::move(node));
}

}  // namespace

TEST(CssDocument, BuildsEachChildThroughItsProduction) {
    const std::string text = "abcdef";
    NoteGrammar grammar;
    RZDTDParsedElement root;
    root.name = "DocumentCSS";
    AddNode(root, "note", &grammar, 0, 2);
    AddNode(root, "unknown", &grammar, 2, 4);  // no such production: skipped
    AddNode(root, "note", nullptr, 2, 4);      // no grammar: skipped
    AddNode(root, "note", &grammar, 4, 6);
    // The two skipped nodes leave comments only for spans 0 to 2 and 4 to 6, "ab" and "ef".
    RZCSSDocument sheet(text, &root);
    EXPECT_EQ(sheet.cssChildren.size(), 2u);
    EXPECT_EQ(Written(sheet), "/*ab*/\n/*ef*/\n");
    // Built children go to cssChildren, so the element side of the sheet stays without children.
    EXPECT_TRUE(sheet.Children().empty());
}

TEST(CssDocument, IsAnEmptyElementThatWritesItsSheetThroughEitherSide) {
    RZCSSDocument empty("", nullptr);
    EXPECT_EQ(empty.GetName(), "DocumentCSS");
    EXPECT_TRUE(empty.IsEmptyElement());
    EXPECT_EQ(Written(empty), "");

    RZCSSDocument sheet("", nullptr);
    sheet.AddChild(RuleBlock("p", {{"color", "red"}, {"margin", "0"}}));
    sheet.AddChild(std::make_unique<RZCSSComment>("c"));
    // The sheet, too, refuses a null child.
    EXPECT_EQ(sheet.AddChild(nullptr), nullptr);
    const std::string expected = "p {\n  color:red;\n  margin:0;\n}\n\n/*c*/\n";
    EXPECT_EQ(Written(sheet), expected);
    std::ostringstream asElement;
    // Written through its element base, the sheet gives the same CSS text.
    static_cast<RZXMLComplexElement&>(sheet).Write(asElement);
    EXPECT_EQ(asElement.str(), expected);
}

TEST(CssDocument, IsDestroyedOnceThroughEitherBase) {
    int deaths = 0;
    {
        auto sheet = std::make_unique<RZCSSDocument>("", nullptr);
        sheet->AddChild(std::make_unique<Declaration>("a", "b", &deaths));
        // Destroyed through an RZCSSElement pointer, the sheet destroys its Declaration once.
        std::unique_ptr<RZCSSElement> asCss = std::move(sheet);
    }
    EXPECT_EQ(deaths, 1);
    {
        auto sheet = std::make_unique<RZCSSDocument>("", nullptr);
        sheet->AddChild(std::make_unique<Declaration>("a", "b", &deaths));
        // A style sheet hangs in an element tree under its style element.
        RZXMLComplexElement style("style");
        // Here the style element owns the sheet, and destroying it brings deaths to 2.
        style.AppendChild(std::move(sheet));
        EXPECT_EQ(style.Children().size(), 1u);
    }
    EXPECT_EQ(deaths, 2);
}
