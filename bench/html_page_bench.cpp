// Cost of building a framework page from the tag classes and writing it, as every
// response does, and of reading a style attribute into catalogue properties.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "model/html/document.h"
#include "model/html/input.h"
#include "model/html/pages.h"
#include "model/html/tags.h"
#include "model/html/text.h"

namespace {

void BM_NotFoundPage(benchmark::State& state) {
    for (auto _ : state) {
        RZHTML_ErrorMsg404 page("Error 404 - not found", "<h1>Error 404 - not found</h1>", "/",
                                "Startseite");
        benchmark::DoNotOptimize(page.ToString());
    }
}
BENCHMARK(BM_NotFoundPage);

// A page with one form of n rows (a label, a text field and a select of three
// options each), built and written once per iteration.
void BM_FormPage(benchmark::State& state) {
    const auto rows = state.range(0);
    std::size_t bytes = 0;
    for (auto _ : state) {
        RZHTML_Document2 page;
        page.AddToHead(std::make_unique<RZHTML_title2>("form"));
        auto form = std::make_unique<RZHTML_form2>("/zorbel-http", "POST");
        for (std::int64_t i = 0; i < rows; ++i) {
            std::string n = std::to_string(i);
            auto* label = form->AppendNew<RZHTML_label2>();
            label->AppendChild(std::make_unique<RZHTML_text2>("field " + n));
            form->AppendNew<RZHTML_input2_text>("t" + n, "value " + n, "field" + n);
            auto* select = form->AppendNew<RZHTML_select2>("s" + n, "kind" + n);
            for (const char* kind : {"html", "css", "xml"})
                select->AppendChild(std::make_unique<RZHTML_option2>(kind, kind, i % 3 == 0));
        }
        page.AddToBody(std::move(form));
        std::string text = page.ToString();
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_FormPage)->Arg(10)->Arg(1000);

void BM_StyleAttribute(benchmark::State& state) {
    const std::string style =
        "color:red; font-size:10px; margin:0 auto; background:url(http://x/y.png); "
        "border:1px solid black; width:50%";
    for (auto _ : state) {
        RZStyleAttribute attribute;
        attribute.SetValue(style);
        benchmark::DoNotOptimize(attribute.IsSet());
    }
}
BENCHMARK(BM_StyleAttribute);

}  // namespace
