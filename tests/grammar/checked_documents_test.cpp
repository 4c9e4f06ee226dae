// Whole documents through the checker's core (parse, build, render), compared byte
// for byte with their expected annotated output. Each input in data/golden starts
// with a comment that says what it shows; its expectation is the file of the same
// name with ".expected" added. A missing expectation fails; the output produced is
// then left in the test's temporary folder for review.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "core/exception.h"
#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "grammar/parse_tree_renderer.h"
#include "model/xml/complex_element.h"

namespace {

const std::string kGolden = std::string(ZORBEL_TEST_DATA) + "/golden/";

bool ReadFile(const std::string& path, std::string& contents) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    contents.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The annotated output of a check: the renderer's result, the numbered lines, the
// errors by line and the warnings of the error list, each under a heading line.
// With forCheck the tree goes to the checker's render entry, which frees it as it
// goes; the output must be the same.
std::string Check(const std::string& text, bool forCheck) {
    // HTML when the start holds "<html", as the checker page decides.
    const bool html = text.substr(0, 2000).find("<html") != std::string::npos;
    auto registry = zorbel::NewDTDRegistry();
    std::unique_ptr<RZDTDParsedElement> tree;
    std::unique_ptr<RZXMLComplexElement> model =
        html ? RZParseDocument(tree, text, *registry, "HTMLdocument", "Document", kRZDumpNone)
             : RZParseDocument(tree, text, *registry, "CSSdocument", "DocumentCSS", kRZDumpNone);
    std::ostringstream lines;
    std::ostringstream errorList;
    RZAnnotatedDocumentWriter writer(lines, errorList, 0);
    const bool result = forCheck
                            ? zorbel::RenderParsedDocumentForCheck(std::move(tree), text, writer)
                            : RZRenderParsedDocument(tree.get(), text, writer);
    writer.WriteLines();

    std::string out = "== result: " + std::string(result ? "errors" : "no errors") + "\n";
    out += "== lines\n" + lines.str();
    out += "== errors by line\n";
    for (const auto& [key, message] : writer.errorsByLine) out += key + ": " + message + "\n";
    out += "== error list\n" + errorList.str() + "\n";
    return out;
}

TEST(CheckedDocuments, RenderAsExpected) {
    const char* documents[] = {
        "style_checks.html",    // style sheet and style attributes, one failing declaration
        "nesting_repair.html",  // repairs with their warning links
        "table_text.html",      // stray text in a table
        "split_at_error.html",  // what is still checked after the first error node
        "sheet_unknown.css",    // unknown and "-webkit-" property names
    };
    for (const char* name : documents) {
        SCOPED_TRACE(name);
        std::string text;
        ASSERT_TRUE(ReadFile(kGolden + name, text));
        std::string actual;
        ASSERT_NO_THROW(actual = Check(text, false));
        std::string freeing;
        ASSERT_NO_THROW(freeing = Check(text, true));
        EXPECT_EQ(freeing, actual);
        std::string expected;
        if (!ReadFile(kGolden + name + ".expected", expected) || actual != expected) {
            std::string produced = testing::TempDir() + name + ".actual";
            std::ofstream(produced, std::ios::binary) << actual;
            ADD_FAILURE() << "output differs from " << name << ".expected (produced: " << produced
                          << ")";
            EXPECT_EQ(actual, expected);
        }
    }
}

TEST(CheckedDocuments, StyleAttributesWithBlanksOrInnerQuotesPass) {
    const char* documents[] = {
        "<html><body><p style = \"color:red\">a</p></body></html>\n",
        "<html><body><p style=\n\t\"color:red\">a</p></body></html>\n",
        "<html><body><p style=\"font-family:'A B'\">a</p></body></html>\n",
        "<html><body><p style='font-family:\"A B\", serif'>a</p></body></html>\n",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        for (bool forCheck : {false, true}) {
            const std::string out = Check(text, forCheck);
            EXPECT_EQ(out.rfind("== result: no errors\n", 0), 0u) << out;
            EXPECT_EQ(out.find("not well assigned"), std::string::npos) << out;
        }
    }
}

TEST(CheckedDocuments, TextAfterTheParseStopsIsShownAsNumberedLines) {
    const std::string text = "p{color:red}\n}\nq{colr:x<y}\n";
    const std::string view = Check(text, false);
    EXPECT_EQ(Check(text, true), view);
    const std::size_t from = view.find("== lines\n");
    const std::size_t to = view.find("== errors by line\n");
    ASSERT_NE(to, std::string::npos);
    const std::string lines = view.substr(from, to - from);
    // Every line of the document has its number, and its text, escaped.
    for (const char* expected :
         {">001&nbsp;", ">002&nbsp;", ">003&nbsp;", ">}<", "q{colr:x&lt;y}"}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(lines.find(expected), std::string::npos) << lines;
    }
    EXPECT_EQ(lines.find("x<y"), std::string::npos) << lines;
}

}  // namespace
