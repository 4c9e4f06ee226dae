// Speed of the parse-tree renderer alone, on trees shaped like those of an HTML
// page: elements with class and style attributes, text runs over several lines,
// now and then a style element with a small style sheet, a repair warning, and
// near the end one faulty node after which every token is an error. The trees
// are made directly, so the figure is the renderer's and its writer's, not the
// parser's. Bytes are those of the document text.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/parse_tree_renderer.h"

namespace {

class TreeMaker {
  public:
    TreeMaker() : root(std::make_unique<RZDTDParsedElement>()) {
        root->name = "Document";
        open.push_back(root.get());
    }

    // A node with the given text, appended under the innermost open node.
    RZDTDParsedElement* Add(const char* name, const std::string& piece) {
        auto node = std::make_unique<RZDTDParsedElement>();
        node->name = name;
        node->posstart = text.size();
        text += piece;
        node->posend = node->current = text.size();
        node->parent = open.back();
        open.back()->children.push_back(std::move(node));
        return open.back()->children.back().get();
    }
    void Open(const char* name, const std::string& piece) { open.push_back(Add(name, piece)); }
    void Close() { open.pop_back(); }

    void Attribute(const std::string& name, const std::string& value) {
        Open("Attribute", "");
        Add("S", " ");
        Add("AttributeName", name);
        Add("AttributeValue", value);
        Close();
    }

    void Block(int n) {
        Add("S", "\n  ");
        Open("Element", "<div");
        Attribute("class", "=\"box" + std::to_string(n % 97) + "\"");
        Attribute("style", "=\"color:red; margin: 0 auto\"");
        Add("TagClose", ">");
        for (const char* word : {"Some", "ordinary", "text", "of", "a", "page,"}) {
            Add("S", " ");
            Add("T", word);
        }
        Add("S", "\n    ");
        Add("T", "a&amp;b<i>");
        if (n % 100 == 0)
            open.back()->SetWarning("trying repair allowed open tag p <a href=\"#aroundline" +
                                    std::to_string(n) + "\">around line " + std::to_string(n) +
                                    "</a>\n");
        Add("Element", "</div>");
        Close();
        if (n % 20 == 0) StyleElement();
    }

    void StyleElement() {
        Add("S", "\n  ");
        Open("Element", "<style");
        Add("TagClose", ">");
        Open("DocumentCSS", "");
        Open("selectorset", "");
        Add("selectors", "p ");
        Add("startdefinition", "{");
        Open("definitions", "");
        Add("property", "color");
        Add("propertyassign", ":");
        Open("valueset", "");
        Add("value", "red");
        Close();
        Add("valueterminator", ";");
        Add("property", "font-family");
        Add("propertyassign", ":");
        Open("valueset", "");
        Add("value", "\"Times New Roman\"");
        Add("valueor", ",");
        Add("value", "serif");
        Close();
        Add("valueterminator", "");
        Close();
        Add("enddefinition", "}");
        Close();
        Close();
        Add("Element", "</style>");
        Close();
    }

    std::string text;
    std::unique_ptr<RZDTDParsedElement> root;
    std::vector<RZDTDParsedElement*> open;
};

std::unique_ptr<TreeMaker> MakePage(std::size_t bytes) {
    auto page = std::make_unique<TreeMaker>();
    int n = 0;
    while (page->text.size() < bytes * 99 / 100) page->Block(++n);
    page->Add("T", "stray")->SetError("can't contain plain text");
    while (page->text.size() < bytes) page->Block(++n);
    return page;
}

void BM_RenderPage(benchmark::State& state) {
    const std::unique_ptr<TreeMaker> made = MakePage(static_cast<std::size_t>(state.range(0)));
    TreeMaker& page = *made;
    for (auto _ : state) {
        std::ostringstream lines;
        std::ostringstream errors;
        RZAnnotatedDocumentWriter writer(lines, errors, 0);
        benchmark::DoNotOptimize(RZRenderParsedDocument(page.root.get(), page.text, writer));
        benchmark::DoNotOptimize(writer.LineRecordCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.text.size()));
}
BENCHMARK(BM_RenderPage)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);

// The checker's entry, which frees the tree as it renders: the time includes the
// freeing, which the tree's owner pays anyway; making the tree is not timed.
void BM_RenderPageForCheck(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<TreeMaker> page = MakePage(bytes);
        std::ostringstream lines;
        std::ostringstream errors;
        RZAnnotatedDocumentWriter writer(lines, errors, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            zorbel::RenderParsedDocumentForCheck(std::move(page->root), page->text, writer));
        benchmark::DoNotOptimize(writer.LineRecordCount());
        state.PauseTiming();
        page.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_RenderPageForCheck)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
