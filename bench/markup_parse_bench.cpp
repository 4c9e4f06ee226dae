// Parse time of HTML documents full of repairs, at two sizes: the time per byte
// should not grow with the size (parsing is linear, warnings take their lines
// from one index per parse).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <memory>
#include <string>

#include "grammar/attribute_productions.h"
#include "grammar/document_productions.h"
#include "grammar/dtd.h"
#include "grammar/element_productions.h"
#include "grammar/markup_productions.h"

namespace {

// Keep freed memory in the process (a benchmark's setting only; the programs give
// it back): on some machines touching fresh pages costs more than the parse
// itself, and the figure should show the parser.
const int keepFreedMemory = [] {
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    return 0;
}();

template <class Production>
void Put(RZDTD& grammar, const std::string& key) {
    grammar.productions[key] = std::make_unique<Production>();
}

// The HTML grammar's markup productions; style bodies are not exercised here.
std::unique_ptr<RZDTD> HtmlGrammar() {
    auto g = std::make_unique<RZDTD>();
    g->name = "HTML";
    g->rootName = "Document";
    Put<RZDTDElement_DocumentHTML>(*g, "Document");
    Put<RZDTDElement_WhitespaceHTML>(*g, "S");
    Put<RZDTDElement_TextHTML>(*g, "T");
    Put<RZDTDElement_TagCloseHTML>(*g, "TagClose");
    Put<RZDTDElement_ElementHTML>(*g, "Element");
    Put<RZDTDElement_AttributeHTML>(*g, "Attribute");
    Put<RZDTDElement_AttributeNameHTML>(*g, "AttributeName");
    Put<RZDTDElement_AttributeValueHTML>(*g, "AttributeValue");
    Put<RZDTDElement_JSscriptHTML>(*g, "JSscript");
    Put<RZDTDElement_DoctypeHTML>(*g, "Doctype");
    Put<RZDTDElement_CommentXML>(*g, "Comment");
    Put<RZDTDElement_ProcInstXML>(*g, "ProcInst");
    return g;
}

void ParseOnce(RZDTD& grammar, const std::string& text) {
    RZDTDStack stack{&grammar};
    std::unique_ptr<RZDTDParsedElement> tree(grammar.Find("Document")->Parse(text, nullptr, stack));
}

// About 100 bytes per row, each row with two repairs (an li closed by the next
// li, a p closed by the div end tag) and one wrong closing tag.
std::string RepairDocument(std::size_t bytes) {
    std::string row =
        "<div class=\"row\"><ul><li>one<li>two</ul><p>text <b>bold</b></div></span>\n"
        "<script>if (a < b) x();</script><!-- c -->\n";
    std::string text = "<!DOCTYPE html>\n<html><body>\n";
    while (text.size() < bytes) text += row;
    return text + "</body></html>\n";
}

// Times whole parses of the text, after one parse that warms up the pages the
// trees need.
void TimeParses(benchmark::State& state, RZDTD& grammar, const std::string& text) {
    RZDTDElement* root = grammar.Find("Document");
    ParseOnce(grammar, text);
    for (auto _ : state) {
        RZDTDStack stack{&grammar};
        std::unique_ptr<RZDTDParsedElement> tree(root->Parse(text, nullptr, stack));
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_ParseHtmlWithRepairs(benchmark::State& state) {
    auto grammar = HtmlGrammar();
    const std::string text = RepairDocument(static_cast<std::size_t>(state.range(0)));
    TimeParses(state, *grammar, text);
}

void BM_ParseDeepNesting(benchmark::State& state) {
    auto grammar = HtmlGrammar();
    std::string text;
    while (text.size() < static_cast<std::size_t>(state.range(0))) text += "<b>";
    TimeParses(state, *grammar, text);
}

}  // namespace

BENCHMARK(BM_ParseHtmlWithRepairs)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseDeepNesting)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
