#include "framework/net/closing_sockets.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "core/deadline.h"
#include "core/platform/net.h"
#include "framework/net/limits.h"

namespace zorbel {

ClosingSockets::ClosingSockets() {
    if (!MakePipe(wakeRead, wakeWrite) || !SetNonBlocking(wakeRead.Get()) ||
        !SetNonBlocking(wakeWrite.Get())) {
        // Without the pipe the loop looks at its list every few milliseconds.
        wakeRead.Reset();
        wakeWrite.Reset();
    }
}

ClosingSockets::~ClosingSockets() {
    std::lock_guard<std::mutex> guard(lock);
    CloseAllLocked();
}

bool ClosingSockets::Add(int handle, CountShare::Counter counted) {
    if (handle < 0) return false;
    std::lock_guard<std::mutex> guard(lock);
    if (stopped) {
        NetClose(handle);
        return false;
    }
    CountShare share(std::move(counted));
    share.Set(1);
    try {
        entries.push_back({handle, RZDeadline::NowNanoseconds() + kRZClosingDrainMs * 1000000,
                           kRZClosingDrainBytes, false, std::move(share)});
    } catch (const std::bad_alloc&) {
        // No room to hold it: closed now, its drain given up.
        NetClose(handle);
        return false;
    }
    if (serving) {
        WakeLocked();
        return false;
    }
    serving = true;
    return true;
}

void ClosingSockets::WakeLocked() {
    if (!wakeWrite.IsOpen()) return;
    const char byte = 1;
    // A full pipe already holds a wake-up.
    [[maybe_unused]] ssize_t n = ::write(wakeWrite.Get(), &byte, 1);
}

bool ClosingSockets::CloseOldest() {
    std::lock_guard<std::mutex> guard(lock);
    for (Entry& entry : entries) {
        if (entry.closeNow) continue;
        entry.closeNow = true;
        WakeLocked();
        return true;
    }
    return false;
}

void ClosingSockets::ServeNotStarted() {
    std::lock_guard<std::mutex> guard(lock);
    serving = false;
    CloseAllLocked();
}

void ClosingSockets::Stop() {
    std::lock_guard<std::mutex> guard(lock);
    stopped = true;
    if (serving) {
        WakeLocked();
        return;
    }
    CloseAllLocked();
}

void ClosingSockets::CloseAllLocked() {
    for (Entry& entry : entries) NetClose(entry.handle);
    entries.clear();
}

std::size_t ClosingSockets::Count() {
    std::lock_guard<std::mutex> guard(lock);
    return entries.size();
}

bool ClosingSockets::DrainNow(Entry& entry) {
    std::array<char, kRZClosingReadBytes> area;
    // A few reads per pass, so that one fast sender holds the lock only briefly.
    for (int read = 0; read < 4; ++read) {
        const long n = NetReceiveNow(entry.handle, area.data(), area.size());
        if (n == 0) return false;  // the client has closed too
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
        entry.bytesLeft -= n;
        if (entry.bytesLeft <= 0) return false;
        if (static_cast<std::uint64_t>(n) < area.size()) break;
    }
    return true;
}

void ClosingSockets::Serve() {
    std::vector<int> handles;
    std::vector<char> ready;
    for (;;) {
        try {
            if (!ServeOnce(handles, ready)) return;
        } catch (const std::bad_alloc&) {
            // No memory for the pass's lists: the clients' bytes wait in the
            // kernel meanwhile, and each socket still closes at its time.
            std::this_thread::sleep_for(std::chrono::milliseconds(kRZClosingStepMs));
        }
    }
}

bool ClosingSockets::ServeOnce(std::vector<int>& handles, std::vector<char>& ready) {
    std::int64_t waitMs = kRZClosingDrainMs;
    {
        std::lock_guard<std::mutex> guard(lock);
        const std::int64_t now = RZDeadline::NowNanoseconds();
        // Only this loop removes entries, so the descriptors polled below stay
        // this object's until the next pass.
        std::erase_if(entries, [&](Entry& entry) {
            if (!stopped && !entry.closeNow && entry.deadlineNs > now) return false;
            NetClose(entry.handle);
            return true;
        });
        if (entries.empty()) {
            serving = false;
            return false;
        }
        handles.clear();
        for (const Entry& entry : entries) {
            handles.push_back(entry.handle);
            waitMs = std::min(waitMs, (entry.deadlineNs - now) / 1000000 + 1);
        }
    }
    if (!wakeRead.IsOpen()) waitMs = std::min(waitMs, kRZClosingStepMs);
    handles.push_back(wakeRead.Get());
    ready.assign(handles.size(), 0);
    NetPollReadableEach(handles.data(), static_cast<int>(handles.size()),
                        static_cast<int>(std::max<std::int64_t>(waitMs, 0)), ready.data());
    if (ready.back()) {
        char drained[64];
        while (::read(wakeRead.Get(), drained, sizeof drained) > 0) {
        }
    }
    std::lock_guard<std::mutex> guard(lock);
    // Entries only grow at the end meanwhile: the first ones are those polled.
    for (std::size_t i = 0; i + 1 < handles.size(); ++i) {
        Entry& entry = entries[i];
        if (ready[i] && !DrainNow(entry)) entry.closeNow = true;
    }
    return true;
}

}  // namespace zorbel
