#include "core/stop_signal.h"

#include <unistd.h>

namespace zorbel {

namespace {

void WriteOneByte(const UniqueFd& end) {
    const char byte = 1;
    // The pipe is empty until now and takes a byte without waiting.
    [[maybe_unused]] ssize_t n = ::write(end.Get(), &byte, 1);
}

}  // namespace

void StopSignal::Set() {
    std::lock_guard<std::mutex> guard(lock);
    if (set.exchange(true)) return;
    if (writeEnd.IsOpen()) WriteOneByte(writeEnd);
}

int StopSignal::Descriptor() {
    std::lock_guard<std::mutex> guard(lock);
    if (!made) {
        made = true;
        if (MakePipe(readEnd, writeEnd) && SetNonBlocking(writeEnd.Get())) {
            if (set.load()) WriteOneByte(writeEnd);
        } else {
            readEnd.Reset();
            writeEnd.Reset();
        }
    }
    return readEnd.Get();
}

}  // namespace zorbel
