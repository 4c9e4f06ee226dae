// The checker's core from text to annotated view, as one check does it: a fresh
// grammar registry, the parse with its object model built and freed as it goes
// (the checker's driver, which keeps none), the render with its CSS checks, and
// the lines written out. Bytes are those of the document.
//
// BM_CheckGeneratedPage runs on generated HTML pages of 100 KB, 1 MB and 10 MB
// with style sheets, style attributes and nesting repairs; the time per byte
// should not grow with the size. BM_CheckFile runs on the file that the
// environment variable ZORBEL_BENCH_FILE names (HTML when its first 2000
// characters hold "<html", else CSS, as the checker decides), so anyone can time
// a page of their own; without it the benchmark is skipped.
// BM_CheckPageUpload runs the checker page's work function on the 1 MB page as an
// upload: what the page adds to the bare check (the rebuilt page written whole).
//
// The process keeps freed memory for later checks (RZKeepFreedMemory), as a
// checker process that serves one check after another should, so each timed check
// reuses what the ones before it freed. Each run also reports
// peak_memory_per_byte: how far resident memory rose above its level before one
// check, over the document's size, taken from the kernel's
// high-water mark (reset first through /proc/self/clear_refs). Memory that checks
// of other sizes left with the allocators counts as already there, so for the
// exact figure of one size run that size alone
// (--benchmark_filter=GeneratedPage/10485760).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "app/kontext_zorbe_webbase.h"
#include "core/exception.h"
#include "core/platform/memory.h"
#include "framework/server/application.h"
#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "grammar/parse_tree_renderer.h"

namespace {

// Set once at start-up: a check's large buffers stay with the process for the next
// check instead of being faulted in afresh each time.
[[maybe_unused]] const bool keptFreedMemory = RZKeepFreedMemory();

// One section of a generated page, about 1.2 KB: nested markup, paragraphs and
// list items without end tags (each closed by a repair with a warning), style
// attributes (one declaration in ten fails), a small style sheet with one name
// the catalogue does not know, an entity and a comment.
std::string Section(int n) {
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

std::string GeneratedPage(std::size_t bytes) {
    std::string page =
        "<!DOCTYPE html>\n<html>\n<head>\n<title>A generated page</title>\n"
        "<style>\nbody { margin: 0; font-family: Arial, sans-serif }\n"
        "h2 { color: #333; border-bottom: 1px solid #ddd }\n</style>\n"
        "<script>function f(a, b) { return a < b; }</script>\n</head>\n<body>\n";
    for (int n = 1; page.size() < bytes; ++n) page += Section(n);
    page += "</body>\n</html>\n";
    return page;
}

// One whole check; returns the size of the annotated view.
std::size_t Check(const std::string& text, bool html) {
    auto registry = RZNewDTDRegistry();
    std::ostringstream lines;
    std::ostringstream errors;
    RZAnnotatedDocumentWriter writer(lines, errors, 0);
    std::unique_ptr<RZDTDParsedElement> tree;
    try {
        // The checker never reads the object model, so it does not keep it.
        html ? RZParseDocumentForCheck(tree, text, *registry, "HTMLdocument", "Document",
                                       RZ_DUMP_NONE)
             : RZParseDocumentForCheck(tree, text, *registry, "CSSdocument", "DocumentCSS",
                                       RZ_DUMP_NONE);
        // Nothing reads the tree once its tokens are written: the render frees it
        // as it goes, so the tree and the writer never stand at full size at once.
        RZRenderParsedDocumentForCheck(std::move(tree), text, writer);
    } catch (const RZException&) {
        // A page that does not parse is still timed: the checker shows the error.
    }
    tree.reset();
    std::string view;
    writer.AppendLines(view);
    return view.size();
}

// A "Vm...:" figure of /proc/self/status in bytes, or -1.
std::int64_t StatusBytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size(), field) == 0)
            return std::strtoll(line.c_str() + field.size(), nullptr, 10) * 1024;
    return -1;
}

// Reports the peak memory of one check over the document's size, when the kernel
// lets the high-water mark be reset. Google Benchmark calls a run's function
// several times while it settles the iteration count; only the first call of a
// process for a document of that size measures, since later ones find the memory
// of the earlier checks still held by the allocators.
void ReportPeakMemory(benchmark::State& state, const std::string& text, bool html) {
    static std::map<std::size_t, double> measured;
    auto found = measured.find(text.size());
    if (found == measured.end()) {
        {
            std::ofstream reset("/proc/self/clear_refs");
            if (!(reset << "5" << std::flush)) return;
        }
        const std::int64_t before = StatusBytes("VmRSS:");
        Check(text, html);
        const std::int64_t peak = StatusBytes("VmHWM:");
        if (before < 0 || peak < 0) return;
        found = measured
                    .emplace(text.size(),
                             static_cast<double>(peak - before) / static_cast<double>(text.size()))
                    .first;
    }
    state.counters["peak_memory_per_byte"] = found->second;
}

void BM_CheckGeneratedPage(benchmark::State& state) {
    const std::string page = GeneratedPage(static_cast<std::size_t>(state.range(0)));
    ReportPeakMemory(state, page, true);
    for (auto _ : state) benchmark::DoNotOptimize(Check(page, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
    state.counters["view_bytes_per_byte"] =
        static_cast<double>(Check(page, true)) / static_cast<double>(page.size());
}
BENCHMARK(BM_CheckGeneratedPage)
    ->Arg(100 << 10)
    ->Arg(1 << 20)
    ->Arg(10 << 20)
    ->Unit(benchmark::kMillisecond);

// The checker page's work function on an uploaded page: the request record in,
// the whole page (start page, result line, error list, annotated source) out in
// the response record. Its cost over BM_CheckGeneratedPage is the page's own.
void BM_CheckPageUpload(benchmark::State& state) {
    const std::string page = GeneratedPage(static_cast<std::size_t>(state.range(0)));
    RZSettingsMap settings;
    RZLyraxApplication application(nullptr, {}, nullptr, {});
    auto context = std::make_shared<RZHTMLKontextZorbeWEBbase>(&application, 1, "zorbel", &settings,
                                                               nullptr, "zorbelserver");
    RZHTMLinHeader request;
    request.parameters = {
        {"lyraxcommand", "loadfile"}, {"htmlfile", page}, {"htmlfile.filename", "page.html"}};
    RZHTMLoutHeader response;
    for (auto _ : state) {
        response.Reset(nullptr);
        response.SetMode(1);
        context->WorkFunction(context.get(), request, response, "loadfile");
        benchmark::DoNotOptimize(response.body.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_CheckPageUpload)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_CheckFile(benchmark::State& state) {
    const char* name = std::getenv("ZORBEL_BENCH_FILE");
    if (!name || !*name) {
        state.SkipWithError("set ZORBEL_BENCH_FILE to the file to check");
        return;
    }
    std::ifstream in(name, std::ios::binary);
    if (!in) {
        state.SkipWithError("ZORBEL_BENCH_FILE cannot be read");
        return;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const bool html = text.substr(0, 2000).find("<html") != std::string::npos;
    ReportPeakMemory(state, text, html);
    for (auto _ : state) benchmark::DoNotOptimize(Check(text, html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CheckFile)->Unit(benchmark::kMillisecond);

}  // namespace
