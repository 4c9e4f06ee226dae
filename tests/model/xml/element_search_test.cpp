/*
 * Checks how an element searches, edits and parses its tree. A small list with nested items is
 * rebuilt for each test, searched by name, depth and attribute, then edited by replacing,
 * wrapping, deleting and adopting children. Attribute parse nodes are built by hand from
 * production names and source spans to drive SetAttributeFromParse, and comment and
 * processing-instruction nodes take their text from source spans.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/exception.h"
#include "grammar/parsed_element.h"
#include "model/xml/complex_element.h"
#include "model/xml/document.h"

namespace {

std::unique_ptr<RZXMLComplexElement> Element(std::string name, std::string id = std::string()) {
    auto e = std::make_unique<RZXMLComplexElement>(std::move(name));
    // An empty id leaves the element without an id attribute.
    if (!id.empty()) e->SetAttribute("id", id);
    return e;
}

std::string Markup(RZXMLComplexElement& element) {
    std::ostringstream out;
    element.Write(out);
    return out.str();
}

std::vector<std::string> Ids(const zorbel::XMLElementList& list) {
    std::vector<std::string> ids;
    // "?" marks an element with no id, so an unexpected element still shows up in the list.
    for (auto* e : list) ids.push_back(e->GetAttributeValue("id", "?"));
    return ids;
}

// ul#u > li#1 > (li#1a, li#1b), li#2
std::unique_ptr<RZXMLComplexElement> List() {
    auto ul = Element("ul", "u");
    auto* first = ul->Append(Element("li", "1"));
    first->Append(Element("li", "1a"));
    first->Append(Element("li", "1b"));
    ul->Append(Element("li", "2"));
    return ul;
}

// An "Attribute" parse node over source with children (production, start, end).
struct Span {
    // The production the parse child stands for, such as AttributeName, AttributeValue or S.
    std::string production;
    // Offsets into the source, start included and end excluded: {"AttributeName", 0, 1} over
    // "a=abc" covers "a".
    std::uint64_t start;
    std::uint64_t end;
};
// Each child's parent points at the new node, which owns it through children.
std::unique_ptr<RZDTDParsedElement> AttributeNode(const std::vector<Span>& spans) {
    auto node = std::make_unique<RZDTDParsedElement>();
    node->name = "Attribute";
    for (const auto& s : spans) {
        auto child = std::make_unique<RZDTDParsedElement>();
        child->name = s.production;
        child->posstart = s.start;
        child->posend = s.end;
        child->parent = node.get();
        node->children.push_back(std::move(child));
    }
    return node;
}

}  // namespace

TEST(XMLElementSearch, CollectByNameHonoursDepth) {
    auto ul = List();
    struct {
        std::int32_t depth;
        std::vector<std::string> ids;
    } cases[] = {
        {0, {}},  {1, {"1", "2"}}, {2, {"1", "1a", "1b", "2"}}, {-1, {"1", "1a", "1b", "2"}},
        {-5, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        zorbel::XMLElementList found;
        ul->CollectByName("li", found, c.depth);
        EXPECT_EQ(Ids(found), c.ids);
    }
    zorbel::XMLElementList self;
    ul->CollectByName("UL", self, -1);
    EXPECT_TRUE(self.empty());  // case counts
}

TEST(XMLElementSearch, AttributeSearchesArePreOrder) {
    auto ul = List();
    zorbel::XMLElementList withId;
    // CollectWithAttribute includes the element itself, u first, then its descendants in
    // pre-order; FindByAttributeValue returns the first match or null, and CollectChildren stays
    // at one level.
    ul->CollectWithAttribute(withId, "id");
    EXPECT_EQ(Ids(withId), (std::vector<std::string>{"u", "1", "1a", "1b", "2"}));
    EXPECT_EQ(ul->FindByAttributeValue("id", "1b")->GetName(), "li");
    EXPECT_EQ(ul->FindByAttributeValue("id", "9"), nullptr);
    zorbel::XMLElementList children;
    ul->CollectChildren(children);
    EXPECT_EQ(Ids(children), (std::vector<std::string>{"1", "2"}));
}

TEST(XMLElementSearch, FirstElementChildSkipsCommentsAndOptionallyText) {
    auto p = Element("p");
    p->Append(std::make_unique<RZXML_Comment2>());
    p->Append(Element("texti"));
    // Comments are always skipped, and with true the "texti" element too; the processing
    // instruction is skipped as well, so b is the first child that counts.
    EXPECT_EQ(p->FirstElementChild(false)->GetName(), "texti");
    EXPECT_EQ(p->FirstElementChild(true), nullptr);
    p->Append(std::make_unique<RZXML_ProcInst2>("x"));
    p->Append(Element("b"));
    EXPECT_EQ(p->FirstElementChild(true)->GetName(), "b");
}

TEST(XMLElementEdit, ReplaceOrAppend) {
    auto ul = List();
    // On a match the new element takes the matched one's place under the same parent and is given
    // the searched attribute value, so it is found under id 1b; the call returns true.
    EXPECT_TRUE(ul->ReplaceOrAppend(Element("em"), "id", "1b"));
    auto* em = ul->FindByAttributeValue("id", "1b");
    EXPECT_EQ(em->GetName(), "em");
    EXPECT_EQ(em->parent, ul->FindByAttributeValue("id", "1"));

    // With no match the new element, again given the attribute, is appended to ul itself and the
    // call returns false; a null element also returns false.
    EXPECT_FALSE(ul->ReplaceOrAppend(Element("li"), "id", "3"));
    EXPECT_EQ(ul->Children().back()->GetAttributeValue("id", "?"), "3");
    EXPECT_EQ(ul->Children().back()->parent, ul.get());
    EXPECT_FALSE(ul->ReplaceOrAppend(nullptr, "id", "4"));

    // A direct child wins over a deeper match.
    auto root = Element("root");
    root->Append(Element("a"))->Append(Element("deep", "x"));
    root->Append(Element("near", "x"));
    // Pre-order would reach deep first, yet the direct child near is the one replaced.
    EXPECT_TRUE(root->ReplaceOrAppend(Element("new"), "id", "x"));
    EXPECT_EQ(Markup(*root), "<root>\n<a>\n<deep id=\"x\"></deep></a><new id=\"x\"></new></root>");
}

TEST(XMLElementEdit, WrapChild) {
    auto ul = List();
    auto* second = ul->FindByAttributeValue("id", "2");
    // Only a direct child can be wrapped, so the grandchild 1a is refused, and so is a null
    // wrapper.
    EXPECT_FALSE(ul->WrapChild(ul->FindByAttributeValue("id", "1a"), Element("div")));
    EXPECT_FALSE(ul->WrapChild(second, nullptr));
    ASSERT_TRUE(ul->WrapChild(second, Element("div", "w")));
    // The wrapper takes the child's place, which was last, and holds the child as its first child.
    auto* wrapper = ul->Children().back().get();
    EXPECT_EQ(wrapper->GetAttributeValue("id", "?"), "w");
    EXPECT_EQ(wrapper->parent, ul.get());
    EXPECT_EQ(second->parent, wrapper);
    EXPECT_EQ(wrapper->Children().front().get(), second);
}

TEST(XMLElementEdit, DeleteAndAdoptChildren) {
    auto ul = List();
    ul->Append(Element("li", "2"));
    ul->DeleteChildByAttributeValue("id", "2");  // the first of two, no recursion
    ul->DeleteChildByAttributeValue("id", "1a");
    zorbel::XMLElementList found;
    ul->CollectWithAttribute(found, "id");
    // 1a is a grandchild, so deleting by it changes nothing, and one of the two li#2 remains: the
    // id list matches the original.
    EXPECT_EQ(Ids(found), (std::vector<std::string>{"u", "1", "1a", "1b", "2"}));

    auto other = Element("ol");
    // AdoptChildren moves every child across and repoints its parent; a null source changes
    // nothing.
    other->AdoptChildren(ul.get());
    other->AdoptChildren(nullptr);
    EXPECT_TRUE(ul->Children().empty());
    ASSERT_EQ(other->Children().size(), 2u);
    for (auto& child : other->Children()) EXPECT_EQ(child->parent, other.get());
    other->DeleteChildren();
    EXPECT_TRUE(other->Children().empty());
}

TEST(XMLElementParse, AttributeFromParseNodes) {
    struct {
        std::string source;
        std::vector<Span> spans;
        std::string name;
        std::string value;  // "(bare)" for an attribute without value
    } cases[] = {
        {"a=abc", {{"AttributeName", 0, 1}, {"AttributeValue", 1, 5}}, "a", "abc"},
        {"t = 'x y'", {{"AttributeName", 0, 1}, {"S", 1, 2}, {"AttributeValue", 2, 9}}, "t", "x y"},
        {"t=\"open", {{"AttributeName", 0, 1}, {"AttributeValue", 1, 7}}, "t", "open"},
        {"t=\"a\"b\"", {{"AttributeName", 0, 1}, {"AttributeValue", 1, 8}}, "t", "a"},
        {"t=  ", {{"AttributeName", 0, 1}, {"AttributeValue", 1, 4}}, "t", "(bare)"},
        {"selected", {{"AttributeName", 0, 8}}, "selected", "(bare)"},
        {"v=x", {{"AttributeName", 0, 1}, {"AttributeValue", 1, 9}}, "v", "x"},  // past the end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        auto node = AttributeNode(c.spans);
        auto e = Element("e");
        e->SetAttributeFromParse(c.source, node.get());
        ASSERT_TRUE(e->HasAttribute(c.name));
        if (c.value == "(bare)")
            EXPECT_EQ(e->Attributes().at(c.name), nullptr);
        else
            EXPECT_EQ(e->GetAttributeValue(c.name, "-"), c.value);
    }
}

TEST(XMLElementParse, AttributeFromParseFailures) {
    const std::string source = "x=1 y";
    struct {
        std::vector<Span> spans;
        std::string message;
    } cases[] = {
        {{{"AttributeName", 0, 1}, {"Element", 4, 5}},
         "found more than an attribute definition, @character#4"},
        {{{"S", 3, 4}}, "the attribute definition can't be an empty string, @character#3"},
        {{}, "the attribute definition can't be an empty string, @character#0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto node = AttributeNode(c.spans);
        auto e = Element("e");
        try {
            e->SetAttributeFromParse(source, node.get());
            ADD_FAILURE() << "expected an exception";
        } catch (const RZException& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
    // A second bare attribute of one name is refused; a valued one takes over.
    auto e = Element("e");
    auto bare = AttributeNode({{"AttributeName", 4, 5}});
    e->SetAttributeFromParse(source, bare.get());
    EXPECT_THROW(e->SetAttributeFromParse(source, bare.get()), int);
    auto valued = AttributeNode({{"AttributeName", 0, 1}, {"AttributeValue", 1, 3}});
    e->SetAttributeFromParse(source, valued.get());
    // Same spans over new source text, so the value read becomes 2, replacing the 1.
    e->SetAttributeFromParse("x=2", valued.get());
    EXPECT_EQ(e->GetAttributeValue("x", "-"), "2");
}

TEST(XMLDocumentNodes, WriteAndTakeTextFromParse) {
    struct {
        std::string source;
        std::uint64_t start;
        std::uint64_t end;
        std::string comment;
        std::string procinst;
    } cases[] = {
        {"<!-- hi -->", 0, 11, " hi ", "-- hi -"},
        {"<?xml v?>", 0, 9, "l ", "xml v"},
        {"<!---->", 0, 7, "", "---"},
        {"<!", 0, 2, "", ""},        // shorter than the markers
        {"<?ab", 0, 40, "", "ab"},   // runs past the text
        {"<!--x-->", 6, 2, "", ""},  // end before start
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        RZDTDParsedElement node;
        node.posstart = c.start;
        node.posend = c.end;
        RZXML_Comment2 comment;
        comment.SetFromParse(c.source, &node);
        EXPECT_EQ(comment.text, c.comment);
        RZXML_ProcInst2 procinst;
        procinst.SetFromParse(c.source, &node);
        EXPECT_EQ(procinst.GetText(), c.procinst);
    }

    RZXML_Document2 document;
    document.Append(std::make_unique<RZXML_Declaration2>("xml version=\"1.0\""));
    auto* comment =
        static_cast<RZXML_Comment2*>(document.Append(std::make_unique<RZXML_Comment2>()));
    comment->text = " c ";
    // A generic element, unlike the plain one, keeps whitespace and may contain text.
    auto* root = document.AppendNew<RZXMLGenericElement>("data");
    root->SetAttribute("k", "v");
    EXPECT_TRUE(root->keepWhitespace);
    EXPECT_TRUE(root->mayContainText);
    EXPECT_EQ(document.GetName(), "xmldocument");
    // The declaration and the comment are each followed by a line feed, and the document writes
    // only its children.
    EXPECT_EQ(Markup(document), "<?xml version=\"1.0\"?>\n<!-- c -->\n<data k=\"v\"></data>");
}
