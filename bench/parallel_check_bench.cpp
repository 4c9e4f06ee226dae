// Whole checks of a generated 1 MB page (bench/generated_page.h) run at once on
// several threads, each its own check with its own grammar registry, as a checker
// serving several users does. Bytes per second count every thread's checks over
// the wall-clock time, so the figure for 8 threads over the one for 1 thread is
// how far parallel checks scale; on a machine with 8 free cores it should be 5 or
// more. Nothing is shared between checks but the lasting production names and the
// node pool's list of orphaned blocks, neither of which takes a lock on the way
// of a parse. Freed memory is kept for later checks, as in check_bench (set
// ZORBEL_BENCH_GIVE_BACK=1 to give it back); other work on the machine lowers the
// figure, so compare runs of one quiet machine.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/generated_page.h"
#include "core/platform/memory.h"

namespace {

[[maybe_unused]] const bool keptFreedMemory = [] {
    const char* giveBack = std::getenv("ZORBEL_BENCH_GIVE_BACK");
    return giveBack && *giveBack == '1' ? false : zorbel::KeepFreedMemory();
}();

const std::string& Page() {
    static const std::string page = zorbel::bench::GeneratedPage(1 << 20);
    return page;
}

void BM_ParallelChecks(benchmark::State& state) {
    const std::string& page = Page();
    for (auto _ : state) benchmark::DoNotOptimize(zorbel::bench::Check(page, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_ParallelChecks)
    ->Setup([](const benchmark::State&) { Page(); })
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime()
    ->MinTime(2.0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
