// Building the object model of a parsed page, the stage between parse and render:
// BM_BuildAndFreeModel builds it as RZParseDocument does and frees it, as a
// caller who reads the model pays; BM_BuildForCheck runs the same builders as the
// checker's driver does, freeing each element once it is complete. The page is
// parsed once, outside the timing. Bytes are those of the page; the time per byte
// should not grow with the size.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "grammar/dtd.h"
#include "grammar/dtd_element.h"
#include "grammar/dtd_grammars.h"
#include "grammar/object_builders.h"
#include "model/xml/complex_element.h"

namespace {

// One section of about 1 KB: nested markup with text, repairs of left-out end tags,
// attributes and style attributes, stray text in a table, a comment and a small
// style sheet.
std::string Section(int n) {
    const std::string i = std::to_string(n);
    return "<div class=\"section\" id=\"s" + i +
           "\" style=\"color: blue; margin: 0 auto;\">\n"
           "  <h2 style=\"font-size: 120%\">Section " +
           i +
           "</h2>\n"
           "  <p>Some text with <b>bold</b>, <i>italic</i> and\n"
           "  <a href=\"/page/" +
           i +
           ".html\" title=\"more\">a link</a> &amp; more.\n"
           "  <p>A paragraph whose end tag is left out.\n"
           "  <ul>\n    <li>one\n    <li>two <span style=\"font-weight: bold\">2</span>\n"
           "    <li>three</li>\n  </ul>\n"
           "  <table style=\"border: 1px solid #ccc\">stray\n"
           "    <tr><td>cell " +
           i +
           "</td><td style=\"text-align: right\">42</td></tr>\n  </table>\n"
           "  <img src=\"img/" +
           i + ".png\" alt=\"picture\"><br>\n  <!-- end of section " + i +
           " -->\n"
           "  <style>\n    .s" +
           i + " { color: green; font-family: \"Open Sans\", Arial, sans-serif }\n  </style>\n" +
           "</div>\n";
}

struct ParsedPage {
    std::string text;
    std::unique_ptr<RZDTDRegistry> registry = zorbel::NewDTDRegistry();
    std::unique_ptr<RZDTDParsedElement> tree;
    RZDTDElement* root = nullptr;

    explicit ParsedPage(std::size_t bytes) {
        text = "<!DOCTYPE html>\n<html>\n<head>\n<title>A page</title>\n</head>\n<body>\n";
        for (int n = 1; text.size() < bytes; ++n) text += Section(n);
        text += "</body>\n</html>\n";
        for (auto& entry : *registry)
            if (entry.second) entry.second->registry = registry.get();
        RZDTD* grammar = registry->Find("HTMLdocument");
        root = grammar->Find("Document");
        RZDTDStack stack{grammar};
        tree.reset(root->Parse(text, nullptr, stack));
    }
};

void BM_BuildAndFreeModel(benchmark::State& state) {
    ParsedPage page(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::unique_ptr<RZXMLComplexElement> model =
            page.root->BuildObject(page.text, page.tree.get());
        benchmark::DoNotOptimize(model.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.text.size()));
}
BENCHMARK(BM_BuildAndFreeModel)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_BuildForCheck(benchmark::State& state) {
    ParsedPage page(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(zorbel::BuildObjectUnkept(*page.root, page.text, page.tree.get()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.text.size()));
}
BENCHMARK(BM_BuildForCheck)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
