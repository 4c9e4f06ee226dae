// Building, writing and freeing element trees: the work a page render and a
// parsed document's object model do.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "model/xml/complex_element.h"

namespace {

// A page-like tree: `rows` list items, each with two attributes and a child.
std::unique_ptr<RZXMLComplexElement> Page(int rows) {
    auto body = std::make_unique<RZXMLComplexElement>("body");
    auto* list = body->AppendNew<RZXMLComplexElement>("ul");
    for (int i = 0; i < rows; ++i) {
        auto* item = list->AppendNew<RZXMLComplexElement>("li");
        // Ids run from item0 to item{rows-1}, one per row, so BM_FindByAttributeValue can name the
        // final row's id.
        item->SetAttribute("id", "item" + std::to_string(i));
        item->SetAttribute("class", "row");
        // The title holds double quotes, so Write and ToJavaScript meet attribute text with quote
        // characters in every row.
        item->AppendNew<RZXMLComplexElement>("span")->SetAttribute("title", "a \"quoted\" title");
    }
    return body;
}

void BM_BuildAndFree(benchmark::State& state) {
    // Building and freeing both fall inside the timed loop, because page is destroyed at the end
    // of each iteration.
    for (auto _ : state) {
        auto page = Page(static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(page.get());
    }
    // Throughput counts list items, so Arg(10000) over 50 iterations reports 500000 items.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildAndFree)->Arg(100)->Arg(10000);

void BM_WriteMarkup(benchmark::State& state) {
    // The page is built once, outside the loop, so only writing is timed, along with the fresh
    // ostringstream and the copy that out.str() makes.
    auto page = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::ostringstream out;
        page->Write(out);
        benchmark::DoNotOptimize(out.str().size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteMarkup)->Arg(100)->Arg(10000);

void BM_ToJavaScript(benchmark::State& state) {
    auto page = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(page->ToJavaScript().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToJavaScript)->Arg(100)->Arg(10000);

void BM_FindByAttributeValue(benchmark::State& state) {
    auto page = Page(static_cast<int>(state.range(0)));
    // For Arg(100) this is item99, the id of the last li built.
    const std::string last = "item" + std::to_string(state.range(0) - 1);
    for (auto _ : state) benchmark::DoNotOptimize(page->FindByAttributeValue("id", last));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindByAttributeValue)->Arg(100)->Arg(10000);

void BM_FreeDeepChain(benchmark::State& state) {
    for (auto _ : state) {
        // Building the chain is untimed; only root.reset(), which releases the whole chain, is
        // measured.
        state.PauseTiming();
        auto root = std::make_unique<RZXMLComplexElement>("d");
        RZXMLComplexElement* tip = root.get();
        // tip moves to each new child, so every element has exactly one child and the chain is
        // range(0)+1 elements deep.
        for (int i = 0; i < state.range(0); ++i) tip = tip->AppendNew<RZXMLComplexElement>("d");
        state.ResumeTiming();
        root.reset();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FreeDeepChain)->Arg(100000);

}  // namespace
