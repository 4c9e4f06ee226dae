// What the check benchmarks share: a generated HTML page of a given size and one
// whole check of a text, as the checker runs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "core/exception.h"
#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "grammar/parse_tree_renderer.h"

namespace zorbel::bench {

// One section of a generated page, about 1.2 KB: nested markup, paragraphs and
// list items without end tags (each closed by a repair with a warning), style
// attributes (one declaration in ten fails), a small style sheet with one name
// the catalogue does not know, an entity and a comment.
inline std::string Section(int n) {
    std::string i = std::to_string(n);
    std::string s;
    s += "<div class=\"section\" id=\"s" + i + "\" style=\"color: blue; margin: 0 auto;\">\n";
    s += "  <h2 style=\"font-size: 120%\">Section " + i + "</h2>\n";
    s += "  <p>Some text of section " + i + " with <b>bold</b>, <i>italic</i> and\n";
    s += "  <a href=\"/page/" + i + ".html\" title=\"more\">a link</a> &amp; more.\n";
    s += "  <p>A paragraph whose end tag is left out, as HTML allows.\n";
    s += "  <ul>\n    <li>one\n    <li>two <span style=\"font-weight: bold\">2</span>\n";
    s += "    <li>three</li>\n  </ul>\n";
    s += "  <table style=\"border: 1px solid #ccc; width: 100%\">\n";
    s += "    <tr><td>cell " + i + "</td><td style=\"" +
         std::string(n % 10 == 0 ? "colour: red" : "text-align: right") + "\">42</td></tr>\n";
    s += "  </table>\n";
    s += "  <img src=\"img/" + i + ".png\" alt=\"picture " + i + "\"><br>\n";
    s += "  <!-- end of the body of section " + i + " -->\n";
    s += "  <style>\n    .s" + i +
         " { color: green; margin-left: 3px; font-family: \"Open Sans\", Arial, sans-serif }\n";
    s += "    .s" + i + " b { -webkit-transition: none; background-color: #fafafa }\n";
    s += "  </style>\n";
    s += "</div>\n";
    return s;
}

inline std::string GeneratedPage(std::size_t bytes) {
    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<title>A generated page</title>\n"
        "<style>\nbody { margin: 0; font-family: Arial, sans-serif }\n"
        "h2 { color: #333; border-bottom: 1px solid #ddd }\n</style>\n"
        "<script>function f(a, b) { return a < b; }</script>\n</head>\n<body>\n";
    for (int n = 1; page.size() < bytes; ++n) page += Section(n);
    page += "</body>\n</html>\n";
    return page;
}

// `page` with `repeat` added as many whole times as keep it within `bytes`.
inline std::string RepeatedWithin(std::string page, std::string_view repeat, std::size_t bytes) {
    page.reserve(bytes);
    while (page.size() + repeat.size() <= bytes) page += repeat;
    return page;
}

// A page of `bytes` (rounded down to whole repeats) of "<p><b>x" repeated. No tag
// ever closes (a p's end tag may be left out, but a p inside a b is no sibling of
// the p before it), so the page nests two elements deeper every seven bytes: 300,000
// deep at 1 MB, and every walk of the tree holds all of them open at its end.
inline std::string UnclosedTagsPage(std::size_t bytes) {
    return RepeatedWithin(std::string(), "<p><b>x", bytes);
}

// A page of `bytes` or a little more that reads like a book: chapters of long
// paragraphs of plain prose with a few inline tags, where a generated page is
// dense with tags, attributes and style. Most of it is text, as on real pages of
// long reads.
inline std::string BookPage(std::size_t bytes) {
    static const char* const kWords[] = {
        "the",    "river",  "morning", "of",    "a",      "house",  "she",     "had",
        "walked", "across", "quiet",   "field", "and",    "letter", "that",    "never",
        "came",   "from",   "north",   "while", "winter", "light",  "fell",    "on",
        "old",    "stones", "in",      "town",  "where",  "nobody", "counted", "years"};
    constexpr std::size_t kWordCount = sizeof(kWords) / sizeof(kWords[0]);
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>A long read</title>\n<link rel=\"stylesheet\" href=\"book.css\">\n"
        "</head>\n<body>\n<div id=\"book\">\n";
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    for (int chapter = 1; page.size() < bytes; ++chapter) {
        page += "<h2 id=\"chapter" + std::to_string(chapter) + "\">Chapter " +
                std::to_string(chapter) + "</h2>\n";
        for (int paragraph = 0; paragraph < 40 && page.size() < bytes; ++paragraph) {
            page += "<p>";
            const int words = 60 + static_cast<int>(next() % 120);
            for (int w = 0; w < words; ++w) {
                const std::string word = kWords[next() % kWordCount];
                const unsigned mark = next() % 100;
                if (mark == 0)
                    page += "<em>" + word + "</em>";
                else if (mark == 1)
                    page += "<a href=\"#note" + std::to_string(chapter) + "\">" + word + "</a>";
                else
                    page += word;
                page += (w + 1) % 12 == 0 ? ".\n" : " ";
            }
            page += "</p>\n";
        }
    }
    page += "</div>\n</body>\n</html>\n";
    return page;
}

// One whole check; returns the size of the annotated view.
inline std::size_t Check(const std::string& text, bool html) {
    auto registry = zorbel::NewDTDRegistry();
    std::ostringstream lines;
    std::ostringstream errors;
    RZAnnotatedDocumentWriter writer(lines, errors, 0);
    std::unique_ptr<RZDTDParsedElement> tree;
    try {
        // The checker never reads the object model, so it does not keep it.
        html ? zorbel::ParseDocumentForCheck(tree, text, *registry, "HTMLdocument", "Document",
                                             kRZDumpNone)
             : zorbel::ParseDocumentForCheck(tree, text, *registry, "CSSdocument", "DocumentCSS",
                                             kRZDumpNone);
        // Nothing reads the tree once its tokens are written: the render frees it
        // as it goes, so the tree and the writer never stand at full size at once.
        zorbel::RenderParsedDocumentForCheck(std::move(tree), text, writer);
    } catch (const RZException&) {
        // A page that does not parse is still timed: the checker shows the error.
    }
    tree.reset();
    std::string view;
    writer.AppendLines(view);
    return view.size();
}

}  // namespace zorbel::bench
