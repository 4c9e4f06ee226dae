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
// BM_CheckUnclosedTagsPage runs on a 1 MB page whose elements never close, so it nests
// 300,000 elements deep: the cost of a tree's depth.
// BM_CheckPageUpload runs the checker page's work function on the 1 MB and 10 MB pages as an
// upload: what the page adds to the bare check (the rebuilt page written whole).
//
// The benchmark keeps freed memory for later checks (zorbel::KeepFreedMemory, an option
// for benchmarks only: the programs give freed memory back), so each timed check
// reuses what the ones before it freed and the figure shows the work, not fresh
// pages; set ZORBEL_BENCH_GIVE_BACK=1 to time checks as the programs run them. Each run also
// reports peak_memory_per_byte: how far resident memory rose above its level before one check, over
// the document's size, taken from the kernel's high-water mark (reset first through
// /proc/self/clear_refs). Memory that checks of other sizes left with the allocators counts as
// already there, so for the exact figure of one size run that size alone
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
#include "bench/generated_page.h"
#include "core/exception.h"
#include "core/platform/memory.h"
#include "framework/server/application.h"
#include "grammar/dtd_grammars.h"
#include "grammar/parse_driver.h"
#include "grammar/parse_tree_renderer.h"

namespace {

using zorbel::bench::Check;
using zorbel::bench::GeneratedPage;

// Set once at start-up: a check's large buffers stay with the process for the next
// check instead of being faulted in afresh each time.
[[maybe_unused]] const bool keptFreedMemory = [] {
    const char* giveBack = std::getenv("ZORBEL_BENCH_GIVE_BACK");
    return giveBack && *giveBack == '1' ? false : zorbel::KeepFreedMemory();
}();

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

void BM_CheckUnclosedTagsPage(benchmark::State& state) {
    const std::string page =
        zorbel::bench::UnclosedTagsPage(static_cast<std::size_t>(state.range(0)));
    ReportPeakMemory(state, page, true);
    for (auto _ : state) benchmark::DoNotOptimize(Check(page, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_CheckUnclosedTagsPage)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The checker page's work function on an uploaded page: the request record in,
// the whole page (start page, result line, error list, annotated source) out in
// the response record. Its cost over BM_CheckGeneratedPage is the page's own.
void BM_CheckPageUpload(benchmark::State& state) {
    const std::string page = GeneratedPage(static_cast<std::size_t>(state.range(0)));
    zorbel::SettingsMap settings;
    // One application for every run, as one server serves every check: a new one's
    // first expiry pass would give back the memory the run before kept for the next
    // check, and a run of one iteration would time fresh pages. Never freed: its
    // scheduler's threads run until the process ends.
    static auto* application = new RZLyraxApplication({}, nullptr, {});
    auto context = std::make_shared<RZHTMLKontextZorbeWEBbase>(application, 1, "zorbel", &settings,
                                                               nullptr, "zorbelserver");
    RZHTMLinHeader request;
    request.parameters = {
        {"lyraxcommand", "loadfile"}, {"htmlfile", page}, {"htmlfile.filename", "page.html"}};
    RZHTMLoutHeader response;
    for (auto _ : state) {
        response.Reset(nullptr);
        response.SetMode(kRZFinishCreated);
        context->WorkFunction(context.get(), request, response, "loadfile");
        benchmark::DoNotOptimize(response.BodyLength());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
    state.counters["answer_bytes_per_byte"] =
        static_cast<double>(response.BodyLength()) / static_cast<double>(page.size());
    state.counters["answer_pieces"] = static_cast<double>(response.bodyPieces.size());
}
BENCHMARK(BM_CheckPageUpload)->Arg(1 << 20)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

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
