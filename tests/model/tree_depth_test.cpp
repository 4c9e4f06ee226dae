// Every walk over an element tree or a style sheet runs in a loop: a page nested
// a million levels deep is searched and written without running out of stack.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "core/text.h"
#include "model/css/document.h"
#include "model/css/selector.h"
#include "model/html/document.h"
#include "model/html/text.h"
#include "model/xml/complex_element.h"

namespace {

// Each walk below has to pass through this many nested elements or selector blocks.
constexpr int kLevels = 1000000;

// Builds count copies of text; reserving text.size() * count first needs one allocation, for
// example 6 * 1000000 bytes for "<div>\n".
std::string Repeated(const std::string& text, int count) {
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) out += text;
    return out;
}

}  // namespace

TEST(TreeDepth, EveryWalkHandlesAMillionLevels) {
    // page > div > div > ... > html key=leaf > "x", built in a loop.
    auto page = std::make_unique<RZHTML_Document2>();
    // bottom always points at the deepest element so far; AppendNew returns the new child, which
    // becomes the parent on the next pass.
    RZXMLComplexElement* bottom = page.get();
    for (int i = 0; i < kLevels; ++i) bottom = bottom->AppendNew<RZXMLComplexElement>("div");
    RZXMLComplexElement* leaf = bottom->AppendNew<RZXMLComplexElement>("html");
    // leaf is the only element with a key and holds the only text, so every search has exactly one
    // right answer, at the very bottom.
    leaf->SetAttribute("key", "leaf");
    leaf->AppendNew<RZHTML_text2>("x");
    // Every div start tag is followed by a line feed because its child is an element, the html
    // start tag is not because its child is text, and end tags carry none. With two levels this is
    // "<div>\n<div>\n<html key=\"leaf\">x</html></div></div>".
    const std::string markup =
        Repeated("<div>\n", kLevels) + "<html key=\"leaf\">x</html>" + Repeated("</div>", kLevels);

    // a { a { ... a { } ... } }, each block followed by a line feed in its parent.
    RZCSSDocument sheet("", nullptr);
    RZCSSElement* block = &sheet;
    // AddChild returns the added selector, so block moves one level down each pass.
    for (int i = 0; i < kLevels; ++i) block = block->AddChild(std::make_unique<RZCSSSelector>("a"));
    // The innermost block writes "a {\n}\n", each of the kLevels - 1 blocks around it adds
    // "\n}\n", and the sheet adds the last line feed; with two levels this gives "a {\na
    // {\n}\n\n}\n\n".
    const std::string css =
        Repeated("a {\n", kLevels) + "}\n" + Repeated("\n}\n", kLevels - 1) + "\n";

    // Generic over anything with Write(std::ostream&), so one helper serves both the page and the
    // sheet.
    auto written = [](auto& element) {
        std::ostringstream out;
        element.Write(out);
        return out.str();
    };
    // Each entry names a walk and a check that passes only when that walk reached the leaf or
    // wrote the full depth.
    struct {
        const char* walk;
        std::function<bool()> reachesTheBottom;
    } cases[] = {
        {"CollectByName",
         [&] {
             zorbel::XMLElementList found;
             // A depth of -1 searches without limit; any finite limit would stop long before the
             // leaf.
             page->CollectByName("html", found, -1);
             return found.size() == 1 && found[0] == leaf;
         }},
        {"CollectWithAttribute",
         [&] {
             zorbel::XMLElementList found;
             page->CollectWithAttribute(found, "key");
             return found.size() == 1 && found[0] == leaf;
         }},
        {"CollectWithAttributeValue",
         [&] {
             zorbel::XMLElementList found;
             page->CollectWithAttributeValue("key", "leaf", found);
             return found.size() == 1 && found[0] == leaf;
         }},
        {"FindByAttributeValue", [&] { return page->FindByAttributeValue("key", "leaf") == leaf; }},
        {"WriteText",
         [&] {
             std::ostringstream out;
             // Only the single text node contributes, so the output is exactly "x".
             page->WriteText(out);
             return out.str() == "x";
         }},
        {"Write", [&] { return written(*page) == markup; }},
        {"ToString", [&] { return page->ToString() == markup; }},
        {"ToJavaScript",
         [&] {
             // The script carries the page markup in escaped form, so the escaped markup must
             // appear inside it.
             return page->ToJavaScript().find(RZEscapeJavaScript(markup)) != std::string::npos;
         }},
        {"CSS Write", [&] { return written(sheet) == css; }},
        {"RZHtmlOf", [&] { return RZHtmlOf(page.get()) == leaf; }},
        {"ReplaceOrAppend",
         [&] {
             auto replacement = std::make_unique<RZXMLComplexElement>("p");
             // The raw pointer is taken before the move so the check can still reach the
             // replacement afterwards.
             RZXMLComplexElement* raw = replacement.get();
             // A match on the leaf puts the replacement in its place, so its parent is the deepest
             // div. This case destroys the leaf the other checks compare against, so it has to
             // stay last.
             return page->ReplaceOrAppend(std::move(replacement), "key", "leaf") &&
                    raw->parent == bottom;
         }},
    };
    // Cases run in list order against the same tree and sheet.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.walk);
        EXPECT_TRUE(c.reachesTheBottom());
    }
}
