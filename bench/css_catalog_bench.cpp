// Cost of checking CSS declarations against the catalogue, and of making the
// fresh catalogue that the annotated-view renderer makes for every check.
#include <benchmark/benchmark.h>

#include <string>

#include "model/css/property_catalog.h"

namespace {

struct Declaration {
    const char* name;
    const char* value;
};

const Declaration kDeclarations[] = {
    {"display", "block"},                             // keyword
    {"width", "120px"},                               // length
    {"color", "rgba(10,20,30,0.5)"},                  // colour function
    {"margin", "1px 2px 3px 4px"},                    // one to four lengths
    {"border", "1px solid red"},                      // sequence of properties
    {"font", "italic small-caps bold 12px/30px"},     // sequence with "/"
    {"font-family", "Arial, Helvetica, sans-serif"},  // font list
    {"colour", "red"},                                // no property
};

void BM_CheckProperty(benchmark::State& state) {
    const Declaration& d = kDeclarations[state.range(0)];
    RZCSSPropertyCatalog catalog;
    for (auto _ : state) benchmark::DoNotOptimize(catalog.CheckProperty(d.name, d.value));
    state.SetLabel(std::string(d.name) + ": " + d.value);
}
BENCHMARK(BM_CheckProperty)->DenseRange(0, std::size(kDeclarations) - 1);

void BM_CatalogConstruction(benchmark::State& state) {
    for (auto _ : state) {
        RZCSSPropertyCatalog catalog;
        benchmark::DoNotOptimize(&catalog);
    }
}
BENCHMARK(BM_CatalogConstruction);

// What the renderer does per declaration: a fresh catalogue, the name test, the
// value check and the message choice.
void BM_RendererCheck(benchmark::State& state) {
    const Declaration& d = kDeclarations[state.range(0)];
    std::string message(kRZCSSNotWellAssignedText);
    for (auto _ : state) {
        RZCSSPropertyCatalog catalog;
        bool ok = catalog.IsProperty(d.name) && catalog.CheckProperty(d.name, d.value);
        if (!ok) benchmark::DoNotOptimize(catalog.ErrorText(d.name, message));
        benchmark::DoNotOptimize(ok);
    }
    state.SetLabel(std::string(d.name) + ": " + d.value);
}
BENCHMARK(BM_RendererCheck)->Arg(0)->Arg(4);

// A declaration object from the catalogue, as the style attribute makes one.
void BM_CreateProperty(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(RZCSSGlobalCatalog().CreateProperty("border"));
}
BENCHMARK(BM_CreateProperty);

// The same check with the grammar split on every call, for comparison with the
// shared split tables above.
void BM_CheckWithGrammarSplitPerCall(benchmark::State& state) {
    const Declaration& d = kDeclarations[state.range(0)];
    RZCSSPropertyCatalog catalog;
    std::string grammar(catalog.GrammarOf(d.name));
    for (auto _ : state) {
        RZCSSBaseclassProperty property(&catalog, d.name, grammar);
        benchmark::DoNotOptimize(property.CheckValue(d.value));
    }
    state.SetLabel(std::string(d.name) + ": " + d.value);
}
BENCHMARK(BM_CheckWithGrammarSplitPerCall)->Arg(0)->Arg(4);

}  // namespace
