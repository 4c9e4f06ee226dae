// Throughput of the job scheduler: a batch of one-shot jobs (an "HTTP request"
// per request in the server) is submitted and waited for until every record is
// freed again. Worker threads are reused across batches, as in a busy server.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/brisol_scheduler2.h"

namespace {

void BM_OneShotJobs(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    RZBrisolScheduler2 scheduler;
    std::atomic<int> runs{0};
    RZBrisolJobDescription description;
    description.name = "HTTP request";
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i)
            scheduler.AddJob(
                [&runs](RZBrisolJobParametersAndResult* p) {
                    ++runs;
                    return p;
                },
                nullptr, description);
        while (scheduler.RecordCount() != 0)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_OneShotJobs)->Arg(1)->Arg(100)->UseRealTime();

}  // namespace
