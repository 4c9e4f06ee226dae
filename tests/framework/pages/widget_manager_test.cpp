/*
 * Tests the widget manager owned by a page context. The manager registers event handlers on
 * elements of the current document and answers POSTed handler requests with script. It emits
 * change script only for registered ids, stacks and closes modals, and forgets widgets when the
 * page is replaced or an element is renamed or destroyed. Each test gets a fresh two-div document
 * from the fixture, drives the manager directly or through the context's POST entry point, and
 * checks both the returned script text and the document tree.
 */
#include "framework/pages/widget_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "framework/pages/kontext_n.h"
#include "model/html/tags.h"
#include "tests/framework/request_targets.h"

namespace {

using zorbel::testing::SetTarget;

class Widgets : public ::testing::Test {
  protected:
    // Every test starts from the same page, so widget counts and ids never carry over between
    // tests.
    void SetUp() override { NewPage(); }

    // A fresh page with a body holding div "a" and div "b".
    void NewPage() {
        // The old page goes first, so the allocator may hand its address on.
        context->SetDocument(nullptr);
        auto page = std::make_unique<RZHTML_Document2>();
        RZXMLComplexElement* body = RZBodyOf(RZHtmlOf(page.get()));
        body->AppendNew<RZHTML_div2>("a", false);
        body->AppendNew<RZHTML_div2>("b", false);
        context->SetDocument(std::move(page));
    }
    RZXMLComplexElement* Body() { return RZBodyOf(RZHtmlOf(context->GetDocument())); }
    // The exchange is shared across calls, so the response is reset first; otherwise an earlier
    // body would show up in this answer.
    std::string Answer(const std::map<std::string, std::string>& parameters) {
        SetTarget(exchange.request, kRZMethodPost, "/lyraxwidget.handler");
        exchange.request.parameters = parameters;
        exchange.response.Reset(nullptr);
        manager.HandleWidgetRequest(exchange.request, exchange.response);
        return exchange.response.BodyText();
    }

    // Members initialise in declaration order: the application exists before the context points at
    // it, and the context exists before the manager reference is taken from it.
    RZLyraxApplication application{{}, nullptr, {}};
    std::shared_ptr<RZHTMLKontextN> context =
        std::make_shared<RZHTMLKontextN>(&application, 1, "zorbel", nullptr, nullptr);
    RZWidgetManager& manager = context->WidgetManager();
    zorbel::HttpExchange exchange;
    std::map<std::string, std::string> options;
    // The handler echoes the element id, so each answer shows which registration ran.
    RZWidgetEventHandler alert = [](std::string id, RZHTMLinHeader&) {
        return "alert('" + id + "');\n";
    };
};

TEST_F(Widgets, HandlersAreRegisteredAndAnswered) {
    // An id absent from the page yields no script and registers nothing.
    EXPECT_EQ(manager.AddHandler("missing", context.get(), "onclick", alert, options), "");
    EXPECT_EQ(manager.WidgetCount(), 0u);
    // Registration both returns client script and writes the same onclick attribute into the
    // server-side tree.
    EXPECT_EQ(manager.AddHandler("a", context.get(), "onclick", alert, options),
              "document.getElementById(\"a\").setAttribute(\"onclick\","
              "\"lyraxwidgethandler(this, 'onclick');\");\n");
    EXPECT_EQ(Body()->FindByAttributeValue("id", "a")->GetAttributeValue("onclick", ""),
              "lyraxwidgethandler(this, 'onclick');");
    // The silent variant returns no script and leaves the tree untouched, yet the handler is still
    // answered for "b" below.
    EXPECT_EQ(manager.AddHandlerSilent("b", context.get(), "onclick", alert, options), "");
    EXPECT_FALSE(Body()->FindByAttributeValue("id", "b")->HasAttribute("onclick"));

    // Missing parameters are reported as nix/nix. The action "onkey\r\n<x" appears as onkeyx, so
    // the control characters and '<' do not reach the reply. The dummy id is never matched.
    struct Case {
        std::map<std::string, std::string> parameters;
        std::string answer;
    } cases[] = {
        {{{"lyraxaction", "onclick"}, {"lyraxactionelement", "a"}},
         "// LyraxWidget handler\nalert('a');\n"},
        {{{"lyraxaction", "onclick"}, {"lyraxactionelement", "b"}},
         "// LyraxWidget handler\nalert('b');\n"},
        {{}, "// LyraxWidget handler\n// a handler for nix/nix was not found.\n"},
        {{{"lyraxaction", "onkey\r\n<x"}, {"lyraxactionelement", "a"}},
         "// LyraxWidget handler\n// a handler for a/onkeyx was not found.\n"},
        {{{"lyraxaction", "onclick"}, {"lyraxactionelement", "lyraxdummy"}},
         "// LyraxWidget handler\n// a handler for lyraxdummy/onclick was not found.\n"},
    };
    for (const Case& c : cases) {
        // Labels a failure with its expected answer, so the failing case can be told apart.
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(Answer(c.parameters), c.answer);
    }
    // The route of every application context reaches the manager.
    SetTarget(exchange.request, kRZMethodPost, "/lyraxwidget.handler");
    exchange.response.Reset(nullptr);
    context->_HTMLPostIN(exchange.request, exchange.response);
    // rfind at position 0 only checks that the body starts with the handler header.
    EXPECT_EQ(exchange.response.BodyText().rfind("// LyraxWidget handler\n", 0), 0u);
}

TEST_F(Widgets, ChangesAnswerWithScriptOnlyForRegisteredIds) {
    // Before any registration, all three change calls return empty script.
    for (const std::string& none :
         {manager.SetAttribute("a", "title", "t"), manager.SetInnerHTML("a", "<b>x</b>"),
          manager.RemoveHandler("a", "onclick")}) {
        EXPECT_EQ(none, "");
    }
    // An unregistered id is also left unchanged in the tree, not just silent on the client.
    EXPECT_FALSE(Body()->FindByAttributeValue("id", "a")->HasAttribute("title"));
    manager.AddHandler("a", context.get(), "onclick", alert, options);
    // Double quotes in the value are backslash-escaped inside the generated string literal.
    EXPECT_EQ(manager.SetAttribute("a", "title", "say \"hi\""),
              "document.getElementById(\"a\").setAttribute(\"title\",\"say \\\"hi\\\"\");\n");
    EXPECT_EQ(manager.SetInnerHTML("a", "<b>x</b>"),
              "document.getElementById(\"a\").innerHTML=\"<b>x</b>\";\n");
    EXPECT_EQ(manager.RemoveHandler("a", "onclick"),
              "document.getElementById(\"a\").setAttribute(\"onclick\",\"\");\n");
    // Removing an event that was never added yields no script.
    EXPECT_EQ(manager.RemoveHandler("a", "onkeyup"), "");
    // The rendered page proves the innerHTML reached the tree and that registration installed the
    // widget form and script.
    const std::string page = context->RenderDocument();
    EXPECT_NE(page.find("<b>x</b>"), std::string::npos);
    EXPECT_NE(page.find("id=\"lyraxwidgetform\""), std::string::npos);
    EXPECT_NE(page.find("id=\"lyraxwidget\""), std::string::npos);
}

TEST_F(Widgets, ModalsStackAndClose) {
    std::unique_ptr<RZXMLComplexElement> first = std::make_unique<RZHTML_div2>("m1", false);
    std::unique_ptr<RZXMLComplexElement> second = std::make_unique<RZHTML_div2>("m2", false);
    // OpenModal takes the element, leaving the caller's pointer empty.
    const std::string opened = manager.OpenModal("m1", first, context.get());
    EXPECT_FALSE(first);
    // The test pins the exact lock and envelope ids that are generated for each modal.
    EXPECT_NE(opened.find("modallock1000"), std::string::npos);
    EXPECT_NE(opened.find("modalenvelope1001"), std::string::npos);
    const std::string again = manager.OpenModal("m2", second, context.get());
    EXPECT_NE(again.find("modallock1005"), std::string::npos);
    EXPECT_NE(again.find("modalenvelope1006"), std::string::npos);
    EXPECT_EQ(manager.ModalDepth(), 2u);

    std::unique_ptr<RZXMLComplexElement> owned = std::make_unique<RZHTML_div2>("m3", false);
    // An element that already has a parent is refused: empty script, and the caller keeps
    // ownership.
    owned->parent = Body();  // as if it stood in a tree already
    EXPECT_EQ(manager.OpenModal("m3", owned, context.get()), "");
    EXPECT_TRUE(owned);
    // The element is made parentless again before the test ends and owned releases it.
    owned->parent = nullptr;

    // Closing removes the modal, then its lock, then its envelope, both in the script and in the
    // tree.
    const std::string closed = manager.CloseModal("m2", context.get());
    EXPECT_EQ(
        closed,
        "{\nvar elem = document.getElementById(\"m2\");\nelem.parentElement.removeChild(elem);"
        "\n}\n{\nvar elem = document.getElementById(\"modallock1005\");\nelem.parentElement."
        "removeChild(elem);\n}\n{\nvar elem = document.getElementById(\"modalenvelope1006\");"
        "\nelem.parentElement.removeChild(elem);\n}\n");
    EXPECT_EQ(manager.ModalDepth(), 1u);
    EXPECT_EQ(Body()->FindByAttributeValue("id", "modalenvelope1006"), nullptr);
    EXPECT_EQ(Body()->FindByAttributeValue("id", "m2"), nullptr);
    EXPECT_NE(Body()->FindByAttributeValue("id", "m1"), nullptr);
    // Closing a modal that is no longer open is a no-op.
    EXPECT_EQ(manager.CloseModal("m2", context.get()), "");
}

TEST_F(Widgets, ANewPageIsNoticedEvenAtTheSameAddress) {
    manager.AddHandler("a", context.get(), "onclick", alert, options);
    NewPage();
    // Whatever address the new page has, its generation differs.
    EXPECT_EQ(manager.WidgetCount(), 0u);
    // Registering on the new page counts only the new widget and reinstalls the script element.
    manager.AddHandler("b", context.get(), "onclick", alert, options);
    EXPECT_EQ(manager.WidgetCount(), 1u);
    EXPECT_NE(context->GetDocument()->FindByAttributeValue("id", "lyraxwidget"), nullptr);
    // A page that has the script already does not get a second one.
    manager.InstallScript();
    // Collects every element with that id, so a duplicate would be counted.
    zorbel::XMLElementList scripts;
    context->GetDocument()->CollectWithAttributeValue("id", "lyraxwidget", scripts);
    EXPECT_EQ(scripts.size(), 1u);
}

TEST_F(Widgets, AReplacedElementIsUnhookedAndADestroyedOneForgotten) {
    manager.AddHandler("a", context.get(), "onclick", alert, options);
    RZXMLComplexElement* oldElement = Body()->FindByAttributeValue("id", "a");
    // Renaming keeps the old element in the tree but frees the id "a" for a new element.
    oldElement->SetAttribute("id", "old");
    auto* newElement = static_cast<RZXMLComplexElement*>(
        RZBodyOf(RZHtmlOf(context->GetDocument()))->AppendNew<RZHTML_div2>("a", false));
    // Re-registering "a" binds the widget to the new element and removes the manager's destroy
    // listener from the old one.
    manager.AddHandler("a", context.get(), "onclick", alert, options);
    EXPECT_EQ(manager.FindWidget("a").element, newElement);
    EXPECT_EQ(oldElement->DestroyListener(), nullptr);
    // Deleting the unhooked old element leaves the widget count alone.
    Body()->DeleteChildByAttributeValue("id", "old");
    EXPECT_EQ(manager.WidgetCount(), 1u);
    // Deleting the bound element drops its widget through the listener.
    Body()->DeleteChildByAttributeValue("id", "a");
    EXPECT_EQ(manager.WidgetCount(), 0u);
    // A lookup that fails returns a placeholder whose elementId is "lyraxdummy".
    EXPECT_EQ(manager.FindWidget("a").elementId, "lyraxdummy");
}

}  // namespace
