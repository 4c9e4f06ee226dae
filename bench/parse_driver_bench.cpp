// What the checker pays per document before and while parsing: a fresh registry of
// the seven grammars (with the HTML tag table), and a whole HTML page through the
// driver with style sheets and scripts switching grammars.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "model/xml/complex_element.h"

namespace {

// About 200 bytes per row: markup with attributes, a style element and a script.
std::string Page(std::size_t bytes) {
    const std::string row =
        "<div class=\"row\" id=r><p>text <b>bold</b> <a href=\"x.html\">link</a></p>\n"
        "<style>p { color: red; margin: 0 1px } a:hover { color: #00f }</style>\n"
        "<script>if (a < b) x();</script></div>\n";
    std::string text = "<!DOCTYPE html>\n<html><body>\n";
    while (text.size() < bytes) text += row;
    return text + "</body></html>\n";
}

void BM_NewDTDRegistry(benchmark::State& state) {
    for (auto _ : state) {
        auto registry = zorbel::NewDTDRegistry();
        benchmark::DoNotOptimize(registry.get());
    }
}

void BM_ParseDocumentHTML(benchmark::State& state) {
    const std::string text = Page(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto registry = zorbel::NewDTDRegistry();
        std::unique_ptr<RZDTDParsedElement> tree;
        auto model =
            RZParseDocument(tree, text, *registry, "HTMLdocument", "Document", kRZDumpNone);
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

}  // namespace

BENCHMARK(BM_NewDTDRegistry)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParseDocumentHTML)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
