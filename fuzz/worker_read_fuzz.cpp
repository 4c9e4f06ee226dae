// The connection worker's read path with a socket stand-in: the input's first byte
// sets how the rest is cut into reads (1 to 256 bytes each). Every complete
// request is dispatched without a context (answered 404, or by the worker's own
// error answers) and its response queued; the walk must end in a response or a
// close within a bounded number of steps, with bounded memory.
#include <cstdlib>

#include "framework/server/worker_object.h"
#include "fuzz/support.h"

namespace {

class ScriptedBuffer : public RZStandardIOBuffer {
  public:
    ScriptedBuffer(std::string bytes, std::size_t piece)
        : RZStandardIOBuffer(8192, 8192), script(std::move(bytes)), pieceSize(piece) {}

    bool PollRead() override {
        if (position >= script.size()) return false;
        std::size_t n = std::min(pieceSize, script.size() - position);
        std::lock_guard<std::mutex> lock(InputLock());
        Input().Append(script.data() + position, n);
        position += n;
        return true;
    }
    zorbel::FlushResult Send() override {
        std::lock_guard<std::mutex> lock(OutputLock());
        sent += Output().Size();
        Output().Clear();
        return zorbel::FlushResult::kEmpty;
    }
    bool Exhausted() const { return position >= script.size(); }

    std::uint64_t sent = 0;

  private:
    std::string script;
    std::size_t pieceSize;
    std::size_t position = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    auto owned = std::make_unique<ScriptedBuffer>(rzfuzz::Text(data + 1, size - 1), piece);
    ScriptedBuffer* buffer = owned.get();
    RZStandardWorkerObjectHTTP worker(std::move(owned), {{"host", "fuzz"}});
    // Each step takes at least one byte or answers one request.
    const std::size_t steps = 2 * size + 16;
    for (std::size_t i = 0; i < steps && !worker.StopsReading(); ++i) {
        bool polled = worker.PollInput();
        bool complete = false;
        worker.ReadRequest(complete);
        if (complete) {
            worker.Dispatch(nullptr, false);
            for (int j = 0; j < 4 && !worker.IsIdle() && !worker.StopsReading(); ++j) {
                worker.WriteResponse();
                worker.FlushOutput();
            }
            if (!worker.IsIdle() && !worker.StopsReading()) std::abort();
            continue;
        }
        if (!polled) break;
    }
    // Whatever is still held is the unfinished tail of the input, never more.
    if (worker.Buffer().Input().Size() > size) std::abort();
    (void)buffer->sent;
    return 0;
}
