// One check as the checker page shows it: the result line, the list of findings,
// the source view (numbered lines, split at a parse error) and the page's display
// area rebuilt from it.
#include "app/document_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "app/start_page.h"
#include "model/html/document.h"
#include "model/html/tags.h"

namespace {

// Renders an element of the checked source view to markup by treating it as an HTML element.
std::string Markup(RZXMLComplexElement& element) {
    return static_cast<RZHTML_BaseElement2&>(element).ToString();
}

// The numbers of the number column, in order.
std::vector<int> LineNumbers(const std::string& view) {
    std::vector<int> numbers;
    // Takes the digits after a number cell's opening tag, skipping an optional anchor:
    // `class="lyraxlinenbr" ><a name="x">12` gives 12. The regex is built once and shared by all
    // calls.
    static const std::regex column("class=\"lyraxlinenbr\" >(?:<a [^>]*>)?(\\d+)");
    for (auto it = std::sregex_iterator(view.begin(), view.end(), column);
         it != std::sregex_iterator(); ++it)
        numbers.push_back(std::stoi((*it)[1]));
    return numbers;
}

// Table-driven test. Each case gives the text to check, the expected start of the result line (or
// none when the check leaves the line as it was), parts the line must contain and parts the
// rendered view must contain.
TEST(DocumentCheck, ResultLineAndSourceViewByOutcome) {
    const struct {
        const char* what;
        std::string text;
        std::optional<std::string> lineStart;  // none: the result line stays
        std::vector<std::string> lineHolds;
        std::vector<std::string> viewHolds;
    } cases[] = {
        {"clean page",
         "<html>\n<body>\n<p>fine</p>\n</body>\n</html>\n",
         "no errors found. (page.html) ",
         {},
         {"<pre style=", "lyraxlinenbr", "fine"}},
        {"nesting warnings only",
         "<html>\n<body>\n<ul><li>a<li>b</ul>\n<p>x</div>\n</body>\n</html>\n",
         "&iexcl; document has comments or errors !, (page.html) <ul>\n",
         {"<li>", "</ul>\n"},
         {"lyraxlinenbr"}},
        {"CSS error in a style attribute",
         "<html>\n<body>\n<p style=\"colr: red\">x</p>\n</body>\n</html>\n",
         "&iexcl; document has comments or errors !, (page.html) <ul>\n",
         {"<li><a href=\"#aroundline3\">around line 3</a>:  "},
         {"lyraxERROR", "aroundline3"}},
        {"style sheet without \"<html\" at the start",
         "p { color: red }\n",
         "no errors found. (page.html) ",
         {},
         {"lyraxCSSSelectorStyle"}},
        {"\"<HTML\" in capitals is read as a style sheet",
         "<HTML><body></body></HTML>",
         "&iexcl; document has comments or errors ! (page.html) ",
         {},
         {"lyraxERROR"}},
        {"empty document", "", std::nullopt, {}, {"<hr/>DTD not known or empty string length=0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zorbel::CheckedDocument checked = zorbel::CheckDocument(c.text, "page.html", "");
        ASSERT_TRUE(checked.sourceView);
        // The empty document yields no result line, while every other case must yield one.
        ASSERT_EQ(checked.resultLine.has_value(), c.lineStart.has_value());
        if (c.lineStart) {
            // rfind(prefix, 0) == 0 is a starts-with test: it only looks for a match at position
            // 0.
            EXPECT_EQ(checked.resultLine->rfind(*c.lineStart, 0), 0u) << *checked.resultLine;
            for (const std::string& part : c.lineHolds)
                EXPECT_NE(checked.resultLine->find(part), std::string::npos) << part;
        }
        const std::string view = Markup(*checked.sourceView);
        for (const std::string& part : c.viewHolds)
            EXPECT_NE(view.find(part), std::string::npos) << part << "\n" << view;
    }
}

// Boundary: with 1995 spaces the "<html" lies at positions 1995 to 1999, inside the first 2000
// characters. With 1996 spaces it reaches position 2000 and is no longer seen. Capitals and a
// style sheet never select HTML.
TEST(DocumentCheck, OnlyLowerCaseHtmlInTheFirst2000CharactersSelectsHTML) {
    const struct {
        std::string text;
        bool html;
    } cases[] = {
        {"<html>", true},
        {std::string(1995, ' ') + "<html>", true},
        {std::string(1996, ' ') + "<html>", false},
        {"<HTML><body></body></HTML>", false},
        {"p { color: red }", false},
    };
    for (const auto& c : cases) {
        // The texts can be 2000 characters of spaces, so the trace shows only their first 40
        // characters and their length.
        SCOPED_TRACE(c.text.substr(0, 40) + "... of " + std::to_string(c.text.size()));
        EXPECT_EQ(zorbel::IsHTMLDocumentText(c.text), c.html);
    }
}

TEST(DocumentCheck, ParseErrorSplitsTheViewKeepingTrueLineNumbers) {
    const struct {
        const char* what;
        std::string text;
        std::vector<int> numbers;
    } cases[] = {
        // The error stands inside line 3: that line shows on both sides under one number.
        {"mid-line", "<html>\n<body>\nab < cd\nline 4\nline 5", {1, 2, 3, 3, 4, 5}},
        // At position 0 everything follows the link back to the top.
        {"at the start", "}\np { color: red }", {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases fail to parse, so the result line is the bare error form with no findings
        // list.
        zorbel::CheckedDocument checked = zorbel::CheckDocument(c.text, "x", "");
        ASSERT_TRUE(checked.resultLine);
        EXPECT_EQ(*checked.resultLine, "&iexcl; document has comments or errors ! (x) ");
        const std::string view = Markup(*checked.sourceView);
        // The numbers keep the source's own line numbering across the split. A line cut by the
        // error appears twice under the same number, as in 1, 2, 3, 3, 4, 5.
        EXPECT_EQ(LineNumbers(view), c.numbers) << view;
        const std::size_t mark = view.find("the error is located at the following element");
        ASSERT_NE(mark, std::string::npos);
        // The first piece after the mark is the error.
        EXPECT_LT(view.find("class=\"lyraxERROR\"", mark), view.find("class=\"lyraxBW\"", mark));
        // The view must offer a link to the error's place and a marked way back to the top.
        EXPECT_NE(view.find("<a href=\"#here"), std::string::npos);
        EXPECT_NE(view.find("&lt;!--back to top--&gt;"), std::string::npos);
    }
}

// The file name and the log both carry markup, and each must come out escaped, never as live tags.
TEST(DocumentCheck, SourceNameAndLogCannotOpenMarkup) {
    const std::string name = "<img src=x onerror=alert(1)>.html";
    zorbel::CheckedDocument checked =
        zorbel::CheckDocument("<html><body>x</body></html>", name, "<script>log</script>");
    ASSERT_TRUE(checked.resultLine);
    // The name is escaped inside the result line, with < and > turned into &lt; and &gt;.
    EXPECT_EQ(*checked.resultLine, "no errors found. (&lt;img src=x onerror=alert(1)&gt;.html) ");
    const std::string view = Markup(*checked.sourceView);
    EXPECT_EQ(view.find("<script>"), std::string::npos);
    // The log appears in the view as escaped text.
    EXPECT_NE(view.find("&lt;script&gt;log"), std::string::npos);
}

TEST(DocumentCheck, UTF8TextIsShownAsItIs) {
    const std::string text = "<html>\n<body>\n<p>Grüße – 日本語</p>\n</body>\n</html>\n";
    zorbel::CheckedDocument checked = zorbel::CheckDocument(text, "utf8.html", "");
    const std::string view = Markup(*checked.sourceView);
    // Multi-byte UTF-8 characters must appear as the same bytes, not as entities or replaced
    // characters.
    for (const char* word : {">Grüße<", ">–<", ">日本語<"})
        EXPECT_NE(view.find(word), std::string::npos) << word;
}

// ShowCheck needs a page that already holds the checker start page. The bare page at the end has
// none, and ShowCheck returns false there.
TEST(DocumentCheck, ShowCheckRebuildsTheDisplayAreaAndResultLine) {
    RZHTML_Document2 page;
    zorbel::AppendCheckerStartPage(page, "ID");
    ASSERT_TRUE(zorbel::ShowCheck(page, "<html><body>x</body></html>", "a.html", "", "frame.html"));
    // A second check replaces everything the first one put in.
    ASSERT_TRUE(zorbel::ShowCheck(page, "<html><body>y</body></html>", "b.html", "", "f?a=1&b"));
    std::string markup = page.ToString();
    // No trace of the first check's file name may remain after the second check.
    EXPECT_EQ(markup.find("a.html"), std::string::npos);
    EXPECT_NE(markup.find("<span id=\"lrxldrslt\">no errors found. (b.html) </span>"),
              std::string::npos);
    // The frame address is put into an attribute, so its & is written as &amp;.
    EXPECT_NE(markup.find("src=\"f?a=1&amp;b\""), std::string::npos);
    EXPECT_NE(markup.find("function rztextspace_chg()"), std::string::npos);
    EXPECT_NE(markup.find("id=\"rztextspace\""), std::string::npos);
    // find equal to rfind means the marker occurs at most once, so the second check replaced these
    // parts instead of adding new ones.
    for (const char* once : {"id=\"lrxldrslt\"", "id=\"aspage\"", "<pre "})
        EXPECT_EQ(markup.find(once), markup.rfind(once)) << once;

    // A failure without a position leaves the last result line standing.
    ASSERT_TRUE(zorbel::ShowCheck(page, "", "c.html", "", "frame.html"));
    markup = page.ToString();
    EXPECT_NE(markup.find("no errors found. (b.html) "), std::string::npos);
    // The failed check still shows its own error in the view, even though the result line stays as
    // it was.
    EXPECT_NE(markup.find("DTD not known or empty string length=0"), std::string::npos);

    RZHTML_Document2 bare;
    // A page without the checker start page cannot take a check.
    EXPECT_FALSE(zorbel::ShowCheck(bare, "<html></html>", "d", "", "f"));
}

}  // namespace
