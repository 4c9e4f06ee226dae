// Speed of the byte buffer as a connection queue uses it: 4096-byte reads
// appended to an 8192-step queue and consumed in request-sized pieces, a large
// request body filled by such reads, a large answer going out through the
// output queue, and the search for the blank line that ends a request head.
#include <benchmark/benchmark.h>

#include <string>

#include "core/byte_buffer.h"

namespace {

void BM_AppendConsume(benchmark::State& state) {
    const std::string read(4096, 'x');
    const auto piece = static_cast<std::uint64_t>(state.range(0));
    RZByteBuffer queue(8192);
    for (auto _ : state) {
        queue.Append(read.data(), read.size());
        while (queue.Size() >= piece) queue.Consume(piece);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_AppendConsume)->Arg(512)->Arg(4096)->Arg(16384);

// A body of state.range(0) bytes received in 4096-byte reads into a buffer of
// the empty body's step: the cost must grow with the length, not its square.
void BM_AppendLargeBody(benchmark::State& state) {
    const std::string read(4096, 'x');
    const auto length = static_cast<std::uint64_t>(state.range(0));
    for (auto _ : state) {
        RZByteBuffer body(10024);
        while (body.Size() < length) body.Append(read.data(), read.size());
        benchmark::DoNotOptimize(body.Data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(BM_AppendLargeBody)
    ->Arg(1 << 20)
    ->Arg(16 << 20)
    ->Arg(64 << 20)
    ->Unit(benchmark::kMillisecond);

// An answer of 29 MB going out through a connection's output queue (step 8192):
// 64 KB pieces queued while less than 256 KB wait, each send taking
// state.range(0) bytes (a whole queue on a plain socket, one 16 KB TLS record).
void BM_AnswerThroughOutputQueue(benchmark::State& state) {
    const std::string piece(64 * 1024, 'x');
    const auto send = static_cast<std::uint64_t>(state.range(0));
    constexpr std::uint64_t kAnswer = 29 << 20;
    for (auto _ : state) {
        RZByteBuffer queue(8192);
        std::uint64_t queued = 0;
        while (queued < kAnswer || queue.Size() > 0) {
            while (queued < kAnswer && queue.Size() < 256 * 1024) {
                queue.Append(piece.data(), piece.size());
                queued += piece.size();
            }
            benchmark::DoNotOptimize(queue.Data());
            queue.Consume(send);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswer));
}
BENCHMARK(BM_AnswerThroughOutputQueue)->Arg(1 << 30)->Arg(16 * 1024)->Unit(benchmark::kMillisecond);

void BM_FindHeadEnd(benchmark::State& state) {
    RZByteBuffer head(8192);
    std::string line = "X-Header: some value of a request header line\r\n";
    while (head.Size() < static_cast<std::uint64_t>(state.range(0))) head.Write(line);
    head.Write("\r\n\r\n", 4);
    for (auto _ : state) benchmark::DoNotOptimize(head.Find("\r\n\r\n", 4, 0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.Size()));
}
BENCHMARK(BM_FindHeadEnd)->Arg(1024)->Arg(65536);

}  // namespace
