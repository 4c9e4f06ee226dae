// Speed of the annotated-view writer alone: a token stream shaped like the one
// the renderer makes for an HTML page (escaped tags, attributes, text runs with
// line feeds, now and then an error token with a tooltip) is written, ended and
// written out. Bytes are those of the tokens' text, so the figure compares with
// the document size the checker is given.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/annotated_document_writer.h"

namespace {

struct Token {
    std::string cls;
    std::string text;
    std::string title;
};

// About `bytes` of text in tokens; with oneLine every line feed is left out, as
// in a minified page.
std::vector<Token> MakeTokens(std::size_t bytes, bool oneLine) {
    std::vector<Token> tokens;
    std::size_t total = 0;
    std::uint32_t n = 0;
    const std::string lf = oneLine ? "" : "\n";
    auto add = [&](const char* cls, std::string text, std::string title = {}) {
        total += text.size();
        tokens.push_back({cls, std::move(text), std::move(title)});
    };
    while (total < bytes) {
        ++n;
        add("lyraxText", lf + "  ");
        add("lyraxElement", "&lt;div");
        add("lyraxWhitespace", " ");
        add("lyraxAttributeName", "class");
        add("lyraxAttributeValue", "=\"box" + std::to_string(n % 97) + "\"");
        add("lyraxWhitespace", " ");
        add("lyraxAttributeName", "style");
        add("lyraxAttributeValue", "=\"");
        add("lyraxAttributePropertyStyle", "color:");
        add("lyraxAttributeValueStyle", "red");
        add("lyraxAttributePropertyStyle", ";");
        add("lyraxAttributeValue", "\"");
        add("lyraxTagClose", "&gt;");
        if (n % 50 == 0) {
            add("lyraxERROR", "stray text in a table" + lf + "over two lines",
                "can't contain plain text");
        } else {
            add("lyraxText", lf + "    Some ordinary paragraph text of a page, " + lf +
                                 "    running over a couple of source lines.");
        }
        add("lyraxElement", lf + "  &lt;/div");
        add("lyraxTagClose", "&gt;");
    }
    return tokens;
}

// The text as the document has it, for WriteDocumentToken.
std::string Unescaped(std::string text) {
    for (const char* entity : {"&lt;", "&gt;"}) {
        for (std::size_t at = text.find(entity); at != std::string::npos;
             at = text.find(entity, at))
            text.replace(at, 4, entity[1] == 'l' ? "<" : ">");
    }
    return text;
}

// toString: the view is taken with AppendLines into a string instead of
// WriteLines into a string stream. document: the tokens are given unescaped to
// WriteDocumentToken, as the renderer does.
void Run(benchmark::State& state, bool oneLine, bool toString, bool document = false) {
    std::vector<Token> tokens = MakeTokens(static_cast<std::size_t>(state.range(0)), oneLine);
    if (document)
        for (Token& t : tokens) t.text = Unescaped(std::move(t.text));
    std::size_t bytes = 0;
    for (const Token& t : tokens) bytes += t.text.size();
    std::size_t written = 0;
    for (auto _ : state) {
        std::ostringstream lines;
        std::ostringstream errors;
        RZAnnotatedDocumentWriter writer(lines, errors, 0);
        for (const Token& t : tokens) {
            if (document)
                writer.WriteDocumentToken(t.cls, t.text, t.title);
            else
                writer.WriteToken(t.cls, t.text, true, t.title, "");
        }
        writer.EndLine();
        if (toString) {
            std::string text;
            writer.AppendLines(text);
            written = text.size();
        } else {
            writer.WriteLines();
            written = lines.view().size();
        }
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["out_per_in"] = static_cast<double>(written) / static_cast<double>(bytes);
}

void BM_AnnotatedWriterToStream(benchmark::State& state) { Run(state, false, false); }
void BM_AnnotatedWriterToString(benchmark::State& state) { Run(state, false, true); }
void BM_AnnotatedWriterOneLine(benchmark::State& state) { Run(state, true, false); }
void BM_AnnotatedWriterDocumentTokens(benchmark::State& state) { Run(state, false, true, true); }

}  // namespace

BENCHMARK(BM_AnnotatedWriterToStream)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnotatedWriterToString)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnotatedWriterDocumentTokens)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnotatedWriterOneLine)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);
