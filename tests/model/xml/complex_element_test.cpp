/*
 * Checks the core element class: how Write picks between self-closed and full tags and where it
 * puts line feeds, how attributes are stored, bound, written in name order and escaped, how
 * ToJavaScript builds a script that recreates the element, and how the tree links parents and
 * tears itself down. Two small subclasses model a text node and an HTML class with a typed
 * attribute member, and a recording listener captures the destruction order.
 */
#include "model/xml/complex_element.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "model/xml/widget_manager_base.h"

namespace {

// A text node as the HTML model has it: written as its text, nothing else.
class TextNode : public RZXMLComplexElement {
  public:
    // Built as an empty element named "texti", the name FirstElementChild(true) treats as text in
    // the search tests.
    explicit TextNode(std::string text_)
        : RZXMLComplexElement("texti", true), text(std::move(text_)) {}
    // Reports itself as text; a p holding this node writes no line feed after its start tag,
    // unlike a p holding an element.
    bool IsText() override { return true; }
    std::string text;

  protected:
    // Both overrides write the text and return false; with them the node's markup is its text
    // alone.
    bool WriteStart(std::ostream& out) override {
        out << text;
        return false;
    }
    bool WriteOwnText(std::ostream& out) override {
        out << text;
        return false;
    }
};

// An element class with a typed attribute member, bound the way HTML classes do.
class Checkbox : public RZXMLComplexElement {
  public:
    // BindAttribute links the name "checked" to the member, so SetAttribute("checked", ...) parses
    // into the bool and Write reads it from there.
    Checkbox() : RZXMLComplexElement("input", true) { BindAttribute("checked", &checked); }
    RZXMLBoolRZAttribute checked;
};

std::string Markup(RZXMLComplexElement& element) {
    std::ostringstream out;
    element.Write(out);
    return out.str();
}

// empty selects self-closed writing for an element without children.
std::unique_ptr<RZXMLComplexElement> Element(std::string name, bool empty = false) {
    return std::make_unique<RZXMLComplexElement>(std::move(name), empty);
}

class RecordingListener : public RZWidgetManager_base {
  public:
    // Records names in the order elements are destroyed.
    void OnElementDestroyed(RZXMLComplexElement* element) override {
        names.push_back(element->GetName());
    }
    std::vector<std::string> names;
};

}  // namespace

// An empty element writes " />" and a line feed, and mayContainText drops the line feed; a start
// tag gets a line feed after it when its child is an element, not when it is text.
TEST(XMLElementWrite, FlagsDecideSelfClosingAndLineFeeds) {
    auto br = Element("br", true);
    EXPECT_EQ(Markup(*br), "<br />\n");
    br->mayContainText = true;
    EXPECT_EQ(Markup(*br), "<br />");

    auto p = Element("p");
    p->AppendChild(std::make_unique<TextNode>("x"));
    EXPECT_EQ(Markup(*p), "<p>x</p>");

    auto q = Element("p");
    q->AppendChild(Element("b"));
    EXPECT_EQ(Markup(*q), "<p>\n<b></b></p>");
}

// Children win over the empty flag: a br holding a child writes full start and end tags, with no
// slash and no line feed.
TEST(XMLElementWrite, EmptyElementWithChildrenKeepsThem) {
    auto br = Element("br", true);
    br->AppendChild(std::make_unique<TextNode>("kept"));
    EXPECT_EQ(Markup(*br), "<br>kept</br>");
}

// Attributes come out sorted by name, quotes, ampersands and angle brackets in values are escaped,
// a name registered with null is written bare, and a string attribute never set is left out.
TEST(XMLElementWrite, AttributesInNameOrderBareAndQuoted) {
    auto a = Element("a");
    a->SetAttribute("z", "1");
    a->SetAttribute("a", "say \"hi\" & <go>");
    a->RegisterAttribute("selected", nullptr);
    a->RegisterAttribute("unset", std::make_unique<RZXMLStringRZAttribute>());
    EXPECT_EQ(Markup(*a), "<a a=\"say &quot;hi&quot; &amp; &lt;go&gt;\" selected z=\"1\"></a>");
    // Reading back gives the stored value, not the written form.
    EXPECT_EQ(a->GetAttributeValue("a", "-"), "say \"hi\" & <go>");
}

TEST(XMLElementWrite, SmallTreeAsMarkupAndScript) {
    auto div = Element("div");
    div->SetAttribute("id", "box");
    div->SetAttribute("class", "wide");
    auto* p = div->AppendChild(Element("p"));
    p->AppendChild(std::make_unique<TextNode>("it's \"here\"\n"));
    div->AppendChild(Element("hr", true));

    // The line feed comes right after the div's start tag, before the element child p, while </p>
    // and <hr /> follow each other directly.
    EXPECT_EQ(Markup(*div),
              "<div class=\"wide\" id=\"box\">\n<p>it's \"here\"\n</p><hr />\n</div>");
    // The script creates the element, sets each attribute in name order, fills innerHTML with the
    // children's markup inside a double-quoted string where quotes, apostrophes and line feeds are
    // escaped, and appends the element to the body.
    EXPECT_EQ(div->ToJavaScript(),
              "{\n"
              "var newelem = document.createElement('div');\n"
              "newelem.setAttribute('class','wide');\n"
              "newelem.setAttribute('id','box');\n"
              "newelem.innerHTML=\"<p>it\\'s \\\"here\\\"\\n</p><hr />\\n\";\n"
              "document.body.appendChild(newelem);\n"
              " }");
}

TEST(XMLElementWrite, ScriptOfBareElement) {
    auto div = Element("div");
    div->RegisterAttribute("hidden", nullptr);
    // A bare attribute produces no setAttribute line, and an element without children gets an
    // empty innerHTML.
    EXPECT_EQ(div->ToJavaScript(),
              "{\nvar newelem = document.createElement('div');\nnewelem.innerHTML=\"\";\n"
              "document.body.appendChild(newelem);\n }");
}

TEST(XMLElementWrite, ScriptEscapesAttributeNamesAndValues) {
    auto button = Element("button");
    button->SetAttribute("onclick", "f('x')");
    button->SetAttribute("title", "a\\b\nc");
    button->SetAttribute("x'y", "1");
    // Names and values go into single-quoted strings, so an apostrophe becomes \', a backslash is
    // doubled and a line feed becomes \n; the tag name in createElement is escaped the same way.
    std::string script = button->ToJavaScript();
    EXPECT_NE(script.find("newelem.setAttribute('onclick','f(\\'x\\')');\n"), std::string::npos);
    EXPECT_NE(script.find("newelem.setAttribute('title','a\\\\b\\nc');\n"), std::string::npos);
    EXPECT_NE(script.find("newelem.setAttribute('x\\'y','1');\n"), std::string::npos);
    EXPECT_NE(Element("a'b")->ToJavaScript().find("createElement('a\\'b');"), std::string::npos);
}

TEST(XMLElementAttributes, BareThenValuedBecomesGeneric) {
    auto input = Element("input", true);
    input->RegisterAttribute("disabled", nullptr);
    // A bare attribute reads back as "" yet does not equal "", which keeps bare and empty apart;
    // setting a value turns it into an ordinary valued attribute.
    EXPECT_EQ(input->GetAttributeValue("disabled", "-"), "");
    EXPECT_FALSE(input->AttributeEquals("disabled", ""));
    input->SetAttribute("disabled", "x");
    EXPECT_TRUE(input->AttributeEquals("disabled", "x"));
    EXPECT_EQ(Markup(*input), "<input disabled=\"x\" />\n");
}

TEST(XMLElementAttributes, RegisterAndBindRefuseTakenNames) {
    Checkbox box;
    // An unset bound bool writes nothing; "true" then sets it, and it is written as "1".
    EXPECT_EQ(Markup(box), "<input />\n");
    box.SetAttribute("checked", "true");
    EXPECT_TRUE(box.checked.value);
    EXPECT_EQ(Markup(box), "<input checked=\"1\" />\n");

    RZXMLBoolRZAttribute other;
    try {
        // Binding or registering a name already taken throws the int kRZAttributeNameTaken and
        // leaves the existing attribute and the markup as they were.
        box.BindAttribute("checked", &other);
        FAIL() << "a taken name must be refused";
    } catch (int code) {
        EXPECT_EQ(code, kRZAttributeNameTaken);
    }
    EXPECT_THROW(box.RegisterAttribute("checked", nullptr), int);
    EXPECT_EQ(Markup(box), "<input checked=\"1\" />\n");
}

TEST(XMLElementAttributes, GetAndEqualsOnAbsentBareAndUnset) {
    auto e = Element("e");
    e->RegisterAttribute("s", std::make_unique<RZXMLStringRZAttribute>());
    e->RegisterAttribute("bare", nullptr);
    // Only an absent name falls back to the default; bare and unset attributes give "".
    // AttributeEquals is true for an unset string against "" but false for an absent name.
    EXPECT_EQ(e->GetAttributeValue("none", "dflt"), "dflt");
    EXPECT_EQ(e->GetAttributeValue("bare", "dflt"), "");
    EXPECT_EQ(e->GetAttributeValue("s", "dflt"), "");
    EXPECT_TRUE(e->AttributeEquals("s", ""));
    EXPECT_FALSE(e->AttributeEquals("none", ""));
    EXPECT_TRUE(e->HasAttribute("bare"));
}

TEST(XMLElementAttributes, FromText) {
    struct {
        std::string text;
        std::string name;
        std::string value;  // "-" when the attribute must be absent
        bool error;
    } cases[] = {
        {"href=\"x\"", "href", "x", false}, {"title='a b'", "title", "a b", false},
        {"title", "title", "-", false},     {"title=", "title", "-", true},
        {"n=\"", "n", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto e = Element("e");
        e->SetAttributeFromText(c.text);
        EXPECT_EQ(e->GetAttributeValue(c.name, "-"), c.value);
        EXPECT_EQ(e->errorFlag, c.error);
        // errorText is set exactly when errorFlag is.
        EXPECT_EQ(e->errorText, c.error ? "error catched while assigning attritutes" : "");
    }
}

TEST(XMLElementAttributes, FromTextRecordsRejectedValue) {
    auto e = Element("e");
    e->RegisterAttribute("width", std::make_unique<RZXMLDoubleRZAttribute>());
    // The std::string path of a double throws on "px"; SetAttributeFromText catches that and
    // records it through errorFlag instead of letting it escape.
    e->SetAttributeFromText("width=\"px\"");
    EXPECT_TRUE(e->errorFlag);
}

TEST(XMLElementTree, AppendPrependAndParents) {
    auto root = Element("root");
    // Adding a null child changes nothing and returns null; PrependChild puts its child first,
    // Append and AppendNew add at the end, and each sets the child's parent.
    EXPECT_EQ(root->AppendChild(nullptr), nullptr);
    EXPECT_EQ(root->PrependChild(nullptr), nullptr);
    auto* b = root->Append(Element("b"));
    auto* a = root->PrependChild(Element("a"));
    auto* c = root->AppendNew<RZXMLComplexElement>("c");
    ASSERT_EQ(root->Children().size(), 3u);
    EXPECT_EQ(root->Children()[0].get(), a);
    EXPECT_EQ(root->Children()[1].get(), b);
    EXPECT_EQ(root->Children()[2].get(), c);
    for (auto* e : {a, b, c}) EXPECT_EQ(e->parent, root.get());
}

TEST(XMLElementTree, DestructionTellsListenerAndSurvivesDepth) {
    RecordingListener listener;
    {
        auto root = Element("root");
        root->SetDestroyListener(&listener);
        auto* a = root->Append(Element("a"));
        a->SetDestroyListener(&listener);
        a->Append(Element("a1"))->SetDestroyListener(&listener);
        root->Append(Element("b"))->SetDestroyListener(&listener);
    }
    // The listener hears each parent before its children, in pre-order.
    EXPECT_EQ(listener.names, (std::vector<std::string>{"root", "a", "a1", "b"}));

    // Deep enough that a recursive destructor would run out of stack.
    auto deep = Element("deep");
    RZXMLComplexElement* tip = deep.get();
    for (int i = 0; i < 300000; ++i) tip = tip->Append(Element("d"));
    // reset() tears down the whole 300000-level chain; the test passes only if that returns.
    deep.reset();
    SUCCEED();
}
