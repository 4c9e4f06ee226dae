/*
 * Tests the core parse-tree pieces: how a production starts a root node, how AddNode attaches
 * children in its three modes, how an implied close is recorded, how node text is cut to the
 * source, and how a very deep tree is destroyed. It also covers how a registry frees its grammars,
 * how production names are ordered, and how Find looks names up. CountedGrammar counts its own
 * destruction, so a test can see that each grammar is freed exactly once. Tree builds one grammar,
 * a stack on it, an Element production and the root that production starts. Its members must stay
 * in that order, because each one is built from the ones before it.
 */
#include "grammar/dtd.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/grammar/null_production.h"

namespace {

// Adds an Element production, so Find has something to return for that name.
class CountedGrammar : public RZDTD {
  public:
    explicit CountedGrammar(int& deaths_) : deaths(deaths_) {
        Add(std::make_unique<NullProduction>("Element"));
    }
    // Counts into a caller-owned int, which must outlive every grammar that holds a reference to
    // it.
    ~CountedGrammar() override { ++deaths; }
    int& deaths;
};

struct Tree {
    RZDTD grammar;
    RZDTDStack stack{&grammar};
    NullProduction element{"Element"};
    // With a null parent and mode 1, StartNode creates a fresh root at level 0. The Tree owns that
    // root through this pointer.
    std::unique_ptr<RZDTDParsedElement> root{element.StartNode(nullptr, stack, 1)};
};

}  // namespace

TEST(ParseTree, StartNodeMakesRootOrReturnsParent) {
    Tree t;
    EXPECT_EQ(t.root->name, "Element");
    EXPECT_EQ(t.root->grammar, &t.grammar);
    EXPECT_EQ(t.root->mode, 1);
    EXPECT_EQ(t.root->level, 0);
    // When given a parent, StartNode creates nothing and returns the parent itself.
    EXPECT_EQ(t.element.StartNode(t.root.get(), t.stack, 0), t.root.get());
}

TEST(ParseTree, AttachNodeModes) {
    Tree t;
    // mode 1: the node opens an element one level deeper.
    RZDTDParsedElement* open = t.element.AddNode(t.root.get(), t.stack, 5, 1);
    ASSERT_NE(open, t.root.get());
    EXPECT_EQ(open->openMark, 1);
    EXPECT_EQ(open->level, 1);
    // The root's current was 0, so the new element spans 0..5, and the root's current advances to
    // 5.
    EXPECT_EQ(open->posstart, 0u);
    EXPECT_EQ(open->posend, 5u);
    EXPECT_EQ(t.root->current, 5u);
    EXPECT_EQ(open->mode, 1);

    // mode 0: a leaf at the parent's level, the parent continues.
    RZDTDParsedElement* back = t.element.AddNode(open, t.stack, 8, 0);
    EXPECT_EQ(back, open);
    EXPECT_EQ(open->children.back()->level, 1);
    // The leaf starts at 5, where the opened element ended. The opened element then continues from
    // 8.
    EXPECT_EQ(open->children.back()->posstart, 5u);
    EXPECT_EQ(open->current, 8u);

    // mode -1: closes the parent, the grandparent continues from the end.
    RZDTDParsedElement* up = t.element.AddNode(open, t.stack, 12, -1);
    EXPECT_EQ(up, t.root.get());
    EXPECT_EQ(open->children.back()->openMark, -1);
    EXPECT_EQ(t.root->current, 12u);
    // The closing node is still stored under the element it closes, next to the leaf, so that
    // element ends up with two children.
    EXPECT_EQ(open->children.size(), 2u);
}

TEST(ParseTree, CloseImplicitlyAddsEmptyClosingNode) {
    Tree t;
    RZDTDParsedElement* li = t.element.AddNode(t.root.get(), t.stack, 4, 1);
    li->SetTag("li");
    // The li's current is set to 9, so the implied closer spans 9..9, taking no text.
    li->current = 9;
    RZDTDParsedElement* next = t.element.CloseImplicitly(li, t.stack, 9, "li");
    EXPECT_EQ(next, t.root.get());
    const auto& closer = *li->children.back();
    EXPECT_EQ(closer.posstart, 9u);
    EXPECT_EQ(closer.posend, 9u);
    EXPECT_EQ(closer.current, 9u);
    EXPECT_EQ(closer.openMark, -1);
    EXPECT_EQ(closer.marker(), "li");
    // The closer keeps the li's level and its marker, so it can be matched back to the li it ends.
    EXPECT_EQ(closer.level, li->level);
    EXPECT_EQ(t.root->current, 9u);
}

// CopyText clamps to the text. For "abc", an end of 4 is cut to 3 (1..4 gives "bc"), a start at or
// past the end gives "", and a start after the end gives "".
TEST(ParseTree, TextOfClampsToTheText) {
    RZDTDParsedElement node;
    const std::string text = "abc";
    struct {
        std::uint64_t start, end;
        std::string expected;
    } cases[] = {{0, 3, "abc"}, {1, 4, "bc"}, {3, 4, ""}, {5, 9, ""}, {2, 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        node.posstart = c.start;
        node.posend = c.end;
        EXPECT_EQ(node.CopyText(text), c.expected);
    }
    // Digits, slash and space count as no letter; one letter anywhere is enough.
    EXPECT_TRUE(RZDTDElement::ContainsLetter("1a"));
    EXPECT_FALSE(RZDTDElement::ContainsLetter("1/ "));
}

TEST(ParseTree, DeepTreeIsDestroyedWithoutRecursion) {
    Tree t;
    RZDTDParsedElement* node = t.root.get();
    // In mode 1, each AddNode returns the new child, so the next pass nests one level deeper. The
    // million calls give a chain a million levels deep.
    for (std::uint64_t i = 0; i < 1000000; ++i) node = t.element.AddNode(node, t.stack, i + 1, 1);
    EXPECT_EQ(node->level, 1000000);
    t.root.reset();  // would overflow the stack if destruction recursed
}

TEST(Registry, DeleteFreesEveryGrammarOnce) {
    int deaths = 0;
    RZDTDRegistry registry;
    for (const char* key : {"XMLdocument", "SVGdocument", "X3Ddocument"})
        registry[key] = new CountedGrammar(deaths);
    EXPECT_NE(registry.Find("SVGdocument"), nullptr);
    // Registry keys and production names are looked up case-sensitively.
    EXPECT_EQ(registry.Find("svgdocument"), nullptr);
    EXPECT_EQ(registry.size(), 3u);
    EXPECT_NE(registry["XMLdocument"]->Find("Element"), nullptr);
    EXPECT_EQ(registry["XMLdocument"]->Find("element"), nullptr);
    RZDeleteDTDRegistry(registry);
    // Three destructor calls for three entries means no grammar was skipped or freed twice, and
    // the delete also leaves the map empty.
    EXPECT_EQ(deaths, 3);
    EXPECT_TRUE(registry.empty());
}

// NameLess must agree with std::less<std::string> on all 225 ordered pairs. The list includes
// prefixes, upper before lower case, and bytes at and above 0x80, which must sort after ASCII.
TEST(Grammar, ProductionNamesKeepPlainByteOrder) {
    const std::string names[] = {"",
                                 "A",
                                 "Attribute",
                                 "AttributeName",
                                 "S",
                                 "T",
                                 "TagClose",
                                 "a",
                                 "ab",
                                 "\x7f",
                                 "\x80",
                                 "\xff",
                                 "\xff\x01",
                                 "whitespacecss",
                                 "whitespaceextcss"};
    zorbel::NameLess less;
    for (const std::string& a : names) {
        for (const std::string& b : names) {
            SCOPED_TRACE(a + " vs " + b);
            EXPECT_EQ(less(a, b), std::less<std::string>()(a, b));
        }
    }
}

TEST(Grammar, FindTakesAnyTextOfTheName) {
    RZDTD grammar;
    grammar.Add(std::make_unique<NullProduction>("whitespaceextcss"));
    grammar.Add(std::make_unique<NullProduction>("S"));
    const char* const literal = "whitespaceextcss";
    EXPECT_EQ(grammar.Find(literal), grammar.productions.at("whitespaceextcss").get());
    // A string_view that is not null-terminated is cut to its length, so "Sx" with length 1 finds
    // S.
    EXPECT_EQ(grammar.Find(std::string_view("Sx", 1)), grammar.productions.at("S").get());
    // A prefix of a name does not match, and the empty name matches no production.
    EXPECT_EQ(grammar.Find("whitespace"), nullptr);
    EXPECT_EQ(grammar.Find(""), nullptr);
}
