// Speed of the CSS productions on a style sheet parsed on its own: a sheet shaped
// like a site's stylesheet (rule sets with several declarations, comma lists,
// functions, comments, media blocks), and a hostile one made of comment openers
// that never close. Bytes are those of the sheet, so the figures scale with size.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "grammar/dtd_grammars.h"
#include "grammar/parsed_element.h"

namespace {

std::string MakeSheet(std::size_t bytes) {
    std::string sheet;
    for (unsigned n = 0; sheet.size() < bytes; ++n) {
        sheet += "/* block " + std::to_string(n) + " */\n";
        sheet += ".box" + std::to_string(n % 97) + " > a:hover, #nav li {\n";
        sheet += "  color: rgb(10, 20, 30);\n  margin: 0 auto 4px;\n";
        sheet += "  font-family: \"Open Sans\", Arial, sans-serif;\n  border: 1px solid red\n}\n";
        if (n % 16 == 0)
            sheet += "@media screen and (max-width: 600px) {\n  p { display: none; }\n}\n";
    }
    return sheet;
}

std::string MakeUnclosedComments(std::size_t bytes) {
    std::string sheet;
    while (sheet.size() < bytes) sheet += "/*a{}";
    return sheet;
}

void Parse(benchmark::State& state, const std::string& sheet) {
    RZDTD_CSS grammar;
    RZDTDElement* root = grammar.Find(grammar.rootName);
    for (auto _ : state) {
        RZDTDStack stack{&grammar};
        std::unique_ptr<RZDTDParsedElement> tree(root->Parse(sheet, nullptr, stack));
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sheet.size()));
}

void BM_CssSheet(benchmark::State& state) {
    Parse(state, MakeSheet(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CssSheet)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_CssUnclosedComments(benchmark::State& state) {
    Parse(state, MakeUnclosedComments(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_CssUnclosedComments)
    ->Arg(64 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
