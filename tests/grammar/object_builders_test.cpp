// The builders, driven as the checker drives them: a text is parsed with the real
// grammars and the root production builds its object model.
#include "grammar/object_builders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/exception.h"
#include "grammar/css_productions.h"
#include "grammar/dtd_grammars.h"
#include "grammar/element_productions.h"
#include "grammar/parse_driver.h"
#include "grammar/parse_tree_renderer.h"
#include "model/css/baseclass_property.h"
#include "model/css/comment.h"
#include "model/css/document.h"
#include "model/css/selector.h"
#include "model/html/doctype.h"
#include "model/html/handler.h"
#include "model/html/tags.h"
#include "model/html/text.h"
#include "model/xml/document.h"

namespace {

struct Built {
    std::unique_ptr<RZDTDRegistry> registry = zorbel::NewDTDRegistry();
    std::unique_ptr<RZDTDParsedElement> tree;
    std::unique_ptr<RZXMLComplexElement> model;
};

std::unique_ptr<Built> Parse(const std::string& kind, const std::string& text) {
    auto b = std::make_unique<Built>();
    std::string root = kind == "CSSdocument" ? "DocumentCSS" : "Document";
    b->model = RZParseDocument(b->tree, text, *b->registry, kind, root, kRZDumpNone);
    return b;
}

// The element tree as text: name[children], "/" after the name of an empty element,
// "~" before a generic element's name, 'text' for text ("!" after one with an error),
// <!--comment-->, !DOCTYPE(text), js(code), css(the sheet as written), attributes as
// {name=value}.
std::string Describe(RZXMLComplexElement* e) {
    if (auto* t = dynamic_cast<RZHTML_text2*>(e))
        return "'" + t->text + "'" + (t->errorFlag ? "!" : "");
    if (auto* c = dynamic_cast<RZXML_Comment2*>(e)) return "<!--" + c->text + "-->";
    if (auto* d = dynamic_cast<RZHTML_Doctype2*>(e)) return "!DOCTYPE(" + d->text + ")";
    if (auto* p = dynamic_cast<RZXML_ProcInst2*>(e)) return "<?" + p->text + "?>";
    if (auto* j = dynamic_cast<RZJavaScriptHandler*>(e)) return "js(" + j->code + ")";
    if (auto* s = dynamic_cast<RZCSSDocument*>(e)) {
        std::ostringstream out;
        s->Write(out);
        return "css(" + out.str() + ")";
    }
    std::string out = dynamic_cast<RZXMLGenericElement*>(e) ? "~" : "";
    out += e->name;
    if (e->emptyElement) out += "/";
    for (const auto& [attributeName, value] : e->Attributes()) {
        if (!value || !value->IsSet()) {
            if (!value) out += "{" + attributeName + "}";
            continue;
        }
        out += "{" + attributeName + "=" + e->GetAttributeValue(attributeName, "") + "}";
    }
    if (!e->Children().empty()) {
        out += "[";
        for (std::size_t i = 0; i < e->Children().size(); ++i) {
            if (i) out += " ";
            out += Describe(e->Children()[i].get());
        }
        out += "]";
    }
    return out;
}

// The error texts left on the parse nodes, in document order.
std::vector<std::string> NodeErrors(const RZDTDParsedElement& root) {
    std::vector<std::string> out;
    std::vector<const RZDTDParsedElement*> pending{&root};
    while (!pending.empty()) {
        const RZDTDParsedElement* n = pending.back();
        pending.pop_back();
        if (!n->error().empty()) out.push_back(n->tag() + ": " + n->error());
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            pending.push_back(it->get());
    }
    return out;
}

const std::string kTableError = "Element <table> can't contain plain text ";

TEST(ObjectBuilders, BuildHTMLDocumentsWithTheirTextRules) {
    struct {
        std::string text;
        std::string model;
        std::vector<std::string> errors;
    } cases[] = {
        {"<table>x</table>", "HTMLDocument[!DOCTYPE(html) table['x'!]]", {"table: " + kTableError}},
        // A second stray word sets the same text again: the message stands once.
        {"<table>x<tr><td>y</td></tr>z</table>",
         "HTMLDocument[!DOCTYPE(html) table['x'! tr[td['y']] 'z'!]]",
         {"table: " + kTableError}},
        // Tags in capitals are no tags of the table: generic elements, which hold text.
        {"<TABLE>x</TABLE>", "HTMLDocument[!DOCTYPE(html) ~TABLE['x']]", {}},
        {"<P>a</P>", "HTMLDocument[!DOCTYPE(html) ~P['a']]", {}},
        {"<ul> <li>a</li></ul>", "HTMLDocument[!DOCTYPE(html) ul[li['a']]]", {}},
        {"<p>a b</p>", "HTMLDocument[!DOCTYPE(html) p['a' ' ' 'b']]", {}},
        {"<p>a \n  b</p>", "HTMLDocument[!DOCTYPE(html) p['a' ' ' 'b']]", {}},
        {"<pre>a \n  b</pre>", "HTMLDocument[!DOCTYPE(html) pre['a' ' \n  ' 'b']]", {}},
        {"<div><br/><br><p/>x</div>", "HTMLDocument[!DOCTYPE(html) div[br/ br/ p/ 'x']]", {}},
        // An end tag that closes nothing is an empty element of its tag.
        {"<div>x</b>y</div>", "HTMLDocument[!DOCTYPE(html) div['x' b 'y']]", {}},
        {"<!--a--> <!--b-->", "HTMLDocument[<!--a--> <!--b--> !DOCTYPE(html)]", {}},
        {"  x y ", "HTMLDocument[!DOCTYPE(html)]", {}},
        {"<!--c--><!DOCTYPE html5><p>t</p>", "HTMLDocument[<!--c--> !DOCTYPE(html5) p['t']]", {}},
        // Text before the doctype: a default doctype, the parsed one is dropped.
        {"x<!DOCTYPE foo><p>t</p>", "HTMLDocument[!DOCTYPE(html) p['t']]", {}},
        {"<?xml v?><html><body>t</body></html>",
         "HTMLDocument[<?xml v?> !DOCTYPE(html) html[body['t']]]",
         {}},
        {"<p id=\"i\" class='c' hidden>x</p>",
         "HTMLDocument[!DOCTYPE(html) p{class=c}{hidden}{id=i}['x']]",
         {}},
        // Repeated attribute names never stop the build.
        {"<p a a=\"1\" a>x</p>", "HTMLDocument[!DOCTYPE(html) p{a=1}['x']]", {}},
        {"<script>if (a < b) x();</script>",
         "HTMLDocument[!DOCTYPE(html) script{type=text/javascript}[js(if (a < b) x();)]]",
         {}},
        {"<style>a { border: 1px  solid red }</style>",
         "HTMLDocument[!DOCTYPE(html) style{type=text/css}[css(a  {\n  border:1px solid "
         "red;\n}\n\n)]]",
         {}},
        {"<p>a<!--c-->b</p>", "HTMLDocument[!DOCTYPE(html) p['a' <!--c--> 'b']]", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto b = Parse("HTMLdocument", c.text);
        ASSERT_TRUE(b->model);
        EXPECT_EQ(Describe(b->model.get()), c.model);
        EXPECT_EQ(NodeErrors(*b->tree), c.errors);
    }
}

TEST(ObjectBuilders, BuildTheElementClassesOfTheTagTable) {
    auto b = Parse("HTMLdocument", "<div><p>a</p><P>b</P><b>c</b></div>");
    const auto& div = b->model->Children()[1];
    EXPECT_NE(dynamic_cast<RZHTML_div2*>(div.get()), nullptr);
    EXPECT_NE(dynamic_cast<RZHTML_p2*>(div->Children()[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<RZXMLGenericElement*>(div->Children()[1].get()), nullptr);
    EXPECT_NE(dynamic_cast<RZHTML_b2*>(div->Children()[2].get()), nullptr);
}

TEST(ObjectBuilders, BuildXMLDocuments) {
    struct {
        std::string text;
        std::string model;
    } cases[] = {
        {"<?xml version=\"1.0\"?>\n<a x=\"1\">\n <b>t u</b><!--c--></a>\n",
         "#document[<?xml version=\"1.0\"?> ~a{x=1}['\n ' ~b['t' ' ' 'u'] <!--c-->]]"},
        {"<a><b/><C></C></a>", "#document[~a[~b/ ~C]]"},
        // Generic elements hold text, whatever their name.
        {"<table>x</table>", "#document[~table['x']]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto b = Parse("XMLdocument", c.text);
        ASSERT_TRUE(b->model);
        std::string described = Describe(b->model.get());
        // The XML root's own name is not what this test is about.
        described.replace(0, described.find('['), "#document");
        EXPECT_EQ(described, c.model);
    }
}

// A node for hand-made trees: the shapes below cannot come out of the parser.
RZDTDParsedElement* AddNode(RZDTDParsedElement& parent, const char* name, std::uint64_t start,
                            std::uint64_t end, std::int32_t openMark) {
    auto node = std::make_unique<RZDTDParsedElement>();
    node->name = name;
    node->posstart = start;
    node->posend = node->current = end;
    node->openMark = openMark > 0 ? 1 : openMark < 0 ? -1 : 0;
    node->mode = parent.mode;
    node->grammar = parent.grammar;
    node->parent = &parent;
    parent.children.push_back(std::move(node));
    return parent.children.back().get();
}

// Text that stands inside a start tag cannot be placed anywhere: the build fails
// with a message that names the element and ends with the document mode, written
// once by every element it passes (an element whose last child is the failing one
// included) and once by the document builder.
TEST(ObjectBuilders, TextInsideAStartTagFailsTheBuild) {
    auto registry = zorbel::NewDTDRegistry();
    struct {
        const char* kind;
        std::int32_t mode;
        std::string message;
    } cases[] = {
        {"HTMLdocument", 1, "Element <p> can't contain plain text 1"},
        {"XMLdocument", 0, "Element <p> can't contain plain text 0"},
    };
    for (const auto& c : cases) {
        for (const bool nested : {false, true}) {
            SCOPED_TRACE(std::string(c.kind) + (nested ? " in a span" : ""));
            const std::string text = nested ? "<div><span><p x" : "<div><p x";
            RZDTDParsedElement root;
            root.name = "Document";
            root.mode = c.mode ? 1 : 0;
            root.grammar = registry->Find(c.kind);
            RZDTDParsedElement* div = AddNode(root, "Element", 0, 4, 1);
            AddNode(*div, "TagClose", 4, 5, 0);
            RZDTDParsedElement* parent = div;
            if (nested) {
                parent = AddNode(*div, "Element", 5, 10, 1);
                AddNode(*parent, "TagClose", 10, 11, 0);
            }
            const std::uint64_t p = nested ? 11 : 5;
            AddNode(*AddNode(*parent, "Element", p, p + 2, 1), "T", p + 3, p + 4, 0);

            zorbel::ConsoleCapture printed;
            try {
                root.grammar->Find("Document")->BuildObject(text, &root);
                ADD_FAILURE() << "no failure";
            } catch (const RZException& e) {
                EXPECT_EQ(e.what(), c.message);
            }
            std::string expected;
            for (int n = nested ? 3 : 2; n > 0; --n) expected += "XXXXXXX" + c.message + "\n";
            EXPECT_EQ(printed.Text(), expected + c.message + "\n");
        }
    }
}

const RZCSSBaseclassProperty* Property(RZCSSElement* e) {
    return dynamic_cast<const RZCSSBaseclassProperty*>(e);
}

TEST(ObjectBuilders, BuildStyleSheets) {
    auto b = Parse("CSSdocument",
                   "/* first */\na { color: red; font-family: x,y }\n"
                   "@media print { b { border: 1px solid  red } }\n");
    auto* sheet = dynamic_cast<RZCSSDocument*>(b->model.get());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->cssChildren.size(), 3u);

    auto* comment = dynamic_cast<RZCSSComment*>(sheet->cssChildren[0].get());
    ASSERT_NE(comment, nullptr);
    EXPECT_EQ(comment->text, " first ");

    auto* rule = dynamic_cast<RZCSSSelector*>(sheet->cssChildren[1].get());
    ASSERT_NE(rule, nullptr);
    EXPECT_EQ(rule->text, "a ");
    ASSERT_EQ(rule->children.size(), 2u);
    EXPECT_EQ(Property(rule->children[0].get())->GetName(), "color");
    EXPECT_EQ(Property(rule->children[0].get())->GetValue(), "red");
    EXPECT_EQ(Property(rule->children[1].get())->GetName(), "font-family");
    EXPECT_EQ(Property(rule->children[1].get())->GetValue(), "x, y");

    auto* media = dynamic_cast<RZCSSMediaSelector*>(sheet->cssChildren[2].get());
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->children.size(), 1u);
    auto* inner = dynamic_cast<RZCSSSelector*>(media->children[0].get());
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->text, "b ");
    ASSERT_EQ(inner->children.size(), 1u);
    // Values keep one blank between them.
    EXPECT_EQ(Property(inner->children[0].get())->GetValue(), "1px solid red");
}

// Elements nested far deeper than any call stack could follow are parsed, built,
// rendered and freed.
TEST(ObjectBuilders, DeeplyNestedDocumentsBuildRenderAndFree) {
    constexpr int kDepth = 100000;
    std::string text = "<div>x</div>";
    for (int i = 0; i < kDepth; ++i) text += "<table>";
    text += "y";

    auto b = Parse("HTMLdocument", text);
    ASSERT_TRUE(b->model);
    const RZXMLComplexElement* e = b->model.get();
    int depth = 0;
    while (!e->Children().empty()) {
        e = e->Children().back().get();
        ++depth;
    }
    EXPECT_EQ(depth, kDepth + 1);  // the tables and the text
    EXPECT_TRUE(e->errorFlag);

    std::ostringstream lines;
    std::ostringstream errors;
    RZAnnotatedDocumentWriter writer(lines, errors, 0);
    EXPECT_TRUE(RZRenderParsedDocument(b->tree.get(), text, writer));
    b.reset();
}

// What a caller of the drivers can see of one parse and build: the tree with every
// field the builders or the renderer read, the lines on standard output, the
// failure, and the annotated view of the tree.
struct Observed {
    bool built = false;
    std::string tree;
    std::string printed;
    std::string error;
    std::optional<std::uint64_t> position;  // set for RZException1I
    std::string view;

    bool operator==(const Observed&) const = default;
};

std::string DescribeTree(const RZDTDParsedElement& root, const std::string& text) {
    std::string out;
    zorbel::VisitPreOrder(root, [&](const RZDTDParsedElement& n) {
        out += std::string(n.name) + " " + std::to_string(n.posstart) + "-" +
               std::to_string(n.posend) + " level " + std::to_string(n.level) + " open " +
               std::to_string(n.openMark) + " mode " + std::to_string(n.mode) + " tag " +
               std::string(n.tag()) + " marker " + std::string(n.marker()) + " error " +
               std::string(n.error()) + " warning " + std::string(n.warning()) + " text " +
               std::string(n.TextOf(text)) + "\n";
    });
    return out;
}

template <class Drive>
Observed Observe(const std::string& text, Drive drive) {
    auto registry = zorbel::NewDTDRegistry();
    std::unique_ptr<RZDTDParsedElement> tree;
    Observed out;
    zorbel::ConsoleCapture printed;
    try {
        out.built = drive(tree, *registry);
    } catch (const RZException1I& e) {
        out.error = e.what();
        out.position = e.Position();
    } catch (const RZException& e) {
        out.error = e.what();
    }
    out.printed = printed.Text();
    if (tree) {
        out.tree = DescribeTree(*tree, text);
        std::ostringstream lines;
        std::ostringstream errors;
        RZAnnotatedDocumentWriter writer(lines, errors, 0);
        out.view = RZRenderParsedDocument(tree.get(), text, writer) ? "errors\n" : "none\n";
        writer.WriteLines();
        out.view += lines.str() + errors.str();
        for (const auto& [key, message] : writer.errorsByLine) out.view += key + ": " + message;
    }
    return out;
}

std::string GoldenDocument(const std::string& name) {
    std::ifstream in(std::string(ZORBEL_TEST_DATA) + "/golden/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The checker's driver leaves no object model but must leave everything else as
// the model-building driver does when the model is deleted at once.
TEST(ObjectBuilders, CheckOnlyParsesAgreeWithParsesWhoseModelIsDeleted) {
    std::string deep;
    for (int i = 0; i < 2000; ++i) deep += i % 2 ? "<p>a" : "<div><table>t";
    // Down and up again many times, leaving stray text on the way: the walk's open
    // elements shrink back to where they were and grow again.
    std::string waves;
    for (int wave = 0; wave < 20; ++wave) {
        for (int i = 0; i < 300; ++i) waves += "<div><table>t";
        for (int i = 0; i < 300; ++i) waves += "</table>u</div>";
    }
    struct {
        std::string name;
        std::string kind;
        std::string text;
        int dumpMode = kRZDumpNone;
    } cases[] = {
        {"style_checks.html", "HTMLdocument", GoldenDocument("style_checks.html")},
        {"nesting_repair.html", "HTMLdocument", GoldenDocument("nesting_repair.html")},
        {"table_text.html", "HTMLdocument", GoldenDocument("table_text.html")},
        {"split_at_error.html", "HTMLdocument", GoldenDocument("split_at_error.html")},
        {"sheet_unknown.css", "CSSdocument", GoldenDocument("sheet_unknown.css")},
        {"text in a table", "HTMLdocument", "<table>x<tr><td>y</td></tr>z<tr>w</table>"},
        {"nested repairs", "HTMLdocument",
         "<ul><li>a<li><p>b<p>c<table><tr><td>d<td>e</table></ul><div>x</b>y</div>"},
        {"deep nesting with stray text", "HTMLdocument", deep},
        {"nesting that deepens and returns", "HTMLdocument", waves},
        {"comments, doctype, script, style", "HTMLdocument",
         "<!--a--><?x y?><!DOCTYPE html><html><head><script>if (a < b) f();</script>"
         "<style>a { color: red; colour: blue }</style></head>"
         "<body style=\"margin: 0\" id=i><p a a=1 a>t</p><!--c--></body></html>"},
        {"attributes that fail", "HTMLdocument", "<p style=\"color\" x=\"1\" x=\"2\">t</p>"},
        {"style sheet", "CSSdocument",
         "/* a */ a { color: red } @media print { b { border: 1px solid } /* c */ } d, e { x: 1 }"},
        {"style sheets in a page", "HTMLdocument",
         "<style>/* a */ a { color: red } b { colour: 1 }</style><p style=\"margin: 0\">t"
         "<style>@media all { c { width: 1px } }</style>"},
        {"XML", "XMLdocument", "<?xml version=\"1.0\"?><a x=\"1\"><b>t u</b><!--c--><c/></a>"},
        {"a failed parse", "XMLdocument", "<a>x</a> trailing <"},
        {"empty text", "HTMLdocument", ""},
        {"dumped", "HTMLdocument", "<p>x<table>y</table>", kRZDumpReOutput},
        {"dumped without model", "Textdocument", "plain words", kRZDumpReOutput},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = c.kind == "CSSdocument" ? "DocumentCSS" : "Document";
        Observed kept = Observe(c.text, [&](auto& tree, RZDTDRegistry& registry) {
            return RZParseDocument(tree, c.text, registry, c.kind, root, c.dumpMode) != nullptr;
        });
        Observed checked = Observe(c.text, [&](auto& tree, RZDTDRegistry& registry) {
            return zorbel::ParseDocumentForCheck(tree, c.text, registry, c.kind, root, c.dumpMode);
        });
        EXPECT_EQ(checked.built, kept.built);
        EXPECT_EQ(checked.tree, kept.tree);
        EXPECT_EQ(checked.printed, kept.printed);
        EXPECT_EQ(checked.error, kept.error);
        EXPECT_EQ(checked.position, kept.position);
        EXPECT_EQ(checked.view, kept.view);
    }
}

// A builder that fails fails alike whether or not the model is kept: the same
// message from each builder it passes, the same exception.
TEST(ObjectBuilders, CheckOnlyBuildsFailAsBuildsDo) {
    auto registry = zorbel::NewDTDRegistry();
    const std::string text = "<div><p x";
    for (const char* kind : {"HTMLdocument", "XMLdocument"}) {
        SCOPED_TRACE(kind);
        RZDTDParsedElement root;
        root.name = "Document";
        root.mode = std::string(kind) == "HTMLdocument" ? 1 : 0;
        root.grammar = registry->Find(kind);
        RZDTDParsedElement* div = AddNode(root, "Element", 0, 4, 1);
        AddNode(*div, "TagClose", 4, 5, 0);
        RZDTDParsedElement* p = AddNode(*div, "Element", 5, 7, 1);
        AddNode(*p, "T", 8, 9, 0);
        RZDTDElement* document = root.grammar->Find("Document");
        RZDTDElement* element = root.grammar->Find("Element");

        auto failure = [&](auto build) {
            zorbel::ConsoleCapture printed;
            std::string message = "(none)";
            try {
                build();
            } catch (const RZException& e) {
                message = e.what();
            }
            return message + "|" + printed.Text();
        };
        EXPECT_EQ(failure([&] { zorbel::BuildObjectUnkept(*document, text, &root); }),
                  failure([&] { document->BuildObject(text, &root); }));
        EXPECT_EQ(failure([&] { zorbel::BuildObjectUnkept(*element, text, div); }),
                  failure([&] { element->BuildObject(text, div); }));
    }
}

// The checker's builds know the elements of the tag table and generic elements
// without making them; an element of any other factory is made, and what it allows
// decides as it does when the model is kept.
TEST(ObjectBuilders, CheckOnlyBuildsOfElementsOfOtherFactoriesAgree) {
    struct Elements : RZDTDElement_ElementXML {
        explicit Elements(zorbel::HTMLElementFactories factories)
            : RZDTDElement_ElementXML(std::move(factories)) {}
    };
    zorbel::HTMLElementFactories factories;
    // Named apart from its tag, so the messages show whose name they take.
    factories["q"] = [](std::string tag) -> std::unique_ptr<RZXMLComplexElement> {
        auto element = std::make_unique<RZXMLGenericElement>("Q-" + tag);
        element->mayContainText = false;
        return element;
    };
    // No element: a generic one takes its place.
    factories["n"] = [](std::string) { return std::unique_ptr<RZXMLComplexElement>(); };
    RZDTD grammar;
    grammar.name = "XML";
    grammar.Add(std::make_unique<Elements>(std::move(factories)));
    RZDTDElement* elements = grammar.Find("Element");

    const std::string text = "<q a=1><n>t</n>u<br/><q>v</q>w</q>";
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto tree = [&] {
            auto q = std::make_unique<RZDTDParsedElement>();
            q->name = "Element";
            q->posend = q->current = 2;
            q->openMark = 1;
            q->mode = mode ? 1 : 0;
            q->grammar = &grammar;
            AddNode(*q, "Attribute", 2, 6, 0);
            AddNode(*q, "TagClose", 6, 7, 0);
            RZDTDParsedElement* n = AddNode(*q, "Element", 7, 9, 1);
            AddNode(*n, "TagClose", 9, 10, 0);
            AddNode(*n, "T", 10, 11, 0);
            AddNode(*n, "Element", 11, 15, -1);
            AddNode(*q, "T", 15, 16, 0);
            RZDTDParsedElement* br = AddNode(*q, "Element", 16, 19, 1);
            AddNode(*br, "TagClose", 19, 21, -1);
            // A made element inside a made one, then text in the outer one again.
            RZDTDParsedElement* inner = AddNode(*q, "Element", 21, 23, 1);
            AddNode(*inner, "TagClose", 23, 24, 0);
            AddNode(*inner, "T", 24, 25, 0);
            AddNode(*inner, "Element", 25, 29, -1);
            AddNode(*q, "T", 29, 30, 0);
            return q;
        };
        auto outcome = [&](auto build, const RZDTDParsedElement& root) {
            zorbel::ConsoleCapture printed;
            std::string message = "(none)";
            try {
                build(root);
            } catch (const RZException& e) {
                message = e.what();
            }
            message += "|" + printed.Text();
            zorbel::VisitPreOrder(root, [&](const RZDTDParsedElement& node) {
                message += "|" + std::string(node.error());
            });
            return message;
        };
        auto kept = tree();
        auto checked = tree();
        const std::string expected = outcome(
            [&](const RZDTDParsedElement& root) { elements->BuildObject(text, &root); }, *kept);
        EXPECT_EQ(outcome(
                      [&](const RZDTDParsedElement& root) {
                          zorbel::BuildObjectUnkept(*elements, text, &root);
                      },
                      *checked),
                  expected);
        EXPECT_NE(expected.find(mode ? "|Element <Q-q> can't contain plain text |"
                                     : "Element <Q-q> can't contain plain text 0|"),
                  std::string::npos)
            << expected;
    }
}

// A style sheet made by the plain sheet grammar builds nothing but itself, so the
// checker skips it; a grammar with a production of another class is built as ever,
// with whatever that production does.
TEST(ObjectBuilders, CheckOnlyBuildsSkipOnlySheetsOfThePlainGrammar) {
    struct LoudValue : RZDTDElement_ValueCSS {
        RZCSSElement* BuildCSS(const std::string& text, const RZDTDParsedElement* node,
                               RZCSSElement* parent) override {
            zorbel::Print("value ", node->TextOf(text), '\n');
            return RZDTDElement_ValueCSS::BuildCSS(text, node, parent);
        }
    };
    const std::string sheet = "a { color: red } @media print { b { margin: 0 1px } }";
    const std::string page = "<p>t<style>" + sheet + "</style>";
    struct {
        std::string kind;
        std::string text;
        bool loud;
        std::string printed;
    } cases[] = {
        {"CSSdocument", sheet, false, ""},
        {"HTMLdocument", page, false, ""},
        {"CSSdocument", sheet, true, "value red\nvalue 0\nvalue 1px\n"},
        {"HTMLdocument", page, true, "value red\nvalue 0\nvalue 1px\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + (c.loud ? " loud" : ""));
        auto registry = zorbel::NewDTDRegistry();
        if (c.loud)
            registry->Find("CSSdocument")->productions["value"] = std::make_unique<LoudValue>();
        const std::string root = c.kind == "CSSdocument" ? "DocumentCSS" : "Document";
        std::unique_ptr<RZDTDParsedElement> tree;
        zorbel::ConsoleCapture printed;
        EXPECT_TRUE(
            zorbel::ParseDocumentForCheck(tree, c.text, *registry, c.kind, root, kRZDumpNone));
        EXPECT_EQ(printed.Take(), c.printed);
        EXPECT_NE(RZParseDocument(tree, c.text, *registry, c.kind, root, kRZDumpNone), nullptr);
        EXPECT_EQ(printed.Take(), c.printed);
        if (c.kind == "CSSdocument") {
            EXPECT_EQ(zorbel::SheetBuildsOnlyItself(tree.get()), !c.loud);
        }
    }
    // Nodes of no grammar are built by none.
    RZDTDParsedElement bare;
    AddNode(bare, "selectorset", 0, 1, 0);
    EXPECT_TRUE(zorbel::SheetBuildsOnlyItself(&bare));
    EXPECT_TRUE(zorbel::SheetBuildsOnlyItself(nullptr));
}

// Built for the checker, a style sheet holds one block at a time: each is freed
// when the next comes.
TEST(ObjectBuilders, CheckOnlyStyleSheetsHoldOneBlockAtATime) {
    const std::string text = "a { color: red } /* c */ b { margin: 0 } @media print { d { x: 1 } }";
    auto b = Parse("CSSdocument", text);
    RZDTDElement* sheet = b->registry->Find("CSSdocument")->Find("DocumentCSS");
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep);
        std::unique_ptr<RZXMLComplexElement> built =
            zorbel::BuildStyleSheet(*sheet, text, b->tree.get(), keep);
        auto* document = dynamic_cast<RZCSSDocument*>(built.get());
        ASSERT_NE(document, nullptr);
        ASSERT_EQ(document->cssChildren.size(), keep ? 4u : 1u);
        EXPECT_NE(dynamic_cast<RZCSSMediaSelector*>(document->cssChildren.back().get()), nullptr);
    }
}

// The checker's driver builds and frees documents deeper than any call stack.
TEST(ObjectBuilders, CheckOnlyParsesOfDeepDocuments) {
    constexpr int kDepth = 100000;
    std::string text = "<div>x</div>";
    for (int i = 0; i < kDepth; ++i) text += "<table>";
    text += "y";
    auto registry = zorbel::NewDTDRegistry();
    std::unique_ptr<RZDTDParsedElement> tree;
    EXPECT_TRUE(zorbel::ParseDocumentForCheck(tree, text, *registry, "HTMLdocument", "Document",
                                              kRZDumpNone));
    // The stray text deep inside the last table is marked on its table's node.
    const RZDTDParsedElement* n = tree.get();
    while (!n->children.empty()) n = n->children.back().get();
    ASSERT_NE(n->parent, nullptr);
    EXPECT_EQ(n->parent->error(), kTableError);
}

}  // namespace
